// How long the window waits before it takes another try at the
// administrator password: nothing after the first wrong one (a slip), then
// 1 s, 2 s, 4 s ... up to 30 s, until the right one is typed. Guessing at the
// window then takes hours for a handful of tries a minute.
#pragma once

#include <chrono>

namespace kestavel {

class PasswordThrottle {
public:
    static constexpr std::chrono::seconds kLongest{30};

    void Wrong() { ++wrong_; }
    void Right() { wrong_ = 0; }
    // The wait before the next try may be taken.
    std::chrono::milliseconds Delay() const;

private:
    int wrong_ = 0;
};

// The fewest characters a new administrator password has (an empty one
// stays a deliberate choice of its own).
constexpr int kShortestPassword = 6;

} // namespace kestavel
