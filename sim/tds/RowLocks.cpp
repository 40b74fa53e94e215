/*
 * Keeps one map from (table, rowid) to the session that holds the row. Lock and WaitFor both take
 * mutex_ and run Wait, which loops until Blocker finds no other holder; Lock then enters the rows
 * in the map, while WaitFor enters nothing. A sleeping session notes in waitsFor_ whom it waits
 * for, and WouldCloseACircle follows those notes. ReleaseAll drops a session's rows and wakes the
 * sleepers, which look again.
 */
#include "RowLocks.h"

#include <chrono>
#include <algorithm>
#include <climits>
#include <memory>

namespace tdssim {

// Entries are not erased, so the reference stays good while sessions use it. The path is compared
// as text: two spellings of one file give two separate lock tables.
RowLocks& RowLocks::Of(const std::string& databasePath) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<RowLocks>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto& table = tables[databasePath];
    if (!table) table = std::make_unique<RowLocks>();
    return *table;
}

// Returns 0 for nobody, so no session may be numbered 0: Wait would take its lock for none.
int RowLocks::Blocker(int session, const std::string& table, const std::vector<long long>& rows,
                      bool wholeTable) const {
    if (wholeTable) {
        // LLONG_MIN is the lowest rowid there is, so the walk starts at the table's first held row
        // and stops at the next table's name.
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

bool RowLocks::WouldCloseACircle(int session, int holder) const {
    // A session waits for one holder at a time, so this is a simple chain. If 1 waits for 2 and 2
    // now asks for a row of 1, the walk goes from 1 to 2 and finds the asker. The step limit ends
    // a walk that circles without meeting `session`.
    for (int next = holder, steps = 0; next != 0 && steps < 1000; ++steps) {
        if (next == session) return true;
        const auto found = waitsFor_.find(next);
        next = found == waitsFor_.end() ? 0 : found->second;
    }
    return false;
}

RowLocks::Outcome RowLocks::Wait(int session, const std::string& table, const std::vector<long long>& rows,
                                 bool wholeTable, int timeoutMs, std::unique_lock<std::mutex>& lock,
                                 const Cancelled& cancelled) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The client may cancel while its statement waits: it is looked at this often.
    constexpr auto kLook = std::chrono::milliseconds(50);
    while (const int holder = Blocker(session, table, rows, wholeTable)) {
        // Tested before the timeout, so a session that does not wait at all (timeoutMs 0) still
        // learns of a deadlock. A negative timeout waits without end.
        if (WouldCloseACircle(session, holder)) return Outcome::Deadlock;
        if (timeoutMs == 0) return Outcome::TimedOut;
        waitsFor_[session] = holder;
        const auto until = timeoutMs < 0 ? Clock::now() + kLook : std::min(deadline, Clock::now() + kLook);
        released_.wait_until(lock, until);
        waitsFor_.erase(session);
        if (cancelled) {
            // The callback runs without the mutex, so other sessions can lock and release
            // meanwhile; the holder found before is stale afterwards, and Blocker is asked again.
            lock.unlock();
            const bool gone = cancelled();
            lock.lock();
            if (gone) return Outcome::Cancelled;
        }
        if (timeoutMs > 0 && Clock::now() >= deadline && Blocker(session, table, rows, wholeTable))
            return Outcome::TimedOut;
    }
    return Outcome::Granted;
}

RowLocks::Outcome RowLocks::Lock(int session, const std::string& table, const std::vector<long long>& rows,
                                 int timeoutMs, const Cancelled& cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Outcome outcome = Wait(session, table, rows, false, timeoutMs, lock, cancelled);
    // Still under the mutex of the last Blocker check, so the rows are taken all together or, on
    // another outcome, not at all.
    if (outcome == Outcome::Granted)
        for (long long row : rows) holders_[{table, row}] = session;
    return outcome;
}

RowLocks::Outcome RowLocks::WaitFor(int session, const std::string& table, const std::vector<long long>& rows,
                                    bool wholeTable, int timeoutMs, const Cancelled& cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    return Wait(session, table, rows, wholeTable, timeoutMs, lock, cancelled);
}

void RowLocks::ReleaseAll(int session) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = holders_.begin(); it != holders_.end();)
            it = it->second == session ? holders_.erase(it) : std::next(it);
    }
    released_.notify_all();
}

} // namespace tdssim
