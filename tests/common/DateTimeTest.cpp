/*
 * Checks the conversion between calendar fields and a day number held as a double, whose whole
 * part counts days and whose fraction is the time of day.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

using namespace common;

TEST(DateTime, EncodesDaysSince18991230) {
    EXPECT_EQ(*EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(*EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(*EncodeDate(2024, 3, 5), 45356.0);
    EXPECT_FALSE(EncodeDate(2024, 2, 30));
    EXPECT_FALSE(EncodeDate(2023, 2, 29));
    EXPECT_TRUE(EncodeDate(2024, 2, 29));
    EXPECT_FALSE(EncodeDate(0, 1, 1));
    EXPECT_FALSE(EncodeTime(24, 0, 0, 0));
}

TEST(DateTime, DecodeRoundsToTheMillisecondFirst) {
    // This is 0.1 ms short of 11:30. Rounding the seconds alone would show 11:29:60; rounding
    // first carries into the minute.
    const double almost = *EncodeDate(2024, 3, 5) + (11 * 3600 + 29 * 60 + 59.9999) / 86400.0;
    const auto f = DecodeDateTime(almost);
    EXPECT_EQ(f.hour, 11);
    EXPECT_EQ(f.minute, 30);
    EXPECT_EQ(f.second, 0);
    EXPECT_EQ(FormatCompactMinutes(almost), "202403051130");
    // Just before midnight rounds into the next day.
    const auto g = DecodeDateTime(*EncodeDate(2024, 3, 5) + 0.99999999999);
    EXPECT_EQ(g.day, 6);
    EXPECT_EQ(g.hour, 0);
}

TEST(DateTime, AddMinutesAndFormats) {
    const double t = *EncodeDateTime({2024, 3, 5, 14, 0, 0, 0});
    EXPECT_EQ(FormatIsoSeconds(AddMinutes(t, -30)), "2024-03-05 13:30:00");
    // 600 minutes are ten hours, so 14:00 lands exactly on midnight and the date moves on.
    EXPECT_EQ(FormatIsoSeconds(AddMinutes(t, 600)), "2024-03-06 00:00:00");
    EXPECT_EQ(FormatCompactDate(t), "20240305");
    EXPECT_EQ(*ParseIsoDateTime("2024-03-05 14:07:09.5"), *EncodeDateTime({2024, 3, 5, 14, 7, 9, 500}));
    EXPECT_EQ(*ParseIsoDateTime("2024-03-05"), *EncodeDate(2024, 3, 5));
    EXPECT_FALSE(ParseIsoDateTime("yesterday"));
}

TEST(DateTime, ClockCanBePinned) {
    SetClockForTesting([] { return 100.5; });
    EXPECT_EQ(NowLocal(), 100.5);
    // Gives the real clock back, or later tests in this process would still read 100.5.
    SetClockForTesting(nullptr);
    EXPECT_GT(NowLocal(), 45000.0);
}
