#include "shell/LogRetention.h"

#include "shell/LogClock.h"

#include "common/DurableFile.h"

#include <algorithm>

namespace kestavel {

std::vector<std::string> RemoveOldDayLogs(const std::string& folder, int keepDays, common::DateTime today) {
    std::vector<std::string> removed;
    if (keepDays <= 0) return removed;
    std::vector<std::string> logs;
    for (const auto& name : common::FileNamesIn(folder))
        if (IsDayLogName(name)) logs.push_back(name);
    if (logs.empty()) return removed;
    std::sort(logs.begin(), logs.end());
    logs.pop_back(); // the newest stays, whatever its age
    // The names sort as their dates do.
    const std::string oldestKept = common::FormatCompactDate(today - keepDays) + ".LOG";
    for (const auto& name : logs)
        if (name < oldestKept && common::RemoveFile(folder + name)) removed.push_back(name);
    return removed;
}

} // namespace kestavel
