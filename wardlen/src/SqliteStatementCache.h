// Prepared statements of one SQLite connection, kept by their text: a kept
// connection runs the same few statements card after card, and preparing
// them again was half of what the engine spent.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace wardlen {

class SqliteStatementCache {
public:
    explicit SqliteStatementCache(std::size_t capacity = 48) : capacity_(capacity) {}
    ~SqliteStatementCache() { Clear(); }
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // The statement of `sql` on `db`, taken out of the cache or prepared now;
    // nullptr when it does not prepare (sqlite3_errmsg says why). It is the
    // caller's until handed back: a statement in use is never handed out twice.
    sqlite3_stmt* Take(sqlite3* db, const std::string& sql);
    // Resets a statement taken, clears its bindings and keeps it; the least
    // recently used one goes when there are more than the capacity.
    void GiveBack(const std::string& sql, sqlite3_stmt* stmt);
    // Finalizes every statement kept: before the connection is closed.
    void Clear();

private:
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    std::size_t capacity_;
    std::list<Entry> byUse_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byText_;
};

} // namespace wardlen
