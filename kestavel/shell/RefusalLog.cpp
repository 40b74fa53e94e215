/*
 * Thins out repeated log lines by key: one passes, later ones are only counted until kInterval has
 * elapsed, and the next line carries that count. One mutex guards the table.
 */
#include "shell/RefusalLog.h"

#include "common/CodePage.h"

namespace kestavel {

std::optional<std::string> RefusalLog::Refused(const std::string& address, Clock::time_point now) {
    return Limited(address, common::Sys("拒绝未允许的客户端连接: ") + address, now, " refused");
}

std::optional<std::string> RefusalLog::Limited(const std::string& key, std::string line, Clock::time_point now,
                                               const std::string& counted) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end() && now - found->second.logged < kInterval) {
        ++found->second.unlogged;
        return std::nullopt;
    }
    // Read before the sweep below, which may erase this very entry.
    const std::uint64_t unlogged = found != entries_.end() ? found->second.unlogged : 0;
    // Forget quiet keys, so many scanners cannot grow the table without end.
    if (entries_.size() > 4096) {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = now - it->second.logged >= kInterval ? entries_.erase(it) : std::next(it);
    }
    // Events at 0, 10, 20 and 60 s: the middle two return nothing, the last reports "2 more" and
    // restarts the count.
    entries_[key] = Entry{now, 0};
    if (unlogged > 0) line += " (" + std::to_string(unlogged) + " more" + counted + " since the last line)";
    return line;
}

} // namespace kestavel
