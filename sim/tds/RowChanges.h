// What one SQLite statement of a session reads and changes, for the row
// locks, and the rows' former values, for a rollback: tds-sim's transactions
// are its own, so that sessions changing different rows never wait for each
// other (SQLite itself lets one writer at a time hold a transaction).
#pragma once

#include <functional>
#include <map>
#include <set>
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
    bool readsItsTable = false;          // an update or delete whose condition reads its own table again
};

// What the statements' locks need to know of the schema, read once per
// connection and again after a change of it: reading sqlite_master waits
// for a lock another connection holds on the file.
struct SchemaFacts {
    std::set<std::string> tables;                           // upper case
    std::map<std::string, std::set<std::string>> indexed;   // table: its key and each index's first column
    std::map<std::string, int> fixedWidth;                  // CHAR(n) and NCHAR(n) columns: their width
};
SchemaFacts ReadSchemaFacts(sqlite3* db);

// Whether `where` finds `table`'s rows by an index seek: one of its top-level
// conditions sets an indexed column (the key, or an index's first column)
// equal to a constant or parameter. Without one SQL Server scans the table,
// and its scan meets (and waits for) every row another session changed.
bool SeeksByIndex(const SchemaFacts& schema, const std::string& table, const std::string& where);

// Binds a statement's parameters by name.
using ParameterBinder = std::function<void(sqlite3_stmt*)>;

StatementTarget TargetOf(const SchemaFacts& schema, const std::string& sql);
// The rowids of `table`'s rows that `where` (with its parameters) selects now.
std::vector<long long> MatchingRows(sqlite3* db, const std::string& table, const std::string& where,
                                    const ParameterBinder& bind);

// Every row a transaction changes, with its former values, for a rollback:
// SQLite's pre-update hook reports each change the statement makes, those
// of the database's own triggers too (a deleted card's CardLock rows), so a
// rollback puts back everything the transaction did.
class UndoLog {
public:
    UndoLog() = default;
    ~UndoLog() { Clear(); }
    UndoLog(const UndoLog&) = delete;
    UndoLog& operator=(const UndoLog&) = delete;

    // Watches `db` from now on; changes are kept only while Recording.
    void Attach(sqlite3* db);
    void SetRecording(bool on) { recording_ = on; }
    // Where the log stands: a savepoint, or the start of a statement.
    std::size_t Mark() const { return entries_.size(); }
    // The rows changed since `mark`, as (table, rowid).
    std::vector<std::pair<std::string, long long>> ChangedSince(std::size_t mark) const;
    // Puts back every row changed since `mark`, the latest change first, and forgets them.
    void Undo(sqlite3* db, std::size_t mark = 0);
    // Forgets the changes since `mark` without putting them back (SQLite undid
    // a failed statement itself).
    void Forget(std::size_t mark);
    void Clear() { Forget(0); }

private:
    struct Entry {
        std::string table;
        long long rowid = 0;
        bool inserted = false;
        std::vector<sqlite3_value*> values; // every column, in the table's order
    };
    static void Changed(void* self, sqlite3* db, int op, const char* database, const char* table, long long oldRowid,
                        long long newRowid);
    std::vector<Entry> entries_;
    bool recording_ = false;
    bool undoing_ = false;
};

} // namespace tdssim
