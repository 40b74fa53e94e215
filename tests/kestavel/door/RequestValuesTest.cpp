/*
 * Checks how request text becomes typed values: a moment from ReadRequestDateTime and the copy
 * flag from ReadIsCopy. Both tests run a table and attach the input to a failed comparison, which
 * tells the cases apart.
 */
#include "door/RequestValues.h"

#include <gtest/gtest.h>

using namespace kestavel;

namespace {
// Turns a refusal into the word "invalid", so good and bad input share one table; fractions of a
// second do not show in the result.
std::string Read(const std::string& text, int year = 2024) {
    auto v = ReadRequestDateTime(text, year);
    return v ? common::FormatIsoSeconds(*v) : "invalid";
}
} // namespace

TEST(RequestDateTime, Cases) {
    struct Case { const char* text; const char* expected; int year; };
    // The year column fills in a date that has none: "03-05 08:00" with 2026 gives 2026-03-05.
    // With 2024, the two-digit year 74 becomes 1974 but 73 becomes 2073. A time without a date
    // falls on 1899-12-30, day zero of the date count.
    const Case cases[] = {
        {"2024-03-05 14:07", "2024-03-05 14:07:00", 2024},
        {"2024-3-5 9:5:7", "2024-03-05 09:05:07", 2024},
        {"24-03-05 14:07:00", "2024-03-05 14:07:00", 2024},
        {"74-01-01 00:00", "1974-01-01 00:00:00", 2024},
        {"73-01-01 00:00", "2073-01-01 00:00:00", 2024},
        {"03-05 08:00", "2026-03-05 08:00:00", 2026},
        {"2024-03-05 ", "2024-03-05 00:00:00", 2024},
        {" 2024 - 03 - 05 10:00", "2024-03-05 10:00:00", 2024},
        {"2024-03-05- 10:00", "2024-03-05 10:00:00", 2024},
        {" 14:00:00", "1899-12-30 14:00:00", 2024},
        {"2024-03-05 2:30 PM", "2024-03-05 14:30:00", 2024},
        {"2024-03-05 AM 12:15", "2024-03-05 00:15:00", 2024},
        {"2024-03-05 12:00 pm", "2024-03-05 12:00:00", 2024},
        {"2024-03-05 14:07:08.250", "2024-03-05 14:07:08", 2024},
        {"2024-03-05 14:07 trailing words", "2024-03-05 14:07:00", 2024},
        {"2024-02-29 10:00", "2024-02-29 10:00:00", 2024},
        {"2024-02-30 10:00", "invalid", 2024},
        {"2024-03-05 25:00:00", "invalid", 2024},
        {"2024-03-05 10:60", "invalid", 2024},
        {"2024-03-05 13:00 PM", "invalid", 2024},
        {"2024/03/05 10:00", "invalid", 2024},
        {"tomorrow ", "invalid", 2024},
        {" ", "invalid", 2024},
        {"10000-01-01 00:00", "invalid", 2024},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.text, c.year), c.expected) << c.text;
}

TEST(IsCopy, Cases) {
    // A number means a copy unless it is zero, hence "0.5" and "-1". The word true counts in
    // either case, but not after a blank, while " 1 " still passes as a number.
    const std::pair<const char*, bool> cases[] = {{"1", true},     {"2", true},   {"true", true}, {"TRUE", true},
                                                  {" 1 ", true},   {"0.5", true}, {"-1", true},   {"0", false},
                                                  {"0.0", false},  {"false", false}, {"", false}, {"yes", false},
                                                  {"Y", false},    {" true", false}};
    for (auto [text, copy] : cases) EXPECT_EQ(ReadIsCopy(text), copy) << "'" << text << "'";
}
