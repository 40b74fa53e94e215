// How long the day logs are kept: a service that runs for years would
// otherwise fill its folder with one log for every day it was started.
#pragma once

#include "common/DateTime.h"

#include <string>
#include <vector>

namespace kestavel {

// Removes the day logs (yyyymmdd.LOG) of `folder` whose date is more than
// `keepDays` days before `today`; the newest one always stays (the next
// start reads its end). keepDays 0 or less keeps them all. The names removed.
std::vector<std::string> RemoveOldDayLogs(const std::string& folder, int keepDays, common::DateTime today);

} // namespace kestavel
