#include "shell/LogRetention.h"

#include "shell/LogClock.h"

#include "common/DurableFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestavel {

namespace {

// The date a day log's name gives (yyyymmdd.LOG).
std::optional<common::DateTime> DateOf(const std::string& name) {
    const int ymd = std::atoi(name.substr(0, 8).c_str());
    return common::EncodeDate(ymd / 10000, ymd / 100 % 100, ymd % 100);
}

} // namespace

LogRetention RemoveOldDayLogs(const std::string& folder, int keepDays, common::DateTime today,
                              const std::string& current, std::optional<common::DateTime> lastLogged) {
    LogRetention result;
    if (keepDays <= 0) return result;
    std::vector<std::string> logs;
    for (const auto& name : common::FileNamesIn(folder))
        if (IsDayLogName(name) && name != current) logs.push_back(name);
    if (logs.empty()) return result;
    std::sort(logs.begin(), logs.end());
    const std::string newest = logs.back();
    logs.pop_back(); // the newest stays, whatever its age
    const auto newestDate = DateOf(newest);
    if (!newestDate) return result;
    // Old by the logs themselves: the newest one's last line, else its day.
    const common::DateTime reference = lastLogged ? std::max(*lastLogged, *newestDate) : *newestDate;
    if (today - reference > 1) {
        result.clockAhead = "The clock is " + std::to_string(static_cast<long long>(std::floor(today - reference))) +
                            " days past the newest day log's last line (" + common::FormatIsoSeconds(reference) +
                            "): no day log is removed at this start ([SysOption] KeepLogDays), as a clock set ahead "
                            "would make young logs look old";
        return result;
    }
    // The names sort as their dates do.
    const std::string oldestKept = common::FormatCompactDate(std::min(today, reference) - keepDays) + ".LOG";
    for (const auto& name : logs)
        if (name < oldestKept && common::RemoveFile(folder + name)) result.removed.push_back(name);
    return result;
}

} // namespace kestavel
