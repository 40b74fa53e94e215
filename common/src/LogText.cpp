#include "common/LogText.h"

#include "common/CodePage.h"

#include <cstdint>

namespace common {

namespace {

constexpr const char* kHex = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

void AppendControl(std::string& out, unsigned char b) {
    if (b == '\r') out += "\\r";
    else if (b == '\n') out += "\\n";
    else if (b == '\t') out += "\\t";
    else AppendByteEscape(out, b);
}

// Characters a viewer draws as nothing, as a line break, or as a change of
// the writing direction of what follows.
bool Disguises(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) ||     // C1 controls, U+0085 NEXT LINE among them
           c == 0x00AD ||                  // soft hyphen
           c == 0x061C ||                  // Arabic letter mark
           c == 0x180E ||                  // Mongolian vowel separator
           (c >= 0x200B && c <= 0x200F) || // zero-width space, non-joiner, joiner; LRM, RLM
           (c >= 0x2028 && c <= 0x202E) || // line and paragraph separators; LRE, RLE, PDF, LRO, RLO
           (c >= 0x2060 && c <= 0x206F) || // word joiner, invisible operators; LRI, RLI, FSI, PDI; deprecated format
           c == 0xFEFF ||                  // byte-order mark, zero-width no-break space
           (c >= 0xFFF9 && c <= 0xFFFB);   // interlinear annotation
}

void AppendCodePointEscape(std::string& out, char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0x0F];
}

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one (strict: no overlong forms, surrogates or values
// above U+10FFFF).
std::size_t Utf8At(std::string_view text, std::size_t at, char32_t& c) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    struct Lead { unsigned char first, last; std::size_t length; unsigned char bits; char32_t min; };
    static constexpr Lead kLeads[] = {{0xC2, 0xDF, 2, 0x1F, 0x80}, {0xE0, 0xEF, 3, 0x0F, 0x800}, {0xF0, 0xF4, 4, 0x07, 0x10000}};
    const Lead* lead = nullptr;
    for (const Lead& l : kLeads)
        if (b0 >= l.first && b0 <= l.last) lead = &l;
    if (!lead) return 0;
    const std::size_t length = lead->length;
    const char32_t min = lead->min;
    c = b0 & lead->bits;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string EscapeForLog(std::string_view text) { return EscapeForLog(text, CodePage::System().IsUtf8()); }

std::string EscapeForLog(std::string_view text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x20 || b == 0x7F) {
            AppendControl(out, b);
            ++at;
        } else if (b < 0x80 || !utf8) {
            out += static_cast<char>(b);
            ++at;
        } else {
            char32_t c = 0;
            const std::size_t length = Utf8At(text, at, c);
            if (length == 0) {
                AppendByteEscape(out, b);
                ++at;
            } else {
                if (Disguises(c)) AppendCodePointEscape(out, c);
                else out.append(text.substr(at, length));
                at += length;
            }
        }
    }
    return out;
}

} // namespace common
