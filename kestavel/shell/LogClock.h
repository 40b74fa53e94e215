// Whether the clock went back since the program folder's log was last
// written: a clock set back puts new lines into an earlier day's file with
// times before the ones above them, which the operator must be told.
#pragma once

#include <optional>
#include <string>

namespace kestavel {

// Whether a file name is a day log's: yyyymmdd.LOG.
bool IsDayLogName(const std::string& name);

// The last 64 KiB of the newest day log (yyyymmdd.LOG) in `folder`: what
// the previous run wrote last. Empty when there is none.
std::string NewestDayLogTail(const std::string& folder);

// The time stamp ("yyyy-mm-dd hh:nn:ss") of the last line of a log's tail;
// nullopt when it has none.
std::optional<std::string> LastLoggedTime(const std::string& tail);

// The log line that says the clock is behind `lastLogged`, or nullopt when
// `now` (same form) is not earlier.
std::optional<std::string> ClockWentBack(const std::optional<std::string>& lastLogged, const std::string& now);

} // namespace kestavel
