// Refused connections from one address reach the log at most once a minute,
// with how many were refused meanwhile, so a scanner cannot fill the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestavel {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{60};

    // The log line for a refusal from `address` now, or nothing when one was
    // written for it less than a minute ago.
    std::optional<std::string> Refused(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Entry {
        Clock::time_point logged;
        std::uint64_t unlogged = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace kestavel
