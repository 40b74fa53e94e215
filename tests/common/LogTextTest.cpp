// What a log line may hold: every character that could end a line, start a
// new one, or disguise what a viewer shows is written as an escape.
#include "common/LogText.h"

#include <gtest/gtest.h>

namespace {

TEST(LogText, EveryCharacterThatBreaksOrDisguisesALineIsEscaped) {
    struct Case { std::string in; std::string out; const char* what; };
    const Case cases[] = {
        {"0101", "0101", "plain text"},
        {"张三 Zoë", "张三 Zoë", "letters of any script"},
        {"a\r\nb", "a\\r\\nb", "CR LF"},
        {"a\tb\x1b[31m", "a\\tb\\x1b[31m", "tab and ESC"},
        {std::string("a\0b", 3), "a\\x00b", "NUL"},
        {"a\x7f", "a\\x7f", "DEL"},
        {"a\xc2\x85" "b", "a\\u0085b", "NEXT LINE (C1)"},
        {"a\xc2\x9b", "a\\u009b", "CSI (C1)"},
        {"a\xe2\x80\xa8" "b", "a\\u2028b", "LINE SEPARATOR"},
        {"a\xe2\x80\xa9" "b", "a\\u2029b", "PARAGRAPH SEPARATOR"},
        {"\xe2\x80\x8b" "2027-01-01 09:00:00", "\\u200b2027-01-01 09:00:00", "ZERO WIDTH SPACE in front"},
        {"\xef\xbb\xbf" "2027", "\\ufeff2027", "BYTE ORDER MARK"},
        {"\xe2\x80\x8e" "x", "\\u200ex", "LEFT-TO-RIGHT MARK"},
        {"\xe2\x80\xae" "kcab", "\\u202ekcab", "RIGHT-TO-LEFT OVERRIDE"},
        {"\xe2\x81\xa6" "x" "\xe2\x81\xa9", "\\u2066x\\u2069", "bidi isolates"},
        {"\xe2\x81\xa0", "\\u2060", "WORD JOINER"},
        {"\xd8\x9c", "\\u061c", "ARABIC LETTER MARK"},
        {"a\xff" "b", "a\\xffb", "a byte that is not UTF-8"},
        {"a\xe2\x80", "a\\xe2\\x80", "a cut sequence"},
        {"\xc0\x8a", "\\xc0\\x8a", "an overlong LF"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::EscapeForLog(c.in, true), c.out) << c.what;
}

// GBK's two-byte characters have trail bytes from 0x40 up: only the C0
// controls and DEL are characters of their own there.
TEST(LogText, ANonUtf8CodePageKeepsItsCharactersAndEscapesItsControls) {
    const std::string gbk = "\xd5\xc5\xc8\xfd"; // 张三
    EXPECT_EQ(common::EscapeForLog(gbk + "\r\n\x85\x7f", false), gbk + "\\r\\n\x85\\x7f");
}

} // namespace
