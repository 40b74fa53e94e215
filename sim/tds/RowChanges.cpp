/*
 * Reads SQL statements as text to find the table and rows they touch, and keeps a log from which
 * changed rows can be put back. ReadSchemaFacts collects upper-case table and column names;
 * TargetOf matches a statement's words against them, and SeeksByIndex matches a condition's pinned
 * columns. MatchingRows puts a condition to the database itself to get the rowids. UndoLog works
 * apart from the text: once attached, SQLite calls it before a row changes, and its entries form a
 * stack in which a mark is a position. Undo walks that stack from the newest entry down to the
 * mark.
 */
#include "RowChanges.h"

#include "common/TextUtil.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>

namespace tdssim {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

Statement Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // A statement that does not compile becomes a null pointer, which callers test before
    // stepping; unique_ptr does not call its deleter on null.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) raw = nullptr;
    return Statement(raw, sqlite3_finalize);
}

// The cast matters: isalnum on a negative char is undefined, and bytes above 127 can be negative.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word at `at` (a name), and the position after it.
std::string WordAt(const std::string& s, std::size_t& at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    // When the next character is no name character, such as a quote or bracket, the word is empty
    // and `at` stays on that character.
    const std::size_t start = at;
    while (at < s.size() && IsNameChar(s[at])) ++at;
    return s.substr(start, at - start);
}

// Where the top-level WHERE of `sql` starts its condition (outside brackets
// and quotes), or npos.
std::size_t TopLevelWhere(const std::string& sql, const std::string& upper) {
    // In "UPDATE T SET A = (SELECT B FROM U WHERE C = 1) WHERE D = 2" the first WHERE lies at
    // depth 1 and is passed over; the result points at " D = 2".
    int depth = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'') {
            // A doubled quote needs no case of its own: 'a''b' is skipped as two literals side by
            // side.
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


// The top-level conditions of `where`, split at AND outside brackets and quotes.
std::vector<std::string> Conjuncts(const std::string& where) {
    std::vector<std::string> parts;
    // Keywords are looked for in the upper-case copy, but the parts are cut from `where`, so
    // literals keep their case.
    const std::string upper = common::ToUpperAscii(where);
    std::size_t from = 0;
    int depth = 0;
    for (std::size_t i = 0; i < where.size(); ++i) {
        const char c = where[i];
        if (c == '\'') {
            const std::size_t close = where.find('\'', i + 1);
            // With an unclosed quote the splitting stops, and all the text from the last AND on
            // becomes one part.
            if (close == std::string::npos) break;
            i = close;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && upper.compare(i, 3, "AND") == 0 && i > 0 && !IsNameChar(where[i - 1]) &&
                   (i + 3 >= where.size() || !IsNameChar(where[i + 3]))) {
            // "Id = 5 AND Name = 'x'" gives "Id = 5 " and " Name = 'x'"; the blanks left at the
            // ends are trimmed in PinnedColumn.
            parts.push_back(where.substr(from, i - from));
            from = i + 3;
        } else if (depth == 0 && upper.compare(i, 2, "OR") == 0 && i > 0 && !IsNameChar(where[i - 1]) &&
                   (i + 2 >= where.size() || !IsNameChar(where[i + 2]))) {
            return {}; // an OR at the top: no single seek
        }
    }
    parts.push_back(where.substr(from));
    return parts;
}

// The column a condition "column = constant" (either way round) pins, upper case, or "".
std::string PinnedColumn(const std::string& condition) {
    const std::string c = common::ToUpperAscii(condition);
    const std::size_t eq = c.find('=');
    // The character before the sign tells "=" from "<=", ">=" and "!=", which do not pin a column
    // to one value.
    if (eq == std::string::npos || eq == 0 || c[eq - 1] == '<' || c[eq - 1] == '>' || c[eq - 1] == '!') return "";
    auto trim = [](std::string s) {
        const auto a = s.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) return std::string();
        return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
    };
    // Parameters count as constants, since their value is fixed while the statement runs. Anything
    // else unquoted must consist of digits, '-' and '.'.
    auto isConstant = [](const std::string& s) {
        if (s.empty()) return false;
        if (s[0] == '\'' || s[0] == '?' || s[0] == '@' || s[0] == ':') return true;
        if (s.rfind("N'", 0) == 0) return true;
        for (char ch : s)
            if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.')) return false;
        return true;
    };
    auto isColumn = [](const std::string& s) {
        if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
        for (char ch : s)
            if (!(IsNameChar(ch) || ch == '.')) return false;
        return true;
    };
    // Drops a table name or alias in front: "C.CARDNO" gives "CARDNO", the form in which the
    // schema facts hold columns.
    auto column = [](const std::string& s) { return s.substr(s.rfind('.') == std::string::npos ? 0 : s.rfind('.') + 1); };
    std::string left = trim(c.substr(0, eq)), right = trim(c.substr(eq + 1));
    for (std::string* side : {&left, &right}) { // a compared literal names its collation
        const auto collate = side->find(" COLLATE ");
        if (collate != std::string::npos) *side = trim(side->substr(0, collate));
    }
    // One side must be a column and the other a constant, so a join condition such as "A.ID =
    // B.ID" pins nothing.
    if (isColumn(left) && isConstant(right)) return column(left);
    if (isColumn(right) && isConstant(left)) return column(right);
    return "";
}

} // namespace

