#include "TextLimits.h"

#include "common/CodePage.h"

namespace wardlen {

std::optional<std::string> UnfitText(std::initializer_list<TextField> fields) {
    const auto& codePage = common::CodePage::System();
    for (const auto& f : fields) {
        if (!codePage.IsValid(f.text))
            return std::string(f.name) + " holds bytes that are not text in code page " + codePage.Name();
        if (f.text.size() > f.columnBytes)
            return std::string(f.name) + " is " + std::to_string(f.text.size()) + " bytes in code page " +
                   codePage.Name() + "; its column holds " + std::to_string(f.columnBytes);
    }
    return std::nullopt;
}

std::optional<std::string> UnfitDoorCodes(std::string_view doorCodes) {
    while (!doorCodes.empty()) {
        const auto comma = doorCodes.find(',');
        const auto code = doorCodes.substr(0, comma);
        if (auto why = UnfitText({{"a door code", code, kLockColumnBytes}})) return why;
        if (comma == std::string_view::npos) break;
        doorCodes.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

} // namespace wardlen
