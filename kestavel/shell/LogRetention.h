// How long the day logs are kept: a service that runs for years would
// otherwise fill its folder with one log for every day it was started.
#pragma once

#include "common/DateTime.h"

#include <optional>
#include <string>
#include <vector>

namespace kestavel {

struct LogRetention {
    std::vector<std::string> removed; // the names removed
    // Said instead when the clock is more than a day past the newest log's
    // last line: a clock set ahead must not make young logs look old.
    std::optional<std::string> clockAhead;
};

// Removes the day logs (yyyymmdd.LOG) of `folder` more than `keepDays` days
// older than both `today` and the newest day log's last line (`lastLogged`,
// else the newest log's own date), the log this start writes (`current`)
// left out of the count; the newest other one always stays (the next start
// reads its end). keepDays 0 or less keeps them all.
LogRetention RemoveOldDayLogs(const std::string& folder, int keepDays, common::DateTime today,
                              const std::string& current, std::optional<common::DateTime> lastLogged);

} // namespace kestavel
