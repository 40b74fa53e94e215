/*
 * Checks, with fixed inputs, the texts that card numbers, beds, locks and stay periods become for
 * a card, and how card data and periods are read back. The model number decides between
 * hexadecimal and decimal digits, so writing and reading must agree on it. The tests call plain
 * functions and share no state, so they can run in any order. The last one covers the names a
 * reader driver's functions may carry.
 */
#include "Encodings.h"
#include "ReaderLoader.h"

#include <gtest/gtest.h>

using namespace wardlen;

TEST(Encodings, TextsForTheCardByModel) {
    struct Case { int model; std::string cardNo, bed, entry; };
    // Model 480 takes decimal digits, the others hexadecimal: 123 becomes 00123 or 0007B after the
    // leading 9. Its lock entry also swaps the two numbers, so 12 and 5 give 0512, not 0C05.
    const Case cases[] = {{258, "90007B", "0A", "0C05"}, {4113, "90007B", "0A", "0C05"},
                          {496, "90007B", "0A", "0C05"}, {480, "900123", "10", "0512"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CardNumberText(123, c.model), c.cardNo) << c.model;
        EXPECT_EQ(BedText(10, c.model), c.bed) << c.model;
        EXPECT_EQ(LockEntry(12, 5, c.model), c.entry) << c.model;
    }
    EXPECT_EQ(CardNumberText(917503, 258), "9DFFFF");
    EXPECT_EQ(BedText(250, 258), "FA");
    EXPECT_EQ(PaddedLockText("0C05"), "0C05" + std::string(60, '0'));
    EXPECT_EQ(PaddedLockText(""), std::string(64, '0'));
    // Padding fills up to 64 characters but never cuts a longer text.
    EXPECT_EQ(PaddedLockText(std::string(68, '1')).size(), 68u);
}

TEST(Encodings, TimeAndPeriodTexts) {
    const auto start = *common::EncodeDateTime({2024, 3, 5, 14, 7, 59, 0});
    const auto end = *common::EncodeDateTime({2024, 3, 7, 12, 0, 0, 0});
    // Two-digit years, and the start's 59 seconds are dropped, not rounded up.
    EXPECT_EQ(TimeText(start, end), "24030514072403071200");
    EXPECT_EQ(common::FormatPeriodText(start, end), "202403051407202403071200");
}

TEST(Encodings, ReadingCardData) {
    struct Case { std::string data; int model; int kind; int number; };
    // Unusable digits give number 0 but keep the kind, as 90007B does for the decimal model 480.
    // With kind E, model 258 leaves the 1 out (0x1007B would be 65659, not 123), while model 480
    // reads 10012 and ignores the final 3.
    const Case cases[] = {
        {"90007B01...", 258, 9, 123},   {"900123", 480, 9, 123},      {"90007B", 480, 9, 0},
        {"", 258, 0, 0},                {"F0007B", 258, 0, 0},        {"X0007B", 258, 0, 0},
        {"E1007B", 258, 14, 123},       {"E1007B", 480, 14, 0},       {"E100123", 480, 14, 10012},
        {"800010", 258, 8, 16},         {"9000", 258, 9, 0},          {"9", 258, 9, 0},
        {"9zzzzz", 258, 9, 0},          {"A0000F", 4113, 10, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CardKind(c.data), c.kind) << c.data;
        EXPECT_EQ(CardNumberOf(c.data, c.model), c.number) << c.data << " model " << c.model;
    }
}

TEST(Encodings, PeriodHalves) {
    const std::string period = "202403051407202403071200";
    EXPECT_EQ(common::FormatIsoSeconds(*ReadPeriodHalf(period, 0)), "2024-03-05 14:07:00");
    EXPECT_EQ(common::FormatIsoSeconds(*ReadPeriodHalf(period, 12)), "2024-03-07 12:00:00");
    EXPECT_TRUE(ReadPeriodHalf(period + "ignored", 12));
    // Before 1899-12-30 the time of day counts away from day 0.
    EXPECT_EQ(common::FormatIsoSeconds(*ReadPeriodHalf("189912291407", 0)), "1899-12-29 14:07:00");
    EXPECT_EQ(common::FormatIsoSeconds(*ReadPeriodHalf("180001010001", 0)), "1800-01-01 00:01:00");
    const char* invalid[] = {"202413051407202403071200", "2024030514072024030712", "202402301200202403071200",
                             "202403052400202403071200", "20240305146x202403071200", ""};
    // One unreadable half is enough: the second entry has a good start but an end two digits
    // short.
    for (const char* p : invalid)
        EXPECT_FALSE(ReadPeriodHalf(p, 0) && ReadPeriodHalf(p, 12)) << p;
}

// A 32-bit driver built with Microsoft's compiler exports its stdcall
// functions as "_Name@N", MinGW's as "Name@N", a .def file as "Name".
TEST(ReaderDriverNames, EveryFormADriverMayExportItsFunctionsUnder) {
    EXPECT_EQ(wardlen::ReaderFunctionNames("ReadKey", 16, false), std::vector<std::string>{"ReadKey"});
    EXPECT_EQ(wardlen::ReaderFunctionNames("ReadKey", 16, true),
              (std::vector<std::string>{"ReadKey", "ReadKey@16", "_ReadKey@16"}));
    // The number after @ is the size of the arguments in bytes.
    EXPECT_EQ(wardlen::ReaderFunctionNames("IssueKey", 52, true).back(), "_IssueKey@52");
}
