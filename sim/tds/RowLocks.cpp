/*
 * Grants rows to sessions through one map from row to holder, guarded by mutex_. Lock and WaitFor
 * share Wait, which sleeps on released_ until no other session blocks the request, and ReleaseAll
 * wakes the sleepers to check again. Session number 0 stands for "nobody", so real sessions need
 * other numbers.
 */
#include "RowLocks.h"

#include <chrono>
#include <climits>
#include <memory>

namespace tdssim {

RowLocks& RowLocks::Of(const std::string& databasePath) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<RowLocks>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    // Entries are never erased and sit behind pointers, so the returned reference stays valid as
    // the map grows.
    auto& table = tables[databasePath];
    if (!table) table = std::make_unique<RowLocks>();
    return *table;
}

int RowLocks::Blocker(int session, const std::string& table, const std::vector<long long>& rows,
                      bool wholeTable) const {
    if (wholeTable) {
        // Keys sort by table and then row, so the smallest row number finds the table's first
        // lock.
        for (auto it = holders_.lower_bound({table, LLONG_MIN}); it != holders_.end() && it->first.first == table; ++it)
            if (it->second != session) return it->second;
        return 0;
    }
    for (long long row : rows) {
        const auto found = holders_.find({table, row});
        if (found != holders_.end() && found->second != session) return found->second;
    }
    return 0;
}

// Follows who waits for whom. If 1 waits for 2 and 2 now asks for a row of 1, the walk goes from 1
// to 2, the asker, and reports a circle. The step limit ends a walk round a loop that lacks the
// asker.
bool RowLocks::WouldCloseACircle(int session, int holder) const {
    for (int next = holder, steps = 0; next != 0 && steps < 1000; ++steps) {
        if (next == session) return true;
        const auto found = waitsFor_.find(next);
        next = found == waitsFor_.end() ? 0 : found->second;
    }
    return false;
}

RowLocks::Outcome RowLocks::Wait(int session, const std::string& table, const std::vector<long long>& rows,
                                 bool wholeTable, int timeoutMs, std::unique_lock<std::mutex>& lock) {
    // A negative timeout waits without limit, zero does not wait, and a positive one keeps this
    // single deadline across wake-ups.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (const int holder = Blocker(session, table, rows, wholeTable)) {
        if (WouldCloseACircle(session, holder)) return Outcome::Deadlock;
        if (timeoutMs == 0) return Outcome::TimedOut;
        // Set anew on each round, since the blocker may have changed.
        waitsFor_[session] = holder;
        if (timeoutMs < 0) released_.wait(lock);
        else released_.wait_until(lock, deadline);
        waitsFor_.erase(session);
        // Rows freed just at the deadline are still granted.
        if (timeoutMs > 0 && std::chrono::steady_clock::now() >= deadline && Blocker(session, table, rows, wholeTable))
            return Outcome::TimedOut;
    }
    return Outcome::Granted;
}

RowLocks::Outcome RowLocks::Lock(int session, const std::string& table, const std::vector<long long>& rows,
                                 int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Outcome outcome = Wait(session, table, rows, false, timeoutMs, lock);
    // Nothing is recorded until the whole list is free, and the mutex is still held from the last
    // check, so no session can take a row in between.
    if (outcome == Outcome::Granted)
        for (long long row : rows) holders_[{table, row}] = session;
    return outcome;
}

RowLocks::Outcome RowLocks::WaitFor(int session, const std::string& table, const std::vector<long long>& rows,
                                    bool wholeTable, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return Wait(session, table, rows, wholeTable, timeoutMs, lock);
}

void RowLocks::ReleaseAll(int session) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = holders_.begin(); it != holders_.end();)
            it = it->second == session ? holders_.erase(it) : std::next(it);
    }
    // Sleepers wait for different rows, so waking just one might miss the one that can go on.
    released_.notify_all();
}

} // namespace tdssim
