/*
 * Works out from a statement's text which table and rows it touches, and keeps copies of rows so
 * that a change can be reversed. TargetOf yields a table and a condition in the form MatchingRows
 * needs to select rowids, and UndoLog records rows by those rowids. RecordBefore has to run before
 * the change, RecordInserted once the new rowids are known. Undo then works backwards through the
 * entries and empties the log.
 */
#include "RowChanges.h"

#include "common/TextUtil.h"

#include <sqlite3.h>

#include <cctype>
#include <memory>
#include <set>

namespace tdssim {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// SQL that does not compile gives a null Statement, which callers test before stepping.
Statement Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) raw = nullptr;
    return Statement(raw, sqlite3_finalize);
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word at `at` (a name), and the position after it.
std::string WordAt(const std::string& s, std::size_t& at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    const std::size_t start = at;
    while (at < s.size() && IsNameChar(s[at])) ++at;
    // Empty when a character such as a quote or bracket stands here; `at` then stays on it.
    return s.substr(start, at - start);
}

// Where the top-level WHERE of `sql` starts its condition (outside brackets
// and quotes), or npos.
std::size_t TopLevelWhere(const std::string& sql, const std::string& upper) {
    int depth = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote needs no special case: 'O''Brien' is skipped as 'O' and then 'Brien',
        // ending at the same place.
        if (c == '\'') {
            const std::size_t close = sql.find('\'', i + 1);
            if (close == std::string::npos) return std::string::npos;
            i = close;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && upper.compare(i, 5, "WHERE") == 0 && (i == 0 || !IsNameChar(sql[i - 1])) &&
                   (i + 5 >= sql.size() || !IsNameChar(sql[i + 5]))) {
            return i + 5;
        }
    }
    return std::string::npos;
}

std::set<std::string> TableNames(sqlite3* db) {
    std::set<std::string> names;
    auto s = Prepare(db, "SELECT upper(name) FROM sqlite_master WHERE type='table'");
    while (s && sqlite3_step(s.get()) == SQLITE_ROW)
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    return names;
}

} // namespace

StatementTarget TargetOf(sqlite3* db, const std::string& sql) {
    StatementTarget t;
    // Names are cut from the upper-case text, so one table has one spelling however the statement
    // writes it.
    const std::string upper = common::ToUpperAscii(sql);
    std::size_t at = 0;
    const std::string verb = WordAt(upper, at);
    if (verb == "UPDATE") {
        t.kind = StatementTarget::Kind::Update;
        t.table = WordAt(upper, at);
    } else if (verb == "DELETE" && WordAt(upper, at) == "FROM") {
        t.kind = StatementTarget::Kind::Delete;
        t.table = WordAt(upper, at);
    } else if (verb == "INSERT") {
        std::string word = WordAt(upper, at);
        // In INSERT OR REPLACE INTO T, the word after OR is skipped to reach INTO.
        if (word == "OR") {
            WordAt(upper, at);
            word = WordAt(upper, at);
        }
        if (word == "INTO") {
            t.kind = StatementTarget::Kind::Insert;
            t.table = WordAt(upper, at);
        }
    } else if (verb == "SELECT" || verb == "WITH") {
        t.kind = StatementTarget::Kind::Read;
    }
    if (t.kind == StatementTarget::Kind::Other) return t;
    // Every table the text names as a word.
    for (const std::string& name : TableNames(db)) {
        // The search goes on after a partial hit: for a table ROOM, "ROOMS" fails the check on the
        // following character, but a later "ROOM" still counts.
        for (std::size_t found = upper.find(name); found != std::string::npos; found = upper.find(name, found + 1)) {
            const bool before = found == 0 || !IsNameChar(upper[found - 1]);
            const bool after = found + name.size() >= upper.size() || !IsNameChar(upper[found + name.size()]);
            if (before && after) {
                t.readTables.push_back(name);
                break;
            }
        }
    }
    // A WHERE in an INSERT belongs to the SELECT that feeds it, not to rows being changed, so the
    // condition stays empty.
    if (t.kind == StatementTarget::Kind::Insert) return t;
    // The position found with the help of `upper` is used to cut `sql`, which keeps the case of
    // literals; this needs both texts to have equal length.
    const std::size_t where = TopLevelWhere(sql, upper);
    if (where != std::string::npos) t.where = sql.substr(where);
    // A read of one table alone: its rows are those its condition selects.
    if (t.kind == StatementTarget::Kind::Read && t.readTables.size() == 1) t.table = t.readTables.front();
    return t;
}

