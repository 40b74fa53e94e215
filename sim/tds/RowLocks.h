// SQL Server's row locks, as tds-sim plays them over SQLite: a session that
// changes a row holds it exclusively to the end of its transaction; another
// session that would change it, or read it under READ COMMITTED, waits for
// that end, for at most its LOCK_TIMEOUT; a wait that would close a circle
// of waiting sessions makes the one that asked the deadlock's victim.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tdssim {

class RowLocks {
public:
    enum class Outcome { Granted, TimedOut, Deadlock, Cancelled };
    // Asked while a session waits: whether its client cancelled the request (an attention).
    using Cancelled = std::function<bool()>;

    // The locks of one database file, shared by every session on it.
    static RowLocks& Of(const std::string& databasePath);

    // Waits until `session` holds every row of `rows` in `table` (its own pass at once).
    Outcome Lock(int session, const std::string& table, const std::vector<long long>& rows, int timeoutMs,
                 const Cancelled& cancelled = {});
    // Waits until no other session holds any of `rows`; an empty `rows` with
    // `wholeTable` waits for every row of the table.
    Outcome WaitFor(int session, const std::string& table, const std::vector<long long>& rows, bool wholeTable,
                    int timeoutMs, const Cancelled& cancelled = {});
    void ReleaseAll(int session);

    // Held while a change's rows are read and the change is made, so no other
    // change slips in between.
    std::timed_mutex& Changes() { return changes_; }

private:
    using Row = std::pair<std::string, long long>;
    // The session holding a row that `session` needs, or 0.
    int Blocker(int session, const std::string& table, const std::vector<long long>& rows, bool wholeTable) const;
    bool WouldCloseACircle(int session, int holder) const;
    Outcome Wait(int session, const std::string& table, const std::vector<long long>& rows, bool wholeTable,
                 int timeoutMs, std::unique_lock<std::mutex>& lock, const Cancelled& cancelled);

    std::mutex mutex_;
    std::condition_variable released_;
    std::map<Row, int> holders_;
    std::map<int, int> waitsFor_;
    std::timed_mutex changes_;
};

} // namespace tdssim
