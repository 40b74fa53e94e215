#include "TextLimits.h"

#include "LockDatabase.h"
#include "common/CodePage.h"

#include <vector>

namespace wardlen {

TextColumns ReadTextColumns(TMYDATA& database) {
    // One description per table: a round trip each at every session start.
    static const std::pair<const char*, std::vector<std::string>> kWritten[] = {
        {"CardInfo", {"HOLDER", "IDNO", "ISSUER", "ERASER"}},
        {"CardLock", {"LOCKNO"}},
        {"CardDoor", {"DOORCODE"}},
    };
    TextColumns columns;
    for (const auto& [table, names] : kWritten) {
        // Read by position: capacities[i] belongs to names[i], so both must keep the same order
        // and length.
        const auto capacities = database.TextColumnCapacities(table, names);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (capacities[i]) columns.emplace(std::string(table) + "." + names[i], *capacities[i]);
    }
    return columns;
}

std::optional<TextCapacity> CapacityOf(const TextColumns& columns, const std::string& column) {
    const auto found = columns.find(column);
    if (found == columns.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UnfitText(std::initializer_list<TextField> fields) {
    const auto& codePage = common::CodePage::System();
    for (const auto& f : fields) {
        if (!codePage.IsValid(f.text))
            return std::string(f.name) + " holds bytes that are not text in code page " + codePage.Name();
        if (!f.capacity) continue;
        // Counted as the server counts: UTF-16 units for nvarchar, bytes of
        // the column's code page for varchar (a character it lacks is one "?").
        // 65001 is a _UTF8 collation's: iconv knows it as UTF-8, not CP65001.
        const std::string columnCodePage = f.capacity->codePage == 65001 ? "UTF-8"
                                           : f.capacity->codePage > 0    ? "CP" + std::to_string(f.capacity->codePage)
                                                                         : "";
        const std::size_t length =
            f.capacity->characters ? common::EncodeUtf16(codePage.ToUnicode(f.text)).size()
            : columnCodePage.empty() ? f.text.size()
                                     : common::CodePage(columnCodePage).FromUnicode(codePage.ToUnicode(f.text)).size();
        if (length > f.capacity->size) {
            const std::string unit = f.capacity->characters ? " characters"
                                     : " bytes in code page " + (columnCodePage.empty() ? codePage.Name() : columnCodePage);
            return std::string(f.name) + " is " + std::to_string(length) + unit + "; its column holds " +
                   std::to_string(f.capacity->size);
        }
    }
    return std::nullopt;
}

std::optional<std::string> UnfitDoorCodes(std::string_view doorCodes, std::optional<TextCapacity> capacity) {
    while (!doorCodes.empty()) {
        const auto comma = doorCodes.find(',');
        if (auto why = UnfitText({{"a door code", doorCodes.substr(0, comma), capacity}})) return why;
        // For the last code, npos + 1 would wrap to 0, remove nothing and repeat the loop forever.
        if (comma == std::string_view::npos) break;
        doorCodes.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

} // namespace wardlen