// Table and condition are pasted in as SQL text, and only the parameters are bound. An empty
// result means either that no row matches or that the SELECT did not compile.
std::vector<long long> MatchingRows(sqlite3* db, const std::string& table, const std::string& where,
                                    const ParameterBinder& bind) {
    std::vector<long long> rows;
    auto s = Prepare(db, "SELECT rowid FROM " + table + (where.empty() ? "" : " WHERE " + where));
    if (!s) return rows;
    bind(s.get());
    while (sqlite3_step(s.get()) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(s.get(), 0));
    return rows;
}

void UndoLog::RecordBefore(sqlite3* db, const std::string& table, const std::vector<long long>& rows) {
    for (long long rowid : rows) {
        auto s = Prepare(db, "SELECT * FROM " + table + " WHERE rowid=" + std::to_string(rowid));
        // A rowid that no longer exists leaves no entry.
        if (!s || sqlite3_step(s.get()) != SQLITE_ROW) continue;
        Entry e;
        e.table = table;
        e.rowid = rowid;
        for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
            e.columns.push_back(sqlite3_column_name(s.get(), c));
            // A column's value lasts only until the statement is stepped or finalized, so the log
            // keeps its own copy, which Clear must free.
            e.values.push_back(sqlite3_value_dup(sqlite3_column_value(s.get(), c)));
        }
        entries_.push_back(std::move(e));
    }
}

void UndoLog::RecordInserted(const std::string& table, const std::vector<long long>& rows) {
    for (long long rowid : rows) {
        Entry e;
        e.table = table;
        e.rowid = rowid;
        e.inserted = true;
        entries_.push_back(std::move(e));
    }
}

void UndoLog::Undo(sqlite3* db) {
    // The declared-type triggers and foreign keys would judge the old rows
    // again; they were valid once.
    sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
    // Reverse order matters when a row changed twice: for 1 to 2 to 3 the entries hold 1 and 2,
    // and putting back 2 and then 1 ends at the oldest value. A row inserted and then updated is
    // restored first and deleted last.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->inserted) {
            sqlite3_exec(db, ("DELETE FROM " + it->table + " WHERE rowid=" + std::to_string(it->rowid)).c_str(),
                         nullptr, nullptr, nullptr);
            continue;
        }
        std::string columns = "rowid", marks = "?";
        for (const auto& c : it->columns) {
            columns += ",\"" + c + "\"";
            marks += ",?";
        }
        // REPLACE serves both an updated row, still present, and a deleted one. Parameter 1 is the
        // rowid, so that the row returns under its old number, and values[0] goes to parameter 2.
        auto s = Prepare(db, "INSERT OR REPLACE INTO " + it->table + "(" + columns + ") VALUES(" + marks + ")");
        if (!s) continue;
        sqlite3_bind_int64(s.get(), 1, it->rowid);
        for (std::size_t i = 0; i < it->values.size(); ++i)
            sqlite3_bind_value(s.get(), static_cast<int>(i + 2), it->values[i]);
        sqlite3_step(s.get());
    }
    // Enforcement ends up on, whatever it was before the call.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    Clear();
}

void UndoLog::Clear() {
    // The entries hold raw pointers, so the copies must be freed before the vector drops them.
    for (auto& e : entries_)
        for (auto* v : e.values) sqlite3_value_free(v);
    entries_.clear();
}

} // namespace tdssim