SchemaFacts ReadSchemaFacts(sqlite3* db) {
    SchemaFacts facts;
    auto tables = Prepare(db, "SELECT upper(name) FROM main.sqlite_master WHERE type='table'");
    while (tables && sqlite3_step(tables.get()) == SQLITE_ROW)
        facts.tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), 0)));
    for (const std::string& table : facts.tables) {
        auto& indexed = facts.indexed[table];
        // A rowid condition finds its row directly in the table, without any index being declared.
        indexed.insert("ROWID");
        auto info = Prepare(db, "SELECT upper(name), upper(type), pk FROM pragma_table_info('" + table + "')");
        while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
            const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
            const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
            // pk is the column's place in the primary key, counted from 1. Only the first column
            // of a composite key can be sought by itself.
            if (sqlite3_column_int(info.get(), 2) == 1) indexed.insert(column);
            // The match is at the start of the type, so "CHAR(20)" gives width 20 while
            // "VARCHAR(20)" is left out.
            if (type.rfind("CHAR(", 0) == 0 || type.rfind("NCHAR(", 0) == 0)
                facts.fixedWidth.emplace(column, std::atoi(type.c_str() + type.find('(') + 1));
        }
        // seqno 0 is an index's leading column; an equality on a later column alone does not pin
        // the start of the index.
        auto first = Prepare(db, "SELECT upper(i.name) FROM pragma_index_list('" + table +
                                     "') l, pragma_index_info(l.name) i WHERE i.seqno = 0");
        while (first && sqlite3_step(first.get()) == SQLITE_ROW)
            indexed.insert(reinterpret_cast<const char*>(sqlite3_column_text(first.get(), 0)));
    }
    return facts;
}

// True when at least one condition that must hold pins an indexed column to a constant. An empty
// condition, an OR at the top level or a table not in the schema facts gives false.
bool SeeksByIndex(const SchemaFacts& schema, const std::string& table, const std::string& where) {
    if (where.empty()) return false;
    std::string condition = where;
    // The text TargetOf cuts out runs to the end of the statement, so these clauses are taken off
    // first; otherwise they would stick to the last condition and hide its constant.
    for (const char* tail : {" ORDER BY ", " GROUP BY "}) {
        const auto at = common::ToUpperAscii(condition).find(tail);
        if (at != std::string::npos) condition = condition.substr(0, at);
    }
    const auto indexed = schema.indexed.find(common::ToUpperAscii(table));
    if (indexed == schema.indexed.end()) return false;
    for (const std::string& part : Conjuncts(condition))
        if (indexed->second.count(PinnedColumn(part))) return true;
    return false;
}

StatementTarget TargetOf(const SchemaFacts& schema, const std::string& sql) {
    StatementTarget t;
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
        // In "INSERT OR REPLACE INTO T" the word after OR is read and dropped, so that the next
        // one is INTO.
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
    for (const std::string& name : schema.tables) {
        // A hit inside a longer name is not counted and the search goes on one character later:
        // CARD does not match within CARDINFO. For a change, the list includes the target table
        // itself.
        for (std::size_t found = upper.find(name); found != std::string::npos; found = upper.find(name, found + 1)) {
            const bool before = found == 0 || !IsNameChar(upper[found - 1]);
            const bool after = found + name.size() >= upper.size() || !IsNameChar(upper[found + name.size()]);
            if (before && after) {
                t.readTables.push_back(name);
                break;
            }
        }
    }
    if (t.kind == StatementTarget::Kind::Insert) return t;
    // UPDATE CardInfo ... WHERE EXISTS (SELECT ... FROM CardInfo ...): the
    // subquery reads the table's other rows.
    if (t.kind == StatementTarget::Kind::Update || t.kind == StatementTarget::Kind::Delete) {
        // The statement's own target is the first naming, so only a second one shows another use.
        // A column qualified with the table's name counts as well.
        int named = 0;
        for (std::size_t found = upper.find(t.table); found != std::string::npos; found = upper.find(t.table, found + 1)) {
            const bool before = found == 0 || !IsNameChar(upper[found - 1]);
            const bool after = found + t.table.size() >= upper.size() || !IsNameChar(upper[found + t.table.size()]);
            if (before && after) ++named;
        }
        t.readsItsTable = named > 1;
    }
    const std::size_t where = TopLevelWhere(sql, upper);
    if (where != std::string::npos) t.where = sql.substr(where);
    // A read of one table alone: its rows are those its condition selects.
    if (t.kind == StatementTarget::Kind::Read && t.readTables.size() == 1) t.table = t.readTables.front();
    return t;
}

