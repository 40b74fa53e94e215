// The text forms of request values: date-times and the copy flag.
#pragma once

#include "common/DateTime.h"

#include <optional>
#include <string_view>

namespace kestavel {

// "date time" as the hotel-management system sends it: year-month-day (or
// month-day in the current year) with "-", then an optional time with ":"
// and an optional AM/PM marker; or a time alone, on 1899-12-30.
// Years of one or two digits fall in the hundred years starting 50 years
// before `currentYear`.
std::optional<common::DateTime> ReadRequestDateTime(std::string_view text, int currentYear);

// A number (not zero: true), or the words True/False in any case; anything else is false.
bool ReadIsCopy(std::string_view text);

} // namespace kestavel
