/*
 * Converts between calendar fields, text and a DateTime, a count of days from 1899-12-30 whose
 * fraction is the time of day. The Encode functions check their ranges and return nullopt for a
 * field that does not fit. The formatters go through DecodeDateTime, while the parser and the
 * clock go through EncodeDateTime, so the sign rule for dates before 1899-12-30 must stay the same
 * in those two. The only shared state is the replaceable clock, a function kept under a mutex with
 * an atomic flag in front of it.
 */
#include "common/DateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace common {

namespace {

constexpr long long kMsPerDay = 86400000LL;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day is the last day of its year. January 1970
    // becomes month 10 of 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 first to round down;
    // yoe then stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is 1 January, and the final step moves the year from 1969 to 1970.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

const long long kEpochOffset = 25569; // days from 1899-12-30 to 1970-01-01

// Function-local statics are built on first use, so code that runs during static initialization
// can already use them.
std::mutex& ClockMutex() { static std::mutex m; return m; }
std::function<DateTime()>& ClockOverride() { static std::function<DateTime()> f; return f; }
std::atomic<bool> g_clockPinned{false};

} // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check comes before the table lookup, which would otherwise read outside the array.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The result is a whole number: 1899-12-30 is 0 and 1970-01-01 is 25569.
std::optional<DateTime> EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochOffset);
}

// The result is at least 0 and below 1; 12:00 gives 43200000 / 86400000 = 0.5.
std::optional<DateTime> EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return std::nullopt;
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / static_cast<double>(kMsPerDay);
}

// 1899-12-29 06:00 is day -1 with 0.25, stored as -1.25, while 1899-12-30 06:00 is 0.25.
std::optional<DateTime> EncodeDateTime(const DateTimeFields& f) {
    auto d = EncodeDate(f.year, f.month, f.day);
    auto t = EncodeTime(f.hour, f.minute, f.second, f.millisecond);
    if (!d || !t) return std::nullopt;
    // Before 1899-12-30 the time of day counts away from zero.
    return *d < 0 ? *d - *t : *d + *t;
}

DateTimeFields DecodeDateTime(DateTime t) {
    long long day = 0, ms = 0;
    if (t >= 0) {
        // Rounding the whole value to milliseconds before splitting lets a time just under
        // midnight carry into the next day, and keeps 10:00 from showing as 09:59:59 through a
        // tiny binary error.
        const long long total = std::llround(t * static_cast<double>(kMsPerDay));
        day = total / kMsPerDay;
        ms = total % kMsPerDay;
    } else {
        // The whole part is the day and the size of the fraction is the time: -1.25 gives day -1
        // and 06:00.
        day = static_cast<long long>(std::trunc(t));
        ms = std::llround(std::fabs(t - std::trunc(t)) * static_cast<double>(kMsPerDay));
        if (ms >= kMsPerDay) { ms -= kMsPerDay; --day; }
    }
    DateTimeFields f;
    CivilFromDays(day - kEpochOffset, f.year, f.month, f.day);
    f.hour = static_cast<int>(ms / 3600000);
    f.minute = static_cast<int>(ms / 60000 % 60);
    f.second = static_cast<int>(ms / 1000 % 60);
    f.millisecond = static_cast<int>(ms % 1000);
    return f;
}

DateTime AddMinutes(DateTime t, long long minutes) {
    // Noon, 0.5, plus 30 minutes is (720 + 30) / 1440, which is 12:30.
    return (t * 1440.0 + static_cast<double>(minutes)) / 1440.0;
}

std::string FormatIsoSeconds(DateTime t) {
    const auto f = DecodeDateTime(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
    return buf;
}

std::string FormatCompactDate(DateTime t) {
    const auto f = DecodeDateTime(t);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", f.year, f.month, f.day);
    return buf;
}

// Seconds are cut off, not rounded: 10:15:59 ends in 1015.
std::string FormatCompactMinutes(DateTime t) {
    const auto f = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute);
    return buf;
}

std::string FormatPeriodText(DateTime start, DateTime end) {
    return FormatCompactMinutes(start) + FormatCompactMinutes(end);
}

std::optional<DateTime> ParseIsoDateTime(std::string_view text) {
    DateTimeFields f{};
    f.hour = f.minute = f.second = f.millisecond = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string s(text);
    char frac[8] = {0};
    int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%7[0-9]", &f.year, &f.month, &f.day, &f.hour, &f.minute,
                        &f.second, frac);
    // A date alone is enough; the time fields then keep their zeros and mean midnight. Ranges are
    // left to EncodeDateTime.
    if (n < 3) return std::nullopt;
    if (n >= 7) {
        // Padding makes the fraction at least three digits long, and the rest is cut: "5" becomes
        // 500 ms and "1234567" becomes 123 ms.
        std::string digits = std::string(frac) + "000";
        f.millisecond = std::stoi(digits.substr(0, 3));
    }
    return EncodeDateTime(f);
}

DateTime NowLocal() {
    // The flag spares ordinary calls the lock. The function is tested again under the lock because
    // another thread may have cleared it in between. It runs with the mutex held, so it must not
    // call NowLocal or SetClockForTesting itself.
    if (g_clockPinned.load()) {
        std::lock_guard<std::mutex> lock(ClockMutex());
        if (ClockOverride()) return ClockOverride()();
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    // A leap second can arrive as 60, which EncodeTime rejects; without the limit the dereference
    // below would meet an empty optional.
    DateTimeFields f{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms)};
    return *EncodeDateTime(f);
}

// An empty function clears the flag and returns NowLocal to the system clock.
void SetClockForTesting(std::function<DateTime()> clock) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    g_clockPinned = static_cast<bool>(clock);
    ClockOverride() = std::move(clock);
}

} // namespace common
