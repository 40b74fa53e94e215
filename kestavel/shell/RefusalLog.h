// Refused connections from one address (and other events a client can
// repeat at will) reach the log at most once a minute, with how many there
// were meanwhile, so a scanner cannot fill the disk.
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
    // `line` for an event of kind `key` now, with how many of that kind went
    // unlogged since the last, or nothing when one was written less than a
    // minute ago.
    std::optional<std::string> Limited(const std::string& key, std::string line, Clock::time_point now = Clock::now(),
                                       const std::string& counted = "");

private:
    struct Entry {
        Clock::time_point logged;
        std::uint64_t unlogged = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace kestavel
