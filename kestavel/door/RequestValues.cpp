/*
 * Reads loosely written request fields by scanning left to right, and gives an empty optional or
 * false for text that does not fit. One cursor runs over a date-time: the date scan leaves it
 * where the time begins, and the time scan goes on from there, its fraction of a day added to the
 * date. When that path fails, a second cursor starts again at the first character and tries the
 * whole text as a time. The copy flag is first checked against a number grammar and only then
 * converted.
 */
#include "door/RequestValues.h"

#include "common/TextUtil.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace kestavel {

namespace {

// A cursor over text it does not own, so that text must outlive it. Copying it saves a position,
// which is how ScanDate looks ahead.
class Scanner {
public:
    explicit Scanner(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}
    bool AtEnd() const { return pos_ >= s_.size(); }
    std::size_t Pos() const { return pos_; }
    void SkipSpaces() {
        while (!AtEnd() && s_[pos_] == ' ') ++pos_;
    }
    bool Char(char c) {
        if (!AtEnd() && s_[pos_] == c) { ++pos_; return true; }
        return false;
    }
    // Decimal digits, at most maxDigits of them.
    bool Number(int& value, int& digits, int maxDigits) {
        value = 0;
        digits = 0;
        while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            // One digit too many fails the scan instead of being left for the next field, and the
            // limit keeps value far below int overflow: with 4, "12345" fails after 1234.
            if (digits == maxDigits) return false;
            value = value * 10 + (s_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        return digits > 0;
    }
    // "AM" or "PM", letters in any case: 1 for AM, 2 for PM, 0 for none.
    int Marker() {
        if (pos_ + 2 > s_.size()) return 0;
        std::string_view m = s_.substr(pos_, 2);
        int kind = common::EqualsNoCase(m, "AM") ? 1 : common::EqualsNoCase(m, "PM") ? 2 : 0;
        if (kind) pos_ += 2;
        return kind;
    }

private:
    std::string_view s_;
    std::size_t pos_;
};

// Hours[:minutes[:seconds[.milliseconds]]] with an optional AM/PM marker
// before or after; as fraction of a day.
std::optional<double> ScanTime(Scanner& sc) {
    sc.SkipSpaces();
    int marker = sc.Marker();
    sc.SkipSpaces();
    int hour = 0, minute = 0, second = 0, ms = 0, digits = 0;
    if (!sc.Number(hour, digits, 4)) return std::nullopt;
    if (sc.Char(':')) {
        if (!sc.Number(minute, digits, 4)) return std::nullopt;
        if (sc.Char(':')) {
            if (!sc.Number(second, digits, 4)) return std::nullopt;
            if (sc.Char('.')) {
                // These digits count milliseconds and are no decimal fraction: ".5" is 5 ms,
                // ".500" is 500.
                if (!sc.Number(ms, digits, 3)) return std::nullopt;
            }
        }
    }
    sc.SkipSpaces();
    if (!marker) marker = sc.Marker();
    sc.SkipSpaces();
    if (marker) {
        if (hour < 1 || hour > 12) return std::nullopt;
        // 12 is hour zero of its half-day: 12:30 AM becomes 0:30, 12:30 PM becomes 0 + 12 = 12:30,
        // and 3 PM becomes 15.
        if (hour == 12) hour = 0;
        if (marker == 2) hour += 12;
    }
    return common::EncodeTime(hour, minute, second, ms);
}

// Needs at least two numbers, so "10:30" stops after one and is left to the time-only attempt.
std::optional<double> ScanDate(Scanner& sc, int currentYear) {
    int numbers[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        sc.SkipSpaces();
        if (!sc.Number(numbers[count], digits[count], 4)) return std::nullopt;
        ++count;
        sc.SkipSpaces();
        if (count == 3) break;
        // The look-ahead runs on copies; sc moves past the "-" only once a number is known to
        // follow.
        Scanner probe = sc;
        if (!probe.Char('-')) break;
        // Only a separator that is followed by a number continues the date.
        Scanner afterSeparator = probe;
        afterSeparator.SkipSpaces();
        int v = 0, d = 0;
        if (!afterSeparator.Number(v, d, 4)) break;
        sc = probe;
    }
    int year = 0, month = 0, day = 0;
    if (count == 3) {
        year = numbers[0];
        month = numbers[1];
        day = numbers[2];
        if (digits[0] <= 2) {
            const int windowStart = currentYear - 50;
            // C++ keeps the dividend's sign in %, hence the + 100. With currentYear 2024 the
            // window starts at 1974: 30 gives -1944 % 100 = -44, then 56, so 2030; 74 gives 1974
            // and 73 gives 2073.
            year = windowStart + ((year - windowStart) % 100 + 100) % 100;
        }
    } else if (count == 2) {
        year = currentYear;
        month = numbers[0];
        day = numbers[1];
    } else {
        return std::nullopt;
    }
    auto date = common::EncodeDate(year, month, day);
    if (!date) return std::nullopt;
    sc.Char('-');
    sc.SkipSpaces();
    return date;
}

} // namespace

std::optional<common::DateTime> ReadRequestDateTime(std::string_view text, int currentYear) {
    Scanner sc(text);
    if (auto date = ScanDate(sc, currentYear)) {
        if (sc.AtEnd()) return *date;
        if (auto time = ScanTime(sc)) return *date + *time;
    }
    Scanner timeOnly(text);
    auto time = ScanTime(timeOnly);
    if (time && timeOnly.AtEnd()) return *time;
    return std::nullopt;
}

bool ReadIsCopy(std::string_view text) {
    std::string t = common::TrimControl(text);
    if (!t.empty()) {
        // A decimal number: optional sign, digits with an optional fraction, optional exponent.
        std::size_t i = 0;
        if (t[i] == '+' || t[i] == '-') ++i;
        std::size_t digitsBefore = 0, digitsAfter = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digitsBefore; }
        if (i < t.size() && t[i] == '.') {
            ++i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; ++digitsAfter; }
        }
        bool number = digitsBefore + digitsAfter > 0;
        if (number && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
            std::size_t expDigits = 0;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) { ++j; ++expDigits; }
            if (expDigits) i = j;
        }
        // strtod sees only text the grammar above matched to its end, so "0x1", "inf" and "nan"
        // never count as numbers. "0.0" is false and "1e2" true; "1e" has no exponent digits,
        // stops at the e and is no number.
        if (number && i == t.size()) return std::strtod(t.c_str(), nullptr) != 0.0;
    }
    if (common::EqualsNoCase(text, "True")) return true;
    return false;
}

} // namespace kestavel
