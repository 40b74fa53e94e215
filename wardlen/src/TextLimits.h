// The texts a card operation writes into the lock database, checked before
// anything is written: each must be valid in the workstation's code page (a
// stray byte would otherwise make the driver fail, or write garbage) and fit
// its column (a driver would otherwise cut it, or the server refuse it).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace wardlen {

// The lock database's column sizes, in bytes of the code page.
constexpr std::size_t kNameColumnBytes = 50;  // HOLDER, IDNO, ISSUER, ERASER
constexpr std::size_t kLockColumnBytes = 20;  // LOCKNO, DOORCODE

struct TextField {
    const char* name;
    std::string_view text;
    std::size_t columnBytes;
};

// Why the first field that cannot be written as it is would be refused, or
// nullopt when every one can.
std::optional<std::string> UnfitText(std::initializer_list<TextField> fields);

// Each door code of a comma-separated list, as UnfitText checks them.
std::optional<std::string> UnfitDoorCodes(std::string_view doorCodes);

} // namespace wardlen
