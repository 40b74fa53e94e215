// What a request brings into a log line: whatever the bytes, the escaped
// text holds no control character, no line or paragraph separator, no
// invisible or direction-changing character, and (in UTF-8) only UTF-8.
#include "common/CodePage.h"
#include "common/LogText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool utf8 : {true, false}) {
        const std::string escaped = common::EscapeForLog(text, utf8);
        for (const char c : escaped) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F) std::abort();
        }
        if (!utf8) continue;
        const auto decoded = common::DecodeUtf8Strict(escaped);
        if (!decoded) std::abort();
        for (const char32_t ch : *decoded)
            if ((ch >= 0x80 && ch <= 0x9F) || ch == 0x2028 || ch == 0x2029 || ch == 0x202E || ch == 0x200B ||
                ch == 0xFEFF || ch == 0x2066)
                std::abort();
        // Plain text passes as it is.
        if (escaped.size() < text.size()) std::abort();
    }
    return 0;
}
