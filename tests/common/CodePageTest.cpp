/*
 * Checks the strict UTF-8 decoder and the code page conversions against fixed byte strings. The
 * conversion tests spell out the bytes they expect, while the prefix test makes its GBK input with
 * FromUtf8 and so relies on the conversion being right.
 */
#include "common/CodePage.h"

#include <gtest/gtest.h>

using namespace common;

TEST(Utf8, StrictDecoding) {
    struct Case { std::string bytes; bool valid; };
    const Case cases[] = {
        {"abc", true},
        {"\xE5\xBC\xA0\xE4\xB8\x89", true},       // 张三
        {"\xF0\x9F\x98\x80", true},               // U+1F600, one character
        {"\xC3", false},                          // ends inside a sequence
        {"a\xC3", false},
        {"\x80", false},                          // continuation byte as lead
        {"\xC0\x80", false},                      // overlong NUL
        {"\xE0\x80\x80", false},                  // overlong
        {"\xED\xA0\x80", false},                  // surrogate
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xB0\xA1\xB0\xA1", false},              // GBK bytes
        {"\xD6\xD0", false},
        {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
        {"\xF4\x90\x80\x80", false},              // above U+10FFFF
    };
    // The result is for the whole string: "a\xC3" gives no value although its first byte is a
    // complete character.
    for (const auto& c : cases) EXPECT_EQ(DecodeUtf8Strict(c.bytes).has_value(), c.valid) << c.bytes;
    EXPECT_EQ(*DecodeUtf8Strict("\xF0\x9F\x98\x80"), std::u32string(1, U'\U0001F600'));
}

TEST(CodePage, GbkHoldsChineseAndTurnsTheRestIntoQuestionMarks) {
    const CodePage gbk("GBK");
    const std::string zhang = gbk.FromUnicode(U"张三 A");
    EXPECT_EQ(zhang, "\xD5\xC5\xC8\xFD A");
    EXPECT_EQ(gbk.ToUnicode(zhang), U"张三 A");
    // The emoji is one char32_t, so one question mark takes its place, not one for each of its
    // four UTF-8 bytes.
    EXPECT_EQ(gbk.FromUnicode(U"x\U0001F600y"), "x?y");
    EXPECT_EQ(gbk.FromUtf8("张"), "\xD5\xC5");
    EXPECT_EQ(gbk.ToUtf8("\xD5\xC5"), "张");
}

TEST(CodePage, Utf8PassesThrough) {
    const CodePage utf8("UTF-8");
    EXPECT_EQ(utf8.FromUnicode(U"张\U0001F600"), "张\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8.FromUtf8("张三"), "张三");
}

TEST(CodePage, FittingPrefixCutsBetweenCharacters) {
    struct Case { const char* charset; std::string text; std::size_t max; std::size_t fits; };
    const CodePage gbk("GBK");
    // The bytes are 41 D5 C5 C8 FD. A limit of 4 falls inside the last character and gives 3; a
    // limit of 2 falls inside the middle one and gives 1.
    const std::string gbkA = "A" + gbk.FromUtf8("张三"); // A, then two 2-byte characters; 0x41 is also a trail byte
    // The second byte, 0x40, looks like a plain "@". A cut after byte 1 would leave half a
    // character, so the prefix must be empty there.
    const std::string gbkTrailA = gbk.FromUtf8("丂") + "x"; // 81 40: trail byte in the ASCII range
    const Case cases[] = {
        {"UTF-8", "张三", 6, 6},
        {"UTF-8", "张三", 5, 3},
        {"UTF-8", "张三", 4, 3},
        {"UTF-8", "张三", 2, 0},
        {"UTF-8", "ab\xF0\x9F\x98\x80", 5, 2},
        {"UTF-8", "abc", 2, 2},
        {"UTF-8", "a\xFF\xFE", 2, 2},   // invalid bytes count one each
        {"GBK", gbkA, 4, 3},
        {"GBK", gbkA, 5, 5},
        {"GBK", gbkA, 2, 1},
        {"GBK", gbkTrailA, 1, 0},
        {"GBK", gbkTrailA, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePage(c.charset).FittingPrefix(c.text, c.max), c.fits) << c.charset << " " << c.max;
}
