// The database catalog of each lock software edition; empty for an unknown type.
#pragma once

#include <string>

namespace wardlen {

inline std::string CatalogOf(int softwareType) {
    switch (softwareType) {
    case 1: return "Lock_IC";
    case 2: return "Lock_Mifare";
    case 3:
    case 6: return "Lock_RLE_B";
    case 4: return "Lock_WQO";
    case 5: return "Lock_VZU";
    default: return "";
    }
}

} // namespace wardlen
