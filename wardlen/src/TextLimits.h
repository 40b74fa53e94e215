// The texts a card operation writes into the lock database, checked before
// anything is written: each must be valid in the workstation's code page (a
// stray byte would otherwise make the driver fail, or write garbage) and fit
// its column as the database declares it (a driver would otherwise cut it,
// or the server refuse it).
#pragma once

#include "DbEngine.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wardlen {

class TMYDATA;

// The declared sizes of the text columns the library writes, "Table.COLUMN"
// to capacity; a column the database gives no size for is not in it.
using TextColumns = std::map<std::string, TextCapacity>;
TextColumns ReadTextColumns(TMYDATA& database);

struct TextField {
    const char* name;
    std::string_view text;
    std::optional<TextCapacity> capacity; // none: any length
};

// Why the first field that cannot be written as it is would be refused, or
// nullopt when every one can.
std::optional<std::string> UnfitText(std::initializer_list<TextField> fields);

// Each door code of a comma-separated list, as UnfitText checks them.
std::optional<std::string> UnfitDoorCodes(std::string_view doorCodes, std::optional<TextCapacity> capacity);

// The capacity of "Table.COLUMN" in `columns`, if the database gave one.
std::optional<TextCapacity> CapacityOf(const TextColumns& columns, const std::string& column);

} // namespace wardlen
