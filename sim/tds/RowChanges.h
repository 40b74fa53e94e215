// What one SQLite statement of a session reads and changes, for the row
// locks, and the rows' former values, for a rollback: tds-sim's transactions
// are its own, so that sessions changing different rows never wait for each
// other (SQLite itself lets one writer at a time hold a transaction).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace tdssim {

struct StatementTarget {
    enum class Kind { Read, Update, Delete, Insert, Other } kind = Kind::Other;
    std::string table;                   // what an update, delete or insert changes
    std::string where;                   // its condition, or a single-table read's; empty: every row
    std::vector<std::string> readTables; // the tables it reads (the changed one included)
};

// Binds a statement's parameters by name.
using ParameterBinder = std::function<void(sqlite3_stmt*)>;

StatementTarget TargetOf(sqlite3* db, const std::string& sql);
// The rowids of `table`'s rows that `where` (with its parameters) selects now.
std::vector<long long> MatchingRows(sqlite3* db, const std::string& table, const std::string& where,
                                    const ParameterBinder& bind);

class UndoLog {
public:
    UndoLog() = default;
    ~UndoLog() { Clear(); }
    UndoLog(const UndoLog&) = delete;
    UndoLog& operator=(const UndoLog&) = delete;

    // The rows as they are now, before a change.
    void RecordBefore(sqlite3* db, const std::string& table, const std::vector<long long>& rows);
    // Rows an insert made: a rollback deletes them.
    void RecordInserted(const std::string& table, const std::vector<long long>& rows);
    // Puts every recorded row back, the latest change first, and forgets them.
    void Undo(sqlite3* db);
    void Clear();

private:
    struct Entry {
        std::string table;
        long long rowid = 0;
        bool inserted = false;
        std::vector<std::string> columns;
        std::vector<sqlite3_value*> values;
    };
    std::vector<Entry> entries_;
};

} // namespace tdssim
