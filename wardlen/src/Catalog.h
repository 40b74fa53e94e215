// The database catalog and the card model code of each lock software edition.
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

// The encoder driver's card model code; 0 for an unknown type.
inline int ModelCodeOf(int softwareType) {
    switch (softwareType) {
    case 1: return 258;
    case 2:
    case 3:
    case 6: return 4113;
    case 4: return 496;
    case 5: return 480;
    default: return 0;
    }
}

} // namespace wardlen
