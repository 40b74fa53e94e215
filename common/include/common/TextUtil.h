// Small text helpers shared by both deliverables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view s);
// Value of one hexadecimal digit, or -1.
int HexDigitValue(char c);
// Hexadecimal, upper case, at least `width` digits.
std::string HexPadded(unsigned long long value, int width);
std::string DecimalPadded(long long value, int width);
// A lock library or encoder result code as 8 upper-case hexadecimal digits
// (two's complement), the form the log shows: -53247 is "FFFF3001".
std::string ResultCodeHex(std::int32_t code);
// Leading and trailing characters with codes 0 to 32 removed.
std::string TrimControl(std::string_view s);
// Without the blanks a CHAR column pads its values with.
std::string TrimTrailingBlanks(std::string_view s);

} // namespace common
