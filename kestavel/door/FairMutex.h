// A mutex that hands itself on in the order it was asked for: a request that
// came first is served first, however many wait. std::mutex promises no
// order, and under load one waiter could starve while later ones got in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kestavel {

class FairMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(state_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(state_);
        if (next_ != serving_) return false; // held, or others are waiting first
        ++next_;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(state_);
            ++serving_;
        }
        turn_.notify_all();
    }

    // How many callers wait for their turn (the holder not counted).
    std::size_t Waiting() {
        std::lock_guard<std::mutex> guard(state_);
        const std::uint64_t queued = next_ - serving_;
        return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
    }

private:
    std::mutex state_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;    // the ticket the next caller gets
    std::uint64_t serving_ = 0; // the ticket whose turn it is
};

} // namespace kestavel
