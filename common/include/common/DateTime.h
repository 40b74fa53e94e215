// Date-times as days since 1899-12-30 00:00 local time, the fraction being
// the time of day; 0 stands for "none" where a caller says so.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace common {

using DateTime = double;

struct DateTimeFields {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// nullopt when the fields do not form a date (year 1 to 9999) or a time.
std::optional<DateTime> EncodeDate(int year, int month, int day);
std::optional<DateTime> EncodeTime(int hour, int minute, int second, int millisecond);
std::optional<DateTime> EncodeDateTime(const DateTimeFields& f);

// Rounds to the nearest millisecond first, so 11:29:59.9999 is 11:30:00.
DateTimeFields DecodeDateTime(DateTime t);

// (t x 1440 + m) / 1440
DateTime AddMinutes(DateTime t, long long minutes);

// "yyyy-mm-dd hh:nn:ss"
std::string FormatIsoSeconds(DateTime t);
// "yyyymmdd"
std::string FormatCompactDate(DateTime t);
// "yyyymmddhhnn" (seconds dropped)
std::string FormatCompactMinutes(DateTime t);
// A card's validity as it travels to the lock library: start and end as
// "yyyymmddhhnn" each, 24 characters.
std::string FormatPeriodText(DateTime start, DateTime end);
// Reads "yyyy-mm-dd hh:nn:ss" with an optional fraction of a second, or a
// date alone; what databases give back for a date-time column.
std::optional<DateTime> ParseIsoDateTime(std::string_view text);

// The workstation's local date and time. Tests may pin it.
DateTime NowLocal();
void SetClockForTesting(std::function<DateTime()> clock); // empty: the real clock

} // namespace common
