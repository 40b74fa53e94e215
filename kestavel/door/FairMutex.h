// A mutex that hands itself on in the order it was asked for: a request that
// came first is served first, however many wait. std::mutex promises no
// order, and under load one waiter could starve while later ones got in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace kestavel {

class FairMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(state_);
        const std::uint64_t ticket = next_++;
        if (serving_ == ticket) return;
        // Each waiter is woken alone, when its turn comes: waking them all
        // for one to go on costs every waiter a wake-up per request.
        std::condition_variable mine;
        waiters_.emplace(ticket, &mine);
        mine.wait(guard, [&] { return serving_ == ticket; });
        waiters_.erase(ticket);
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(state_);
        if (next_ != serving_) return false; // held, or others are waiting first
        ++next_;
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> guard(state_);
        ++serving_;
        // Told while the state is held: the waiter cannot have gone (and its
        // condition variable with it) before it sees its turn.
        if (const auto next = waiters_.find(serving_); next != waiters_.end()) next->second->notify_one();
    }

    // How many callers wait for their turn (the holder not counted).
    std::size_t Waiting() {
        std::lock_guard<std::mutex> guard(state_);
        const std::uint64_t queued = next_ - serving_;
        return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
    }

private:
    std::mutex state_;
    std::map<std::uint64_t, std::condition_variable*> waiters_; // by ticket
    std::uint64_t next_ = 0;    // the ticket the next caller gets
    std::uint64_t serving_ = 0; // the ticket whose turn it is
};

} // namespace kestavel
