#include "SqliteStatementCache.h"

#include <sqlite3.h>

namespace wardlen {

sqlite3_stmt* SqliteStatementCache::Take(sqlite3* db, const std::string& sql) {
    if (const auto at = byText_.find(sql); at != byText_.end()) {
        sqlite3_stmt* stmt = at->second->second;
        byUse_.erase(at->second);
        byText_.erase(at);
        return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

void SqliteStatementCache::GiveBack(const std::string& sql, sqlite3_stmt* stmt) {
    if (!stmt) return;
    // Reset at once, so a kept statement never holds a read transaction open.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (byText_.count(sql) != 0 || capacity_ == 0) { // another of the same text came back first
        sqlite3_finalize(stmt);
        return;
    }
    byUse_.emplace_front(sql, stmt);
    byText_[sql] = byUse_.begin();
    while (byUse_.size() > capacity_) {
        byText_.erase(byUse_.back().first);
        sqlite3_finalize(byUse_.back().second);
        byUse_.pop_back();
    }
}

void SqliteStatementCache::Clear() {
    for (auto& entry : byUse_) sqlite3_finalize(entry.second);
    byUse_.clear();
    byText_.clear();
}

} // namespace wardlen