// An empty condition selects every row. The condition is put into the query as text, so its
// parameters still have to be filled by `bind` before the first step.
std::vector<long long> MatchingRows(sqlite3* db, const std::string& table, const std::string& where,
                                    const ParameterBinder& bind) {
    std::vector<long long> rows;
    auto s = Prepare(db, "SELECT rowid FROM " + table + (where.empty() ? "" : " WHERE " + where));
    if (!s) return rows;
    bind(s.get());
    while (sqlite3_step(s.get()) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(s.get(), 0));
    return rows;
}

// SQLite keeps the bare pointer, so this object must stay at its address for as long as the hook
// is set. A connection has one such hook: attaching again replaces the earlier one.
void UndoLog::Attach(sqlite3* db) { sqlite3_preupdate_hook(db, &UndoLog::Changed, this); }

void UndoLog::Changed(void* self, sqlite3* db, int op, const char* database, const char* table, long long oldRowid,
                      long long newRowid) {
    auto& log = *static_cast<UndoLog*>(self);
    // Undo's own deletes and inserts also come through this hook; without the undoing_ test they
    // would be added to entries_ while Undo walks it.
    if (!log.recording_ || log.undoing_ || std::string(database) != "main") return;
    if (op == SQLITE_DELETE || op == SQLITE_UPDATE) {
        Entry e;
        e.table = table;
        e.rowid = oldRowid;
        for (int c = 0; c < sqlite3_preupdate_count(db); ++c) {
            sqlite3_value* v = nullptr;
            sqlite3_preupdate_old(db, c, &v);
            // The value SQLite hands out is good only during this callback, so the entry holds a
            // duplicate, which Forget frees.
            e.values.push_back(sqlite3_value_dup(v));
        }
        log.entries_.push_back(std::move(e));
    }
    // A new row, or an update that moved the row to another rowid: the rollback removes it.
    if (op == SQLITE_INSERT || (op == SQLITE_UPDATE && newRowid != oldRowid)) {
        // Moving row 5 to rowid 9 leaves two entries: the old values under 5, then 9 as inserted.
        // Undone backwards, 9 is deleted first and 5 is put back after it.
        Entry e;
        e.table = table;
        e.rowid = newRowid;
        e.inserted = true;
        log.entries_.push_back(std::move(e));
    }
}

// In the order of the changes; a row changed twice appears twice. Table names are upper case, like
// those in SchemaFacts.
std::vector<std::pair<std::string, long long>> UndoLog::ChangedSince(std::size_t mark) const {
    std::vector<std::pair<std::string, long long>> rows;
    for (std::size_t i = mark; i < entries_.size(); ++i) rows.emplace_back(common::ToUpperAscii(entries_[i].table), entries_[i].rowid);
    return rows;
}

void UndoLog::Undo(sqlite3* db, std::size_t mark) {
    undoing_ = true;
    // The declared-type triggers and foreign keys would judge the old rows
    // again; they were valid once. The database's own triggers stay away:
    // what they did is in the log too.
    sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr);
    std::map<std::string, std::string> columnsOf;
    // The order must be newest first. A row inserted and then updated is first set back to its
    // inserted values and then deleted; going forwards, the delete would come first and the row
    // would reappear.
    for (std::size_t i = entries_.size(); i > mark; --i) {
        const Entry& e = entries_[i - 1];
        if (e.inserted) {
            sqlite3_exec(db, ("DELETE FROM \"" + e.table + "\" WHERE rowid=" + std::to_string(e.rowid)).c_str(), nullptr,
                         nullptr, nullptr);
            continue;
        }
        // The column list is built once per table and begins with a comma, because it follows
        // "rowid" in the INSERT.
        std::string& columns = columnsOf[e.table];
        if (columns.empty()) {
            auto info = Prepare(db, "SELECT name FROM pragma_table_info('" + e.table + "')");
            while (info && sqlite3_step(info.get()) == SQLITE_ROW)
                columns += ",\"" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0))) + "\"";
        }
        std::string marks = "?";
        for (std::size_t c = 0; c < e.values.size(); ++c) marks += ",?";
        // An updated row still stands at its rowid, where a plain INSERT would fail; OR REPLACE
        // puts the old values in its place.
        auto s = Prepare(db, "INSERT OR REPLACE INTO \"" + e.table + "\"(rowid" + columns + ") VALUES(" + marks + ")");
        if (!s) continue;
        sqlite3_bind_int64(s.get(), 1, e.rowid);
        // Parameter 1 is the rowid, so column 0 goes to parameter 2.
        for (std::size_t c = 0; c < e.values.size(); ++c) sqlite3_bind_value(s.get(), static_cast<int>(c + 2), e.values[c]);
        sqlite3_step(s.get());
    }
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    undoing_ = false;
    // Entries below the mark stay, so an undo to an earlier mark can still follow.
    Forget(mark);
}

// Drops entries without touching the database: changes after the mark can then no longer be
// undone. A mark at or past the end does nothing.
void UndoLog::Forget(std::size_t mark) {
    for (std::size_t i = mark; i < entries_.size(); ++i)
        for (auto* v : entries_[i].values) sqlite3_value_free(v);
    if (mark < entries_.size()) entries_.resize(mark);
}

} // namespace tdssim
