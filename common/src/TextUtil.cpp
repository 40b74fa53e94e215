/*
 * Locale-independent helpers for byte strings: ASCII case work, padded number formatting and
 * trimming. They share no state, so the order of calls does not matter.
 */
#include "common/TextUtil.h"

#include <cstdio>

namespace common {

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Answers -1 for a character that is no hex digit, so callers must test before using the value.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The width is a minimum: 0x1A with width 4 gives "001A", and a longer value keeps its digits.
std::string HexPadded(unsigned long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", width, value);
    return buf;
}

std::string DecimalPadded(long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

std::string TrimControl(std::string_view s) {
    // Compared as unsigned char, since bytes above 127 may be negative as plain char and would be
    // trimmed as blanks.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

// Through 32 unsigned bits first: -1 gives "FFFFFFFF", not sixteen digits.
std::string ResultCodeHex(std::int32_t code) { return HexPadded(static_cast<std::uint32_t>(code), 8); }

std::string TrimTrailingBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

} // namespace common
