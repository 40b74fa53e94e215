/*
 * Serves one client connection that speaks TDS, on top of SQLite database files. Run drives Serve,
 * which takes messages through prelogin and login to batches, RPC calls and transaction requests;
 * batches and sp_executesql meet in Execute, which hands statements one by one to RunStatement.
 * Transactions are kept outside SQLite: undo_ holds what a rollback must reverse, trancount_ the
 * nesting depth, and RowLocks, shared by the sessions on one file, the rows held. An answer
 * gathers in a Writer and leaves through Send, so a cancelled or dropped request can discard it
 * whole.
 */
#include "TdsSession.h"

#include "RowLocks.h"

#include <chrono>
#include <thread>

#include "SqlTranslation.h"
#include "TdsBatch.h"
#include "TdsRequest.h"
#include "SqliteEngine.h"
#include "SqliteProcedures.h"
#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/TextUtil.h"

#include <sqlite3.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <cctype>
#include <optional>
#include <set>

namespace tdssim {

namespace {

// The byte that opens a token in the reply stream. The three DONE kinds differ by where they
// stand: kDoneToken ends a statement of a plain batch, kDoneInProc a statement inside a procedure,
// and kDoneProc the procedure itself.
enum Token : std::uint8_t {
    kReturnStatus = 0x79, kColMetadata = 0x81, kError = 0xAA, kInfo = 0xAB, kReturnValue = 0xAC, kLoginAck = 0xAD,
    kRow = 0xD1, kEnvChange = 0xE3, kDoneToken = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF,
};
// Bits of a DONE token's status, combined with |. A statement refused inside a procedure carries
// kDoneError | kDoneMore, 0x03, because the procedure's own DONEPROC is still to come.
constexpr std::uint16_t kDoneMore = 0x01, kDoneError = 0x02, kDoneCount = 0x10, kDoneAttention = 0x20;
constexpr std::uint16_t kSelectCommand = 0xC1;

// A client's attention (cancel) that arrived while its statement waited.
struct Attention {};

// A directory or a device of that name does not count. UseDatabase asks before it opens the file,
// so a missing database is answered as error 4060 and no file is created.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Semicolons go along with the blanks, at both ends but not inside: " ;SELECT 1; " becomes "SELECT
// 1". A text of nothing but these characters becomes empty, which the npos test catches before
// substr would be given an impossible start.
std::string Trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n;");
    if (a == std::string::npos) return "";
    const auto b = s.find_last_not_of(" \t\r\n;");
    return s.substr(a, b - a + 1);
}

// The text after `marker` in `message` up to the next blank, or nullopt.
std::optional<std::string> After(const std::string& message, const std::string& marker) {
    const auto at = message.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // Without a further blank, find gives npos and npos - from is still a huge count, which substr
    // cuts at the end of the message. "no such table: Guests" therefore gives "Guests".
    const auto from = at + marker.size();
    return message.substr(from, message.find(' ', from) - from);
}

// What SQL Server would answer for what SQLite refused.
std::pair<std::int32_t, std::string> ServerError(const std::string& sqliteMessage) {
    if (auto table = After(sqliteMessage, "no such table: ")) {
        // The view is there for every login; one without VIEW SERVER STATE is refused it.
        if (*table == "sys.dm_exec_connections")
            return {300, "VIEW SERVER STATE permission was denied on object 'server', database 'master'."};
        return {208, "Invalid object name '" + *table + "'."};
    }
    if (auto column = After(sqliteMessage, "no such column: ")) return {207, "Invalid column name '" + *column + "'."};
    const auto syntax = sqliteMessage.find("\": syntax error");
    // The quoted word starts at 6, the length of the prefix up to and including its quote. In near
    // "FORM": syntax error the closing quote stands at 10, so four characters are taken: FORM.
    if (sqliteMessage.rfind("near \"", 0) == 0 && syntax != std::string::npos)
        return {102, "Incorrect syntax near '" + sqliteMessage.substr(6, syntax - 6) + "'."};
    if (sqliteMessage.find("syntax error") != std::string::npos) return {102, "Incorrect syntax: " + sqliteMessage};
    if (auto column = After(sqliteMessage, "tds-sim conversion: "))
        return {245, "Conversion failed when converting a varchar value to data type int (" + *column + ")."};
    if (auto column = After(sqliteMessage, "tds-sim overflow: "))
        return {8115, "Arithmetic overflow error converting expression to data type int (" + *column + ")."};
    if (sqliteMessage.find("tds-sim datetime-range: ") != std::string::npos)
        return {242, "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."};
    if (auto column = After(sqliteMessage, "tds-sim datetime: "))
        return {241, "Conversion failed when converting date and/or time from character string (" + *column + ")."};
    if (auto column = After(sqliteMessage, "tds-sim truncation: ")) {
        // The trigger names the place as table.column, so "tds-sim truncation: Guests.Name" is
        // split at its dot into table Guests and column Name.
        const auto dot = column->find('.');
        return {8152, "String or binary data would be truncated in table '" + column->substr(0, dot) +
                          "', column '" + column->substr(dot + 1) + "'."};
    }
    if (sqliteMessage.find("FOREIGN KEY constraint failed") != std::string::npos)
        return {547, "The statement conflicted with a FOREIGN KEY constraint (" + sqliteMessage + ")."};
    if (auto column = After(sqliteMessage, "NOT NULL constraint failed: ")) {
        const auto dot = column->find('.');
        return {515, "Cannot insert the value NULL into column '" + column->substr(dot + 1) + "', table '" +
                         column->substr(0, dot) + "'; column does not allow nulls. The statement fails."};
    }
    if (sqliteMessage.find("UNIQUE constraint failed") != std::string::npos ||
        sqliteMessage.find("PRIMARY KEY constraint failed") != std::string::npos)
        return {2627, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key (" + sqliteMessage + ")."};
    // What is left of the constraint failures once the three kinds above are gone is reported as a
    // CHECK conflict. Moving this test up would turn a duplicate key into 547 instead of 2627.
    if (sqliteMessage.find("constraint failed") != std::string::npos)
        return {547, "The statement conflicted with a CHECK constraint (" + sqliteMessage + ")."};
    if (sqliteMessage.find("database is locked") != std::string::npos)
        return {1222, "Lock request time out period exceeded."};
    if (sqliteMessage.find("readonly") != std::string::npos || sqliteMessage.find("read-only") != std::string::npos)
        return {3906, "Failed to update database \"lock\" because the database is read-only."};
    return {50000, sqliteMessage};
}

// Letters, digits and underscores, and at least one of them. RunStatement asks this before USE
// turns the name into a file name; a name that fails falls through to the ordinary statement path.
bool IsDatabaseName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The TDS type of a result column: its declared type, else what its values are.
TypeInfo ColumnType(const char* declared, const std::vector<std::vector<Value>>& rows, std::size_t column) {
    TypeInfo t;
    const std::string d = common::ToUpperAscii(declared ? declared : "");
    // A text column describes itself with its declared size, as SQL Server's
    // do (a client sizes what it writes by it). SQLite keeps longer texts
    // than that, and a column that holds one describes itself large enough.
    // CHAR(n) and NCHAR(n): fixed width, padded with blanks as SQL Server sends them.
    const bool fixed = (d.rfind("CHAR(", 0) == 0 || d.rfind("NCHAR(", 0) == 0);
    auto textType = [&](bool national) {
        t.type = national ? (fixed ? kNChar : kNVarChar) : (fixed ? kBigChar : kBigVarChar);
        std::size_t size = 8000;
        if (const auto open = d.find('('); open != std::string::npos) {
            const long declaredSize = std::strtol(d.c_str() + open + 1, nullptr, 10);
            // National texts take two bytes a character, so NVARCHAR(50) describes itself with 100
            // and VARCHAR(50) with 50. A size that is absent, not a number or above 4000 leaves
            // the 8000 set before.
            if (declaredSize > 0 && declaredSize <= 4000) size = static_cast<std::size_t>(declaredSize) * (national ? 2 : 1);
        }
        // The stored text is measured in UTF-8 bytes, which is at least what code page 936 needs,
        // and doubled it is at least what UTF-16 needs. The estimate can be too large but does not
        // cut a value short, up to the limit of 8000 below.
        for (const auto& row : rows)
            if (row[column].kind == Value::Text) size = std::max(size, row[column].text.size() * (national ? 2 : 1));
        t.maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(size, 8000));
        t.collation = kChineseCollation;
    };
    // One value outside 32 bits makes the whole column eight bytes wide, since the width is given
    // once for the column. 2147483647 keeps it at four, 2147483648 does not.
    bool wide = false;
    for (const auto& row : rows)
        if (row[column].kind == Value::Integer && (row[column].integer > 0x7FFFFFFF || row[column].integer < -0x80000000LL))
            wide = true;
    // The order of these tests matters where one name contains another: NVARCHAR also contains
    // CHAR, so the national test has to stand before the plain one. DATE is compared whole, while
    // SMALLDATETIME and DATETIME2 are caught by the search for DATETIME.
    if (d.find("DATETIME") != std::string::npos || d == "DATE") {
        t.type = kDateTimeN;
        t.maxLength = 8;
    } else if (d.find("INT") != std::string::npos) {
        t.type = kIntN;
        t.maxLength = wide ? 8 : 4;
    } else if (d.find("NCHAR") != std::string::npos || d.find("NVARCHAR") != std::string::npos) {
        textType(true);
    } else if (d.find("CHAR") != std::string::npos || d.find("TEXT") != std::string::npos) {
        textType(false);
    } else if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
               d.find("DOUB") != std::string::npos) {
        t.type = kFloatN;
        t.maxLength = 8;
    } else {
        // An expression: integers are int (count(*), say, as SQL Server types
        // it) or bigint when one does not fit, date-time texts datetime,
        // anything else text.
        bool allIntegers = true, allNumbers = true, allTimes = !rows.empty();
        for (const auto& row : rows) {
            const Value& v = row[column];
            if (v.kind == Value::Text || v.kind == Value::Time) allIntegers = allNumbers = false;
            if (v.kind == Value::Real) allIntegers = false;
            if (v.kind != Value::Text || v.text.size() < 19 || !common::ParseIsoDateTime(v.text)) allTimes = false;
        }
        if (allTimes) {
            t.type = kDateTimeN;
            t.maxLength = 8;
        } else if (allIntegers) {
            t.type = kIntN;
            t.maxLength = wide ? 8 : 4;
        } else if (allNumbers) {
            t.type = kFloatN;
            t.maxLength = 8;
        } else {
            textType(false);
        }
    }
    return t;
}

// Reads one column of the current row by the storage class SQLite reports for that value, not by
// the column's declared type; two rows of one column may differ in kind, and ColumnType reconciles
// them afterwards. The text is taken over at once because SQLite's pointer does not outlive the
// next step.
Value ColumnValue(sqlite3_stmt* stmt, int i) {
    Value v;
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL: return v;
    case SQLITE_INTEGER:
        v.kind = Value::Integer;
        v.integer = sqlite3_column_int64(stmt, i);
        return v;
    case SQLITE_FLOAT:
        v.kind = Value::Real;
        v.real = sqlite3_column_double(stmt, i);
        return v;
    default:
        v.kind = Value::Text;
        v.text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return v;
    }
}

// Binds one value at a parameter index that counts from 1, as sqlite3_bind_parameter_index returns
// it. SQLITE_TRANSIENT makes SQLite copy the text, which the Time case needs because its string is
// a local one that is gone before the statement is stepped.
void Bind(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.kind) {
    case Value::Null: sqlite3_bind_null(stmt, index); break;
    case Value::Integer: sqlite3_bind_int64(stmt, index, v.integer); break;
    case Value::Real: sqlite3_bind_double(stmt, index, v.real); break;
    case Value::Time: {
        // SQL Server's DATETIME keeps 1/300 s: the milliseconds go in rounded
        // to that (.999 to the next second), and a whole second stays
        // "yyyy-mm-dd hh:nn:ss".
        std::string text = v.text.substr(0, 19);
        const long ms = v.text.size() > 20 && v.text[19] == '.' ? std::strtol(v.text.c_str() + 20, nullptr, 10) : 0;
        // Milliseconds are turned into ticks of 1/300 s and back. 998 gives 299.4, so 299 ticks,
        // and 299 / 0.3 is 996.67, so 997. 999 gives 299.7, so 300 ticks and 1000 ms, which the
        // next test carries over.
        long rounded = std::lround(std::lround(ms * 0.3) / 0.3);
        if (rounded >= 1000) {
            // The parsed time counts in days, so 1.0 / 86400 is one second. Going through it lets
            // the carry run on into minutes, hours and the date: 23:59:59.999 becomes midnight of
            // the next day.
            if (const auto t = common::ParseIsoDateTime(text)) text = common::FormatIsoSeconds(*t + 1.0 / 86400);
            rounded = 0;
        }
        if (rounded > 0) {
            char fraction[24];
            std::snprintf(fraction, sizeof fraction, ".%03ld", rounded);
            text += fraction;
        }
        sqlite3_bind_text(stmt, index, text.c_str(), -1, SQLITE_TRANSIENT);
        break;
    }
    case Value::Text: sqlite3_bind_text(stmt, index, v.text.c_str(), -1, SQLITE_TRANSIENT); break;
    }
}

} // namespace

// The order matters: the undo log works on db_, so the rollback has to come before the close. A
// session that ended before its login has a null db_; EndTransaction then skips the undo, and
// closing null does nothing.
TdsSession::~TdsSession() {
    // A connection that goes takes its open transaction with it.
    EndTransaction(false);
    sqlite3_close(db_);
}

// Rolls back and writes the error, but not the DONE that must follow it. The callers add that, as
// they know whether the statement stands in a batch, in a procedure or is the procedure itself.
void TdsSession::ChosenAsDeadlockVictim(Writer& out) {
    // The victim's transaction is rolled back by the server, as SQL Server does.
    EndTransaction(false);
    Error(out, 1205, 13,
          "Transaction (Process ID " + std::to_string(spid_) +
              ") was deadlocked on lock resources with another process and has been chosen as the deadlock victim. "
              "Rerun the transaction.");
}

// Ends the transaction whatever its depth. No BEGIN is sent to SQLite, so changes are in the file
// as soon as their statement has run: a commit merely forgets the undo log, a rollback plays it
// back. The locks go last, for a waiting session let in before the undo would read rows that are
// about to change back. Calling it without an open transaction is fine.
void TdsSession::EndTransaction(bool commit) {
    if (db_ && !commit) undo_.Undo(db_);
    undo_.Clear();
    trancount_ = 0;
    if (!databasePath_.empty()) RowLocks::Of(databasePath_).ReleaseAll(spid_);
}

// Gets the locks a statement needs before it runs. True means go ahead, with `changing` held
// unless the target is of kind Other; the caller keeps it until the statement has run. False means
// the error and its DONE are already in `out`. An attention during a wait leaves as an Attention
// exception.
bool TdsSession::TakeRowLocks(const StatementTarget& target, const ParameterBinder& bind,
                              std::unique_lock<std::timed_mutex>& changing, Writer& out, std::uint8_t doneToken) {
    if (!db_ || databasePath_.empty() || target.kind == StatementTarget::Kind::Other) return true;
    RowLocks& locks = RowLocks::Of(databasePath_);
    // Turns a failed wait into the client's answer and returns false, so that callers can write
    // return refused(...). It uses the member Done, which does not add the more flag by itself;
    // inside a procedure the flag has to be put in here.
    auto refused = [&](RowLocks::Outcome outcome) {
        if (outcome == RowLocks::Outcome::Cancelled) throw Attention{};
        if (outcome == RowLocks::Outcome::Deadlock) {
            ChosenAsDeadlockVictim(out);
        } else {
            Error(out, 1222, 16, "Lock request time out period exceeded.");
        }
        Done(out, doneToken, static_cast<std::uint16_t>(kDoneError | (doneToken == kDoneInProc ? kDoneMore : 0)), 0, 0);
        return false;
    };
    // READ COMMITTED: what it reads may not be another session's uncommitted
    // change. A read of one table found by an index seek waits for the rows
    // it selects; a scan, or a read of several tables, for every changed row
    // of the tables it names. The last look and the read itself happen under
    // `changing`, so no change slips in between.
    const bool changes = target.kind == StatementTarget::Kind::Update || target.kind == StatementTarget::Kind::Delete;
    const RowLocks::Cancelled cancelled = [this] { return AttentionArrived(); };
    // Waits for other sessions' changes in the tables the statement reads and returns the first
    // outcome that is not Granted. It is called in two ways: with the session's timeout to wait in
    // earnest, and with 0 to ask, under `changing`, whether there is still nothing to wait for.
    auto waitForReads = [&](int timeoutMs) {
        for (const std::string& table : target.readTables) {
            if (changes && table == target.table) {
                // Its rows are locked below; a subquery over the table reads the others, and waits for them.
                if (!target.readsItsTable) continue;
                const auto outcome = locks.WaitFor(spid_, table, {}, true, timeoutMs, cancelled);
                if (outcome != RowLocks::Outcome::Granted) return outcome;
                continue;
            }
            // An insert does not wait for the changed rows of the table it inserts into; the other
            // tables it reads, as in INSERT ... SELECT, are waited for.
            if (target.kind == StatementTarget::Kind::Insert && table == target.table) continue;
            const bool seek = target.kind == StatementTarget::Kind::Read && table == target.table &&
                              SeeksByIndex(schema_, table, target.where);
            // For a seek the rows are looked up and named one by one; for a scan the list stays
            // empty and the fourth argument asks for the whole table instead. The lookup is
            // repeated on each call, as other sessions may have changed what matches.
            const auto rows = seek ? MatchingRows(db_, table, target.where, bind) : std::vector<long long>{};
            const auto outcome = locks.WaitFor(spid_, table, rows, !seek, timeoutMs, cancelled);
            if (outcome != RowLocks::Outcome::Granted) return outcome;
        }
        // A change that scans its table meets every row of it another session changed.
        if (changes && !SeeksByIndex(schema_, target.table, target.where))
            return locks.WaitFor(spid_, target.table, {}, true, timeoutMs, cancelled);
        return RowLocks::Outcome::Granted;
    };
    // Takes the mutex that keeps changes out between the last look and the statement. A negative
    // timeout waits without end, as LOCK_TIMEOUT -1 does; otherwise the same number of
    // milliseconds applies here as for a row. The lock lands in the caller's variable and so
    // outlives this function.
    auto takeChanging = [&] {
        changing = std::unique_lock<std::timed_mutex>(locks.Changes(), std::defer_lock);
        if (lockTimeoutMs_ < 0) changing.lock();
        else if (!changing.try_lock_for(std::chrono::milliseconds(lockTimeoutMs_))) return false;
        return true;
    };
    // Wait first without the mutex, then take it and look again with timeout 0. Waiting while
    // holding it would stop the other sessions' statements, which need it too. Looking just once,
    // before taking it, would miss a row changed in between; such a row sends the loop round
    // again.
    while (true) {
        const auto outcome = waitForReads(lockTimeoutMs_);
        if (outcome != RowLocks::Outcome::Granted) return refused(outcome);
        if (!takeChanging()) return refused(RowLocks::Outcome::TimedOut);
        if (waitForReads(0) == RowLocks::Outcome::Granted) break;
        changing.unlock(); // another session changed a row meanwhile: wait for it
    }
    // A read or an insert is ready at this point and returns with the mutex held. An update or
    // delete still has to lock the rows it is about to change.
    if (!changes) return true;
    // The mutex is given up while row locks are waited for, so the set of matching rows can shift
    // meanwhile and is read again afterwards. Say rows 3 and 7 were locked and 9 has come to
    // match: the loop runs once more and locks 9 as well. The loop ends when the rows that match
    // now were all in the list just locked; a row that no longer matches does no harm.
    while (true) {
        const auto rows = MatchingRows(db_, target.table, target.where, bind);
        changing.unlock();
        auto outcome = locks.Lock(spid_, target.table, rows, lockTimeoutMs_, cancelled);
        // The reads are waited for again after the locks were granted, since another session may
        // have changed a row of a table read in the meantime.
        if (outcome == RowLocks::Outcome::Granted) outcome = waitForReads(lockTimeoutMs_);
        if (outcome != RowLocks::Outcome::Granted) return refused(outcome);
        if (!takeChanging()) return refused(RowLocks::Outcome::TimedOut);
        // Rows that came to match, or were changed elsewhere meanwhile, are waited for before the change.
        const auto now = MatchingRows(db_, target.table, target.where, bind);
        bool allHeld = waitForReads(0) == RowLocks::Outcome::Granted;
        for (long long row : now) allHeld = allHeld && std::find(rows.begin(), rows.end(), row) != rows.end();
        if (allHeld) return true;
    }
}

namespace {
// A fault that ends the connection without an answer.
struct ConnectionDropped {};
// SQL Server numbers user sessions from 51.
std::atomic<int> g_nextSpid{51};
} // namespace

// The counter is atomic, so sessions created on different threads get different numbers; the first
// gets 51. The number identifies the session in RowLocks, which is why two live sessions must not
// share one.
TdsSession::TdsSession(int fd, const ServerSettings& settings)
    : socket_(fd), settings_(settings), spid_(g_nextSpid++) {}

// Replaces the @@ names by their values in the text itself, before the translation to SQLite,
// which has no such variables. The values are SQL source: strings bring their own quotes. With one
// transaction open, "SELECT @@TRANCOUNT" becomes "SELECT 1", while '@@TRANCOUNT' inside quotes
// stays as it is.
std::string TdsSession::WithSessionValues(const std::string& statement) const {
    const std::pair<const char*, std::string> values[] = {
        {"@@TRANCOUNT", std::to_string(trancount_)},
        {"@@SPID", std::to_string(spid_)},
        {"@@VERSION", "'Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) (tds-sim)'"},
        // What drivers ask at their login (jTDS: @@MAX_PRECISION).
        {"@@MAX_PRECISION", "38"},
        {"@@LANGUAGE", "'us_english'"},
        {"@@SERVERNAME", "'TDS-SIM'"},
        {"@@TEXTSIZE", "2147483647"},
        {"@@ERROR", std::to_string(lastError_)},
    };
    std::string out;
    for (std::size_t i = 0; i < statement.size();) {
        if (statement[i] == '\'') { // a string literal passes unchanged
            // A doubled quote inside a literal needs no special case: 'it''s' is passed on as two
            // literals that touch. An unclosed literal is copied up to the end of the statement.
            const std::size_t close = statement.find('\'', i + 1);
            const std::size_t stop = close == std::string::npos ? statement.size() : close + 1;
            out.append(statement, i, stop - i);
            i = stop;
            continue;
        }
        bool replaced = false;
        for (const auto& [name, value] : values) {
            const std::size_t n = std::char_traits<char>::length(name);
            // The name must end where the match ends, so @@SPIDS is not taken for @@SPID followed
            // by an S. The comparison ignores case.
            if (common::EqualsNoCase(statement.substr(i, n), name) &&
                (i + n == statement.size() || !(std::isalnum(static_cast<unsigned char>(statement[i + n])) ||
                                                statement[i + n] == '_'))) {
                out += value;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += statement[i++];
    }
    return out;
}

// Asks the configured faults whether one is due for this statement. True means carry on, be it
// after a delay or with the connection marked to end later. False means that the error and its
// DONE are already written and the statement must not run. A drop leaves as an exception that Run
// catches.
bool TdsSession::SurvivesFault(const std::string& statement, Writer& out, std::uint8_t doneToken) {
    if (!settings_.faults) return true;
    const auto fault = settings_.faults->Take(statement);
    if (!fault) return true;
    switch (fault->kind) {
    case Fault::Kind::Stall:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->argument));
        return true;
    case Fault::Kind::Drop:
        throw ConnectionDropped{};
    case Fault::Kind::DropAfter:
        // Carried out (a COMMIT commits), and the connection ends in place of its answer.
        dropInsteadOfAnswer_ = true;
        return true;
    case Fault::Kind::Error:
        break;
    }
    // Two of the numbers are answered as the real events would be. 1205 also rolls the transaction
    // back and frees its locks, whereas 1222 and other numbers leave the transaction open.
    if (fault->argument == 1205) {
        ChosenAsDeadlockVictim(out);
    } else if (fault->argument == 1222) {
        Error(out, 1222, 16, "Lock request time out period exceeded.");
    } else {
        Error(out, fault->argument, 16, "tds-sim: error " + std::to_string(fault->argument) + " injected");
    }
    // Inside a procedure its DONEPROC follows.
    Done(out, doneToken, static_cast<std::uint16_t>(kDoneError | (doneToken == kDoneInProc ? kDoneMore : 0)), 0, 0);
    return false;
}

// A dropped connection is an expected end and stops here. Other exceptions, such as a
// ProtocolError from the parsers or from Serve, go on to the caller.
void TdsSession::Run() {
    try {
        Serve();
    } catch (const ConnectionDropped&) {
        // The socket closes with the session; an open transaction goes with the database connection.
    }
}

// Handles one message at a time until the client closes or a reply during the login phase ends the
// session. Before the login, PRELOGIN and LOGIN7 are accepted and another type is a protocol
// error; after it, those two types fall through to the answer for packets not understood. An
// attention that arrives here found nothing running and is simply confirmed.
void TdsSession::Serve() {
    bool loggedIn = false;
    while (auto message = ReadMessage(*channel_)) {
        if (message->type == kPrelogin && !loggedIn) {
            if (!Prelogin(*message)) return;
        } else if (message->type == kLogin7 && !loggedIn) {
            // The LOGIN7 message has just been read through TLS. When the login alone is
            // encrypted, the channel goes back to the bare socket now, before Login writes,
            // because the client expects the answer in the clear.
            if (tlsForLoginOnly_) channel_ = &socket_;
            if (!Login(*message)) return;
            loggedIn = true;
        } else if (!loggedIn) {
            throw ProtocolError("a request before the login");
        } else if (message->type == kSqlBatch) {
            Batch(*message);
        } else if (message->type == kRpc) {
            Rpc(*message);
        } else if (message->type == kTransactionManager) {
            TransactionManager(*message);
        } else if (message->type == kAttention) {
            Writer out;
            Done(out, kDoneToken, kDoneAttention, 0, 0);
            Send(out);
        } else {
            Writer out;
            Error(out, 50000, 16, "tds-sim does not understand packets of type " + std::to_string(message->type));
            Done(out, kDoneToken, kDoneError, 0, 0);
            Send(out);
        }
    }
}

// The one way out for replies, so the drop in place of an answer is decided here. It writes to
// channel_, which is the socket or TLS according to what Prelogin and Serve have set. False ends
// the session during prelogin and login.
bool TdsSession::Send(const Writer& out) {
    if (dropInsteadOfAnswer_) throw ConnectionDropped{};
    return SendMessage(*channel_, kReply, out.Data());
}

// Negotiates encryption, answers, and does the TLS handshake when one was agreed. The answer
// itself leaves over the bare socket; channel_ changes over once the handshake has succeeded.
// False tells Serve to end the session.
bool TdsSession::Prelogin(const Message& m) {
    // SQL Server's answer to what the client says of encryption: with a
    // certificate, everything when either side requires it or the client
    // asks for it, the login alone when the client merely can (ENCRYPT_OFF).
    const EncryptOption client = ParsePreloginEncryption(m.data);
    EncryptOption answer = EncryptOption::NotSupported;
    // With the server at On, a client that says Off gets Off, meaning TLS for the login, a client
    // that says On or Required gets On, and one that cannot encrypt gets NotSupported. A server at
    // Required answers Required to them all, and the one that cannot is sent away below.
    if (settings_.encryption == ServerEncryption::Required) answer = EncryptOption::Required;
    else if (settings_.encryption == ServerEncryption::On && client != EncryptOption::NotSupported)
        answer = client == EncryptOption::Off ? EncryptOption::Off : EncryptOption::On;
    const bool tls = answer != EncryptOption::NotSupported && client != EncryptOption::NotSupported;

    // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS (off).
    Writer out;
    // The list has five entries of five bytes and a terminator, so the data starts at 26. Version
    // takes 6 bytes, and the others follow at 32, 33, 34 and 38. Adding an option moves the start
    // by five and the offsets behind it with it.
    const std::uint16_t first = 5 * 5 + 1;
    out.U8(0x00).U16BE(first).U16BE(6);
    out.U8(0x01).U16BE(first + 6).U16BE(1);
    out.U8(0x02).U16BE(first + 7).U16BE(1);
    out.U8(0x03).U16BE(first + 8).U16BE(4);
    out.U8(0x04).U16BE(first + 12).U16BE(1);
    out.U8(0xFF);
    out.U8(16).U8(0).U16BE(1000).U16(0); // 16.0.1000
    out.U8(static_cast<std::uint8_t>(answer));
    out.U8(0x00);
    out.U32(0);
    out.U8(0x00);
    if (!Send(out)) return false;
    // The client gets its answer first, so that it learns that encryption is required, and is
    // dropped after that.
    if (answer == EncryptOption::Required && !tls) {
        std::printf("tds-sim: a client that cannot encrypt was turned away\n");
        std::fflush(stdout);
        return false;
    }
    if (!tls) return true;
    // The credentials are dereferenced here, so settings with encryption On or Required must bring
    // them.
    tls_ = std::make_unique<TlsChannel>(*settings_.credentials, socket_);
    if (!tls_->Handshake()) {
        std::printf("tds-sim: %s\n", tls_->Error().c_str());
        std::fflush(stdout);
        return false;
    }
    channel_ = tls_.get();
    tlsForLoginOnly_ = answer == EncryptOption::Off;
    return true;
}

std::string TdsSession::Encryption() const {
    if (!tls_) return "in the clear";
    return tls_->Version() + (tlsForLoginOnly_ ? ", the login only" : ", everything encrypted");
}

// Checks the login, opens the database and answers with the tokens a client expects after it. The
// user name is compared without case, the password exactly. On failure the reply holds the error,
// and false makes Serve close the connection; a database that cannot be opened gives 4060 followed
// by 18456.
bool TdsSession::Login(const Message& m) {
    const Login7 login = ParseLogin7(m.data);
    const std::string& user = login.user;
    const std::string database = login.database.empty() ? std::string("master") : login.database;

    std::printf("tds-sim: login of %s, %s\n", user.c_str(), Encryption().c_str());
    std::fflush(stdout);
    Writer out;
    if (!common::EqualsNoCase(user, settings_.login) || login.password != settings_.password) {
        Error(out, 18456, 14, "Login failed for user '" + user + "'.");
        Done(out, kDoneToken, kDoneError, 0, 0);
        Send(out);
        return false;
    }
    if (!UseDatabase(database, out)) {
        Error(out, 18456, 14, "Login failed for user '" + user + "'.");
        Done(out, kDoneToken, kDoneError, 0, 0);
        Send(out);
        return false;
    }
    // The collation of the server: Chinese, so varchar texts travel in code page 936.
    out.U8(kEnvChange);
    // The pattern for tokens with a length: remember the position, write a 16-bit zero, write the
    // content, then patch the length in. The position must be taken after the token byte and
    // before the placeholder, as PatchLength16 fills in the field at that place.
    std::size_t at = out.Size();
    // A change of type 7 carries the new collation as five bytes and the old one as an empty
    // value.
    out.U16(0).U8(7).U8(5).Bytes(kChineseCollation).U8(0);
    out.PatchLength16(at);
    out.U8(kEnvChange);
    at = out.Size();
    out.U16(0).U8(4).BVarchar("4096").BVarchar("4096");
    out.PatchLength16(at);
    out.U8(kLoginAck);
    at = out.Size();
    // The version both speak: the client's when it is older than 7.4.
    const std::uint32_t version = login.tdsVersion >= 0x71000000 && login.tdsVersion < 0x74000004 ? login.tdsVersion
                                                                                                   : 0x74000004;
    // From here on tds71_ decides the layouts that differ: requests come without ALL_HEADERS, row
    // counts have 32 bits and user types 16. A client that announces 0x71000001 sets it. One that
    // announces 0x74000004 or more, or less than 0x71000000, is answered with 0x74000004, which
    // does not.
    tds71_ = version < 0x72000000;
    // The version goes out with its high byte first, byte by byte. The last two numbers of the
    // server's version, 3 and 232, are 3 * 256 + 232 = 1000, the same build that Prelogin
    // announces.
    out.U16(0).U8(1).U8(static_cast<std::uint8_t>(version >> 24)).U8(static_cast<std::uint8_t>(version >> 16))
        .U8(static_cast<std::uint8_t>(version >> 8)).U8(static_cast<std::uint8_t>(version))
        .BVarchar("Microsoft SQL Server").U8(16).U8(0).U8(3).U8(232);
    out.PatchLength16(at);
    Done(out, kDoneToken, 0, 0, 0);
    return Send(out);
}

namespace {

// The code page of a collation, as SQL Server's COLLATIONPROPERTY names it;
// 0 for one tds-sim does not know.
int CodePageOfCollation(const std::string& collation) {
    const std::string name = common::ToUpperAscii(collation);
    if (name.find("_UTF8") != std::string::npos) return 65001;
    if (name.rfind("CHINESE_PRC", 0) == 0) return 936;
    if (name.rfind("LATIN1_GENERAL", 0) == 0 || name.rfind("SQL_LATIN1_GENERAL", 0) == 0) return 1252;
    return 0;
}

// A column's collation: its own (COLLATE in its declaration), else the database's.
std::string CollationOf(sqlite3* db, const std::string& table, const std::string& column) {
    const char* type = nullptr;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.c_str(), &type, &collation, nullptr, nullptr,
                                      nullptr) != SQLITE_OK ||
        !collation || common::EqualsNoCase(collation, "BINARY"))
        return "Chinese_PRC_CI_AS";
    return collation;
}

// A number other than 65001 and 1252 gets code page 936, the server's. The objects are static, so
// the reference stays valid and the tables are set up once for all sessions.
const common::CodePage& CodePageNumbered(int number) {
    static const common::CodePage chinese("CP936"), utf8("UTF-8"), latin("CP1252");
    return number == 65001 ? utf8 : number == 1252 ? latin : chinese;
}

// tds_size(text, code page): the bytes a text takes in the column's code page.
void TextSizeInCodePage(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!text) return sqlite3_result_null(context);
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(
                                      CodePageNumbered(sqlite3_value_int(values[1])).FromUtf8(text).size()));
}

} // namespace

namespace {

// A character as Chinese_PRC_CI_AS compares it: letters without case, the
// full-width forms of ASCII as the ASCII ones.
char32_t Folded(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    return c;
}

// Builds the form in which two texts are compared. The length is passed along because SQLite hands
// a collation its texts without a terminating zero. The blanks are stripped before the folding, so
// "abc  " and "ABC" give the same result, whereas blanks at the start still count.
std::u32string ComparedForm(const void* text, int bytes) {
    static const common::CodePage utf8("UTF-8");
    std::u32string out =
        utf8.ToUnicode(std::string_view(static_cast<const char*>(text), static_cast<std::size_t>(bytes)));
    // Trailing blanks do not count in a comparison, as in every SQL Server collation.
    while (!out.empty() && out.back() == U' ') out.pop_back();
    for (char32_t& c : out) c = Folded(c);
    return out;
}

// The callback registered for the connection's collations; it returns less, equal or greater as
// SQLite expects. Equality here is also what a unique index and a GROUP BY on such a column go by,
// so "Ann" and "ANN " count as duplicates.
int CompareAsTheServer(void*, int aBytes, const void* a, int bBytes, const void* b) {
    const std::u32string x = ComparedForm(a, aBytes), y = ComparedForm(b, bBytes);
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

namespace {

const common::CodePage& ServerCodePage() {
    static const common::CodePage codePage("CP936");
    return codePage;
}

// NULL becomes an empty string. Functions for which NULL means something of its own test the
// value's type before they call this.
std::string TextOf(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? text : "";
}

// CONVERT(type, value[, style]) as SQL Server converts: a date and time from
// its text (styles 120 and 121, or none), a date and time to text in those
// styles, a number from text, a text cut to its size.
void Convert(sqlite3_context* c, int argc, sqlite3_value** argv) {
    const std::string type = TextOf(argv[0]);
    const long size = sqlite3_value_int(argv[1]);
    sqlite3_value* value = argv[2];
    const int style = argc > 3 ? sqlite3_value_int(argv[3]) : 0;
    if (sqlite3_value_type(value) == SQLITE_NULL) return sqlite3_result_null(c);
    if (type == "DATETIME" || type == "SMALLDATETIME" || type == "DATE" || type == "DATETIME2") {
        const std::string text = TextOf(value);
        int year = 0, month = 0, day = 0;
        const auto parsed = common::ParseIsoDateTime(text);
        // Both tests must pass: the scan supplies the year for the range check below, the parser
        // judges the date as a whole. 2024-02 fails the scan since it gives two numbers of three.
        if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3 || !parsed) {
            const std::string message = "tds-sim datetime: " + text;
            return sqlite3_result_error(c, message.c_str(), -1);
        }
        // DATETIME begins with the year 1753, while DATE and DATETIME2 reach further back. The
        // same text 1700-01-01 is therefore refused for the one and accepted for the others.
        if (year < 1753 && type != "DATE" && type != "DATETIME2")
            return sqlite3_result_error(c, "tds-sim datetime-range: value", -1);
        const std::string whole = common::FormatIsoSeconds(*parsed);
        const auto dot = text.find('.');
        // DATE keeps the ten characters of the date. The other types keep the point and up to
        // three digits, so a text ending in .1234567 comes out ending in .123.
        const std::string out = type == "DATE" ? whole.substr(0, 10)
                                : dot != std::string::npos ? whole + text.substr(dot, 4)
                                                           : whole;
        return sqlite3_result_text(c, out.c_str(), -1, SQLITE_TRANSIENT);
    }
    if (type == "INT" || type == "BIGINT" || type == "SMALLINT" || type == "TINYINT") {
        // An integer is passed on as it is and a float loses its fraction, so 3.9 becomes 3. Text
        // has to be a whole number from end to end once its blanks are off.
        if (sqlite3_value_type(value) == SQLITE_INTEGER) return sqlite3_result_int64(c, sqlite3_value_int64(value));
        if (sqlite3_value_type(value) == SQLITE_FLOAT) return sqlite3_result_int64(c, static_cast<sqlite3_int64>(sqlite3_value_double(value)));
        const std::string text = Trimmed(TextOf(value));
        char* end = nullptr;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        // strtoll stops at the first character it cannot use, and `end` points there. "12" leaves
        // it at the terminating zero and passes; "12a" and "1.5" do not, and neither does an empty
        // text.
        if (text.empty() || *end) {
            const std::string message = "tds-sim conversion: " + text;
            return sqlite3_result_error(c, message.c_str(), -1);
        }
        return sqlite3_result_int64(c, n);
    }
    if (type.find("CHAR") != std::string::npos) {
        std::string text = TextOf(value);
        // A text of fewer than 19 characters cannot hold date and time down to the second and is
        // not tried as one. Numbers are left out too, so the style affects only texts that are a
        // full date and time.
        const auto parsed = sqlite3_value_type(value) == SQLITE_TEXT && text.size() >= 19 ? common::ParseIsoDateTime(text)
                                                                                          : std::nullopt;
        if (parsed && (style == 120 || style == 121)) {
            // 120: yyyy-mm-dd hh:mi:ss; 121: with the milliseconds.
            std::string ms = ".000";
            const auto dot = text.find('.');
            // Padding before cutting gives exactly three digits: ".5" becomes ".5000" and then
            // ".500", and ".1234" becomes ".123".
            if (dot != std::string::npos) ms = (text.substr(dot) + "000").substr(0, 4);
            text = common::FormatIsoSeconds(*parsed) + (style == 121 ? ms : "");
        }
        // Without a size the limit is 30, as for CONVERT(varchar, ...) in SQL Server. The text
        // goes through code page 936 and back before it is cut, and the cut counts characters and
        // not bytes, so it does not split one.
        const std::size_t limit = size > 0 ? static_cast<std::size_t>(size) : 30;
        const std::u32string chars = ServerCodePage().ToUnicode(ServerCodePage().FromUtf8(text));
        std::u32string cut = chars.substr(0, std::min(chars.size(), limit));
        // The fixed types are told by how the name starts, since VARCHAR contains CHAR as well.
        // CHAR with size 5 makes "ab" into "ab" and three blanks, VARCHAR leaves it at two
        // characters.
        if (type.rfind("CHAR", 0) == 0 || type.rfind("NCHAR", 0) == 0)
            while (cut.size() < limit) cut += U' ';
        const std::string out = common::EncodeUtf8(cut);
        return sqlite3_result_text(c, out.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_result_value(c, value);
}

// LEN: the characters without trailing blanks.
void Len(sqlite3_context* c, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(c);
    std::u32string chars = ServerCodePage().ToUnicode(ServerCodePage().FromUtf8(TextOf(argv[0])));
    while (!chars.empty() && chars.back() == U' ') chars.pop_back();
    sqlite3_result_int64(c, static_cast<sqlite3_int64>(chars.size()));
}

// DATALENGTH: the bytes the value takes (a text in code page 936, blanks included).
void DataLength(sqlite3_context* c, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(c);
    case SQLITE_INTEGER: {
        const auto n = sqlite3_value_int64(argv[0]);
        return sqlite3_result_int(c, n > 0x7FFFFFFF || n < -0x80000000LL ? 8 : 4);
    }
    case SQLITE_FLOAT: return sqlite3_result_int(c, 8);
    default:
        return sqlite3_result_int64(c, static_cast<sqlite3_int64>(ServerCodePage().FromUtf8(TextOf(argv[0])).size()));
    }
}

// A text as a varchar column keeps it: what its code page cannot hold becomes "?".
void InServerCodePage(sqlite3_context* c, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_value(c, argv[0]);
    const auto& codePage = CodePageNumbered(sqlite3_value_int(argv[1]));
    const std::string out = codePage.ToUtf8(codePage.FromUtf8(TextOf(argv[0])));
    sqlite3_result_text(c, out.c_str(), -1, SQLITE_TRANSIENT);
}

} // namespace

// Gives the session a table with one row about itself, reached by the name under which SQL Server
// has its view. When the settings withhold the permission, the table is not made, and SQLite's "no
// such table" becomes error 300 in ServerError. With TLS for the login alone the row says FALSE,
// as what follows the login is not encrypted.
void TdsSession::DescribeConnection(sqlite3* db) const {
    if (!settings_.viewServerState) return;
    const bool encrypted = tls_ && !tlsForLoginOnly_;
    const std::string spid = std::to_string(spid_);
    const std::string sql =
        "ATTACH DATABASE ':memory:' AS sys; CREATE TABLE sys.dm_exec_connections (session_id INTEGER, "
        "most_recent_session_id INTEGER, net_transport TEXT, protocol_type TEXT, encrypt_option TEXT, "
        "auth_scheme TEXT, client_net_address TEXT); INSERT INTO sys.dm_exec_connections VALUES (" +
        spid + ", " + spid + ", 'TCP', 'TSQL', '" + (encrypted ? "TRUE" : "FALSE") + "', 'SQL', '127.0.0.1')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Fills the table from SQLite's own description of the tables. The INSERT calls DB_NAME(), so the
// functions have to be registered on this connection beforehand. It is a snapshot taken when the
// database is opened.
void TdsSession::DescribeColumns(sqlite3* db) {
    // INFORMATION_SCHEMA.COLUMNS, as SQL Server describes a database's
    // columns: a table of this connection's own, in memory.
    sqlite3_exec(db,
                 "ATTACH DATABASE ':memory:' AS INFORMATION_SCHEMA; CREATE TABLE INFORMATION_SCHEMA.COLUMNS "
                 "(TABLE_CATALOG TEXT, TABLE_SCHEMA TEXT, TABLE_NAME TEXT, COLUMN_NAME TEXT, ORDINAL_POSITION INTEGER, "
                 "DATA_TYPE TEXT, CHARACTER_MAXIMUM_LENGTH INTEGER, COLLATION_NAME TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* columns = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "SELECT m.name, p.name, p.type, p.cid FROM main.sqlite_master m, pragma_table_info(m.name) p "
                           "WHERE m.type = 'table'", -1, &columns, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO INFORMATION_SCHEMA.COLUMNS VALUES (DB_NAME(), 'dbo', ?, ?, ?, ?, ?, ?)", -1,
                       &insert, nullptr);
    while (columns && insert && sqlite3_step(columns) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(columns, 0));
        const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(columns, 1));
        const std::string type = common::ToUpperAscii(reinterpret_cast<const char*>(sqlite3_column_text(columns, 2)));
        const auto open = type.find('(');
        // The name is the part before the bracket in small letters: "NVARCHAR(50)" gives nvarchar
        // and, further down, the length 50. Without a bracket find returns npos and substr takes
        // the whole type.
        std::string dataType = Trimmed(type.substr(0, open));
        for (char& c : dataType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool text = type.find("CHAR") != std::string::npos || type.find("TEXT") != std::string::npos;
        sqlite3_bind_text(insert, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, column.c_str(), -1, SQLITE_TRANSIENT);
        // SQLite numbers columns from 0, ORDINAL_POSITION starts at 1.
        sqlite3_bind_int(insert, 3, sqlite3_column_int(columns, 3) + 1);
        sqlite3_bind_text(insert, 4, dataType.c_str(), -1, SQLITE_TRANSIENT);
        if (text && open != std::string::npos) sqlite3_bind_int(insert, 5, std::atoi(type.c_str() + open + 1));
        else sqlite3_bind_null(insert, 5);
        if (text) sqlite3_bind_text(insert, 6, CollationOf(db, table, column).c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert, 6);
        sqlite3_step(insert);
        // The reset makes the statement ready for the next row. Bindings outlive it, which is why
        // the branches for columns that are not text bind NULL explicitly; otherwise the size and
        // collation of an earlier column would stay.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(columns);
    sqlite3_finalize(insert);
}

// Registers what the translated SQL and the server's own names need on a new connection. Functions
// and collations belong to a connection and not to the file, so this runs on each database opened,
// before a statement that uses them is prepared.
void TdsSession::AddServerFunctions(sqlite3* db) {
    // A column declared with a collation of its own compares as the server's do.
    sqlite3_collation_needed(db, nullptr, [](void*, sqlite3* connection, int, const char* name) {
        sqlite3_create_collation(connection, name, SQLITE_UTF8, nullptr, CompareAsTheServer);
    });
    // The -1 admits any number of arguments, as CONVERT comes with or without a style; Convert
    // reads the fourth when there is one.
    sqlite3_create_function(db, "tds_convert", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Convert, nullptr, nullptr);
    sqlite3_create_function(db, "LEN", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Len, nullptr, nullptr);
    sqlite3_create_function(db, "DATALENGTH", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DataLength, nullptr, nullptr);
    // Text columns compare as the database's collation does (Chinese_PRC_CI_AS:
    // without case, width or trailing blanks); they were declared with
    // SQLite's BINARY, which this connection takes to mean that.
    sqlite3_create_collation(db, "BINARY", SQLITE_UTF8, nullptr, CompareAsTheServer);
    sqlite3_create_collation(db, "TDS_CI_AS", SQLITE_UTF8, nullptr, CompareAsTheServer);
    // The database's collation and its code page, as a client asks SQL Server
    // for them: Chinese_PRC_CI_AS, code page 936 (kChineseCollation on the wire).
    static auto collationProperty = +[](sqlite3_context* c, int, sqlite3_value** argv) {
        const auto* name = sqlite3_value_text(argv[0]);
        const auto* property = sqlite3_value_text(argv[1]);
        const int codePage = name ? CodePageOfCollation(reinterpret_cast<const char*>(name)) : 0;
        if (property && common::EqualsNoCase(reinterpret_cast<const char*>(property), "CodePage") && codePage)
            sqlite3_result_int(c, codePage);
        else
            sqlite3_result_null(c);
    };
    static auto databaseProperty = +[](sqlite3_context* c, int, sqlite3_value** argv) {
        const auto* property = sqlite3_value_text(argv[1]);
        if (property && common::EqualsNoCase(reinterpret_cast<const char*>(property), "Collation"))
            sqlite3_result_text(c, "Chinese_PRC_CI_AS", -1, SQLITE_STATIC);
        else
            sqlite3_result_null(c);
    };
    static auto databaseName = +[](sqlite3_context* c, int, sqlite3_value**) {
        // The session itself was given as user data at registration, so the name is looked up at
        // the moment of the call. This means that the session must outlive the connection, which
        // holds because its destructor closes it.
        const auto* session = static_cast<const TdsSession*>(sqlite3_user_data(c));
        sqlite3_result_text(c, session->database_.c_str(), -1, SQLITE_TRANSIENT);
    };
    sqlite3_create_function(db, "COLLATIONPROPERTY", 2, SQLITE_UTF8, nullptr, collationProperty, nullptr, nullptr);
    sqlite3_create_function(db, "DATABASEPROPERTYEX", 2, SQLITE_UTF8, nullptr, databaseProperty, nullptr, nullptr);
    sqlite3_create_function(db, "DB_NAME", 0, SQLITE_UTF8, this, databaseName, nullptr, nullptr);
}

// Walks through the columns of the tables and gathers the text of the triggers that check them, by
// declared type. A trigger that objects aborts the statement with a "tds-sim <reason>:
// table.column" message, and ServerError makes the server's number out of the reason.
void TdsSession::EnforceDeclaredTypes(sqlite3* db) {
    // SQLite keeps any value in any column; SQL Server refuses a text longer
    // than its column (8152) and a value its type cannot hold. Temporary
    // triggers of this connection check every such column; nothing goes into
    // the database file's own schema.
    sqlite3_create_function(db, "tds_size", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, TextSizeInCodePage, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tds_in_code_page", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, InServerCodePage,
                            nullptr, nullptr);
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(db, "SELECT m.name, p.name, p.type FROM sqlite_master m, pragma_table_info(m.name) p "
                           "WHERE m.type = 'table'", -1, &tables, nullptr);
    std::string triggers;
    while (tables && sqlite3_step(tables) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(tables, 1));
        const std::string type = common::ToUpperAscii(reinterpret_cast<const char*>(sqlite3_column_text(tables, 2)));
        const std::string name = "check_" + table + "_" + column;
        // Adds two triggers for one reason, as SQLite needs one for INSERT and one for UPDATE. The
        // reason is part of the trigger's name, so the conversion and overflow checks of one
        // column do not collide. The update trigger is tied to its column and stays quiet when
        // others are set.
        auto refuse = [&](const std::string& when, const std::string& why) {
            const std::string check = " ON \"" + table + "\" WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'tds-sim " +
                                      why + ": " + table + "." + column + "'); END;";
            triggers += "CREATE TEMP TRIGGER IF NOT EXISTS \"" + name + "_" + why + "_i\" BEFORE INSERT" + check;
            triggers += "CREATE TEMP TRIGGER IF NOT EXISTS \"" + name + "_" + why + "_u\" BEFORE UPDATE OF \"" + column +
                        "\"" + check;
        };
        const std::string value = "NEW.\"" + column + "\"";
        // Types as SQL Server holds them: an int is 32 bits and takes only a
        // number; a datetime only a date and time.
        if (type == "INT" || type == "INTEGER") {
            refuse("typeof(" + value + ") = 'text' AND trim(" + value + ") NOT GLOB '[0-9]*' AND trim(" + value +
                       ") NOT GLOB '-[0-9]*'",
                   "conversion");
            refuse("typeof(" + value + ") IN ('integer', 'real') AND (" + value + " > 2147483647 OR " + value +
                       " < -2147483648)",
                   "overflow");
            continue;
        }
        if (type == "DATETIME") {
            refuse("typeof(" + value + ") = 'text' AND datetime(" + value + ") IS NULL", "datetime");
            continue;
        }
        const auto open = type.find('(');
        if (open == std::string::npos || type.find("CHAR") == std::string::npos) continue;
        const long size = std::strtol(type.c_str() + open + 1, nullptr, 10);
        if (size <= 0) continue;
        // With national types the size counts characters, otherwise bytes in the column's code
        // page. Four Chinese characters fit an NVARCHAR(4) but need 8 bytes in code page 936, so a
        // VARCHAR(4) refuses them as truncation.
        const bool national = type.rfind("N", 0) == 0;
        const int codePage = CodePageOfCollation(CollationOf(db, table, column));
        const std::string page = std::to_string(codePage == 0 ? 936 : codePage);
        refuse(national ? "length(" + value + ") > " + std::to_string(size)
                        : "tds_size(" + value + ", " + page + ") > " + std::to_string(size),
               "truncation");
        if (!national && codePage != 65001) {
            // A varchar keeps what code page 936 holds; any other character is stored as "?".
            const std::string now = "\"" + column + "\"";
            // A BEFORE trigger cannot alter the new row in SQLite, so the row is corrected after
            // it is stored. IS NOT treats two NULLs as equal, and once the text is corrected the
            // condition no longer holds. The row is found by its rowid, which the table must have.
            const std::string keep = " ON \"" + table + "\" WHEN NEW." + now + " IS NOT tds_in_code_page(NEW." + now +
                                     ", " + page + ") BEGIN UPDATE \"" + table + "\" SET " + now +
                                     " = tds_in_code_page(" + now + ", " + page + ") WHERE rowid = NEW.rowid; END;";
            triggers += "CREATE TEMP TRIGGER IF NOT EXISTS \"" + name + "_cp_i\" AFTER INSERT" + keep;
            triggers += "CREATE TEMP TRIGGER IF NOT EXISTS \"" + name + "_cp_u\" AFTER UPDATE OF " + now + keep;
        }
    }
    sqlite3_finalize(tables);
    // The triggers are created in one go after the reading statement is finalized, so the schema
    // does not change while it is being walked through.
    sqlite3_exec(db, triggers.c_str(), nullptr, nullptr, nullptr);
}

// Takes the SET statement in capitals and returns the text of a refusal, or nullopt when it was
// accepted. The words are searched for SET, so several in one text are handled in turn; at an
// unknown option the search stops, with those before it already in force. Known options that no
// branch handles are accepted without effect.
std::optional<std::string> TdsSession::ApplySettings(const std::string& upper) {
    static const std::set<std::string> kKnown = {
        "ANSI_DEFAULTS", "ANSI_NULL_DFLT_OFF", "ANSI_NULL_DFLT_ON", "ANSI_NULLS", "ANSI_PADDING", "ANSI_WARNINGS",
        "ARITHABORT", "ARITHIGNORE", "CONCAT_NULL_YIELDS_NULL", "CONTEXT_INFO", "CURSOR_CLOSE_ON_COMMIT",
        "DATEFIRST", "DATEFORMAT", "DEADLOCK_PRIORITY", "FMTONLY", "IMPLICIT_TRANSACTIONS", "LANGUAGE",
        "LOCK_TIMEOUT", "NOCOUNT", "NOEXEC", "NUMERIC_ROUNDABORT", "QUOTED_IDENTIFIER", "ROWCOUNT", "TEXTSIZE",
        "TRANSACTION", "XACT_ABORT"};
    std::vector<std::string> words;
    std::string word;
    for (const char c : upper + " ") {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "SET" || i + 1 >= words.size()) continue;
        const std::string& option = words[i + 1];
        if (!kKnown.count(option)) return "'" + option + "' is not a recognized SET option.";
        const std::string value = i + 2 < words.size() ? words[i + 2] : "";
        if (option == "LOCK_TIMEOUT") {
            // How long a statement waits for a lock the database holds elsewhere.
            lockTimeoutMs_ = std::atoi(value.c_str());
            // The timeout counts in two places: lockTimeoutMs_ for waits on rows, and SQLite's
            // busy timeout for a file locked elsewhere. Both have to follow the setting.
            ApplyLockTimeout(db_);
        } else if (option == "IMPLICIT_TRANSACTIONS") {
            implicitTransactions_ = value == "ON";
        } else if (option == "XACT_ABORT") {
            xactAbort_ = value == "ON";
        } else if (option == "TRANSACTION" && value == "ISOLATION" && i + 4 < words.size()) {
            // READ UNCOMMITTED reads without waiting for other sessions' changes.
            readUncommitted_ = words[i + 4] == "READ" && i + 5 < words.size() && words[i + 5] == "UNCOMMITTED";
        }
    }
    return std::nullopt;
}

// Recognizes the statements that open, end or mark a transaction and splits them into verb and
// name; nullopt sends the statement on to the other paths. "BEGIN TRAN T1" gives BEGIN and T1,
// "COMMIT WORK" gives COMMIT without a name. BEGIN on its own opens a block and not a transaction,
// so it is not recognized.
std::optional<TdsSession::TransactionVerb> TdsSession::TransactionStatement(const std::string& upper) {
    std::string s = upper;
    // "IF @@TRANCOUNT > 0 COMMIT", as drivers end a transaction.
    if (s.rfind("IF @@TRANCOUNT", 0) == 0) {
        // Cuts off the condition up to its 0, so "IF @@TRANCOUNT > 0 COMMIT TRAN" goes on as
        // "COMMIT TRAN". The condition is not evaluated here; RunStatement makes up for it by
        // accepting such a statement silently when no transaction is open.
        const auto zero = s.find('0');
        if (zero == std::string::npos) return std::nullopt;
        s = Trimmed(s.substr(zero + 1));
    }
    while (!s.empty() && (s.back() == ';' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
    std::vector<std::string> words;
    for (std::size_t at = 0; at < s.size();) {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
        const std::size_t from = at;
        while (at < s.size() && !std::isspace(static_cast<unsigned char>(s[at]))) ++at;
        if (at > from) words.push_back(s.substr(from, at - from));
    }
    if (words.empty() || words.size() > 3) return std::nullopt;
    const std::string& verb = words[0];
    if (verb != "BEGIN" && verb != "COMMIT" && verb != "ROLLBACK" && verb != "SAVE") return std::nullopt;
    const bool kind = words.size() >= 2 && (words[1] == "TRAN" || words[1] == "TRANSACTION");
    if (words.size() == 1) {
        if (verb == "BEGIN" || verb == "SAVE") return std::nullopt;
        return TransactionVerb{verb, ""};
    }
    if (words.size() == 2 && words[1] == "WORK" && (verb == "COMMIT" || verb == "ROLLBACK")) return TransactionVerb{verb, ""};
    if (!kind) return std::nullopt;
    // A savepoint needs a name to be found again, whereas for the other verbs it may be missing.
    if (verb == "SAVE" && words.size() != 3) return std::nullopt;
    return TransactionVerb{verb, words.size() == 3 ? words[2] : ""};
}

// SQLite has no endless wait, so the largest int in milliseconds, about 24 days, stands in for it.
// 0 makes a busy file fail at once. A null connection is accepted, since SET may be handled
// without a database.
void TdsSession::ApplyLockTimeout(sqlite3* db) const {
    // As SQL Server: without SET LOCK_TIMEOUT (or with -1) a statement waits for ever.
    if (db) sqlite3_busy_timeout(db, lockTimeoutMs_ < 0 ? std::numeric_limits<int>::max() : lockTimeoutMs_);
}

// Opens the file of that name and makes it the session's database, writing the tokens that tell
// the client so. If the file cannot be opened, error 4060 is written and the database in use stays
// as it was. The settings' folder is put directly before the name, so it has to end with its
// separator.
bool TdsSession::UseDatabase(const std::string& name, Writer& out) {
    const std::string path = settings_.folder + name + ".db";
    sqlite3* db = nullptr;
    // The file has to exist beforehand, and the open flags leave out CREATE, so a wrong name does
    // not make an empty database. A slash in the name would lead out of the folder and is refused.
    if (name.find_first_of("/\\") != std::string::npos || !FileExists(path) ||
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite may hand back a connection even when opening fails, and it has to be closed. If
        // the open was not tried, db is null and closing it does nothing.
        sqlite3_close(db);
        Error(out, 4060, 11, "Cannot open database \"" + name + "\" requested by the login. The login failed.");
        return false;
    }
    ApplyLockTimeout(db);
    undo_.Clear();
    undo_.Attach(db);
    // The functions come first because DescribeColumns calls DB_NAME() in its INSERT. The facts
    // read into schema_ are what RunStatement later uses to find a statement's target, to tell a
    // seek from a scan and to pad the fixed-width columns.
    AddServerFunctions(db);
    EnforceDeclaredTypes(db);
    DescribeColumns(db);
    DescribeConnection(db);
    schema_ = ReadSchemaFacts(db);
    // Foreign keys hold, as the server's constraints do.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    // "text" is a name to SQL Server, never a string: SQLite's fallback is off.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // Changing database ends what the session held in the last one.
    EndTransaction(false);
    sqlite3_close(db_);
    db_ = db;
    databasePath_ = path;
    const std::string old = database_.empty() ? "master" : database_;
    database_ = name;
    // A change of type 1 names the new and the old database. The informational message 5701
    // follows it, as SQL Server sends the pair after a USE and at a login.
    out.U8(kEnvChange);
    const std::size_t at = out.Size();
    out.U16(0).U8(1).BVarchar(name).BVarchar(old);
    out.PatchLength16(at);
    out.U8(kInfo);
    const std::size_t infoAt = out.Size();
    out.U16(0).U32(5701).U8(2).U8(0).UsVarchar("Changed database context to '" + name + "'.").BVarchar("tds-sim")
        .BVarchar("").U32(1);
    out.PatchLength16(infoAt);
    return true;
}

// Writes an ERROR token and remembers the number in lastError_, by which Execute decides whether
// the batch goes on. For the numbers in the table, its severity replaces the one passed in: 1205
// goes out with severity 13 and state 51, whatever the caller gave. The DONE with the error bit is
// left to the caller.
void TdsSession::Error(Writer& out, std::int32_t number, std::uint8_t severity, const std::string& text) {
    lastError_ = number;
    // SQL Server's class and state for the errors a client may tell apart by them.
    struct Known {
        std::int32_t number;
        std::uint8_t severity, state;
    };
    static constexpr Known kKnown[] = {{102, 15, 1}, {515, 16, 2}, {547, 16, 0}, {1205, 13, 51}, {1222, 16, 56},
                                       {2627, 14, 1}, {4060, 11, 1}, {8152, 16, 30}, {18456, 14, 1}};
    std::uint8_t state = 1;
    for (const Known& k : kKnown)
        if (k.number == number) {
            severity = k.severity;
            state = k.state;
        }
    out.U8(kError);
    const std::size_t at = out.Size();
    out.U16(0).U32(static_cast<std::uint32_t>(number)).U8(state).U8(severity).UsVarchar(text).BVarchar("tds-sim")
        .BVarchar("").U32(1);
    out.PatchLength16(at);
}

// Asked repeatedly while a lock is waited for. The poll has a timeout of 0, so it costs next to
// nothing when the client is silent. If something has come, it is read as a whole message; while a
// request runs, only an attention may arrive. A closed connection ends the wait by an exception,
// so the session does not go on waiting for a client that is gone.
bool TdsSession::AttentionArrived() {
    pollfd p{socket_.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    const auto message = ReadMessage(*channel_);
    if (!message) throw ConnectionDropped{}; // the client is gone
    if (message->type != kAttention) throw ProtocolError("a request while another one runs");
    return true;
}

// Whatever the cancelled request had written so far is lost with its Writer; the client gets a
// single DONE with the attention bit. Outside a transaction, the row locks taken for the statement
// must be freed here, as RunStatement did not reach the place where it frees them. Recording is
// switched off for the same reason.
void TdsSession::AnswerAttention() {
    // The request ends where it waited; its open transaction stays, as SQL Server's does.
    if (trancount_ == 0 && !databasePath_.empty()) RowLocks::Of(databasePath_).ReleaseAll(spid_);
    undo_.SetRecording(false);
    Writer out;
    Done(out, kDoneToken, kDoneAttention, 0, 0);
    Send(out);
}

void TdsSession::Batch(const Message& m) {
    Writer out;
    try {
        // The answer of the whole batch is collected first and sent after this block. An attention
        // therefore cannot leave the client with half a token stream.
        Execute(ParseSqlBatch(m.data, !tds71_), {}, out, false);
    } catch (const Attention&) {
        return AnswerAttention();
    }
    Send(out);
}

namespace {

// Errors after which SQL Server runs no more of the batch (the statement's
// transaction stays open, but for a deadlock's): conversions, a missing
// table or column, a syntax error found when the statement is compiled.
bool EndsTheBatch(std::int32_t number) {
    for (std::int32_t n : {102, 207, 208, 241, 242, 245, 1205, 8115})
        if (n == number) return true;
    return false;
}

// The arguments of EXEC or DECLARE: split at commas outside quotes and parentheses.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            const std::size_t stop = close == std::string::npos ? text.size() : close + 1;
            part.append(text, i, stop - i);
            // The loop's own ++i follows, so the index stays on the closing quote here.
            i = stop - 1;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(Trimmed(part));
            part.clear();
            continue;
        }
        part += c;
    }
    if (!Trimmed(part).empty()) parts.push_back(Trimmed(part));
    return parts;
}

// The first word of `text` (letters, digits, _ @ #), and the rest after it.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
    const std::string t = Trimmed(text);
    std::size_t end = 0;
    while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_' || t[end] == '@' ||
                              t[end] == '#' || t[end] == '.' || t[end] == '[' || t[end] == ']'))
        ++end;
    return {t.substr(0, end), Trimmed(t.substr(end))};
}

} // namespace

// Writes token, status, command and row count: 1 + 2 + 2 bytes and then 4 or 8, so 9 or 13 in all.
// MarkMore counts on these sizes; a change here has to be made there too.
void TdsSession::Done(Writer& out, std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t rows) {
    out.U8(token).U16(status).U16(command);
    // TDS 7.1 counts rows in 32 bits.
    if (tds71_) out.U32(static_cast<std::uint32_t>(rows));
    else out.U64(rows);
}

void TdsSession::MarkMore(Writer& part) const {
    // The statement's last token is its DONE (or DONEPROC): more follows it.
    const std::size_t doneSize = tds71_ ? 9 : 13;
    // The status starts one byte after the token. With 13 bytes for the DONE and a part of 40, the
    // token stands at 27 and the low status byte at 28. The part must really end with a DONE, as
    // the bit is set without looking at what is there.
    if (part.Size() >= doneSize) part.OrByte(part.Size() - doneSize + 1, kDoneMore);
}

// Runs the statements of a batch, or of sp_executesql when inProc is set, in order. Each writes
// into a Writer of its own, so that its last DONE can still be marked once it is known whether
// another statement follows. The parameters are copied, so variables the batch declares or sets do
// not reach the caller. The result is true if no statement failed.
bool TdsSession::Execute(const std::string& tsql, const std::map<std::string, Value>& params, Writer& out,
                         bool inProc) {
    const std::uint8_t doneToken = inProc ? kDoneInProc : kDoneToken;
    const std::vector<std::string> statements = SplitBatch(tsql);
    // A batch with a syntax error runs not at all: SQL Server compiles it
    // first. (A batch of one statement is refused when it runs, the same.)
    for (const std::string& statement : statements.size() > 1 ? statements : std::vector<std::string>{}) {
        if (const auto refusal = SyntaxRefusal(statement)) {
            Error(out, 102, 15, *refusal);
            Done(out, doneToken, static_cast<std::uint16_t>(kDoneError | (inProc ? kDoneMore : 0)), 0, 0);
            return false;
        }
    }
    std::map<std::string, Value> values = params; // the parameters and the batch's DECLAREd variables
    bool ok = true;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Writer part;
        lastError_ = 0;
        const bool done = RunStatement(statements[i], values, part, inProc);
        ok = ok && done;
        // A statement that failed with an error outside the list does not end the batch; the next
        // one runs and the overall result stays false.
        bool ends = !done && lastError_ != 0 && EndsTheBatch(lastError_);
        if (!done && lastError_ != 0 && xactAbort_) {
            // SET XACT_ABORT ON: any error ends the batch and rolls its transaction back.
            ends = true;
            EndTransaction(false);
        }
        // The flag promises more results, so it may not be set when the batch stops here: the
        // client would wait for a DONE that does not come.
        if (i + 1 < statements.size() && !ends) MarkMore(part);
        out.Bytes(part.Data());
        if (ends) break;
    }
    // A batch of blanks or comments has no statement to write a DONE, and the client still waits
    // for one.
    if (statements.empty()) Done(out, doneToken, static_cast<std::uint16_t>(inProc ? kDoneMore : 0), 0, 0);
    return ok;
}

// Has SQLite compile the statement without running it and reports syntax errors alone. A missing
// table or column is left until the statement's turn, because an earlier one in the batch may
// create it. The statements in the list are carried out by this class and mean nothing to SQLite,
// so they are passed over.
std::optional<std::string> TdsSession::SyntaxRefusal(const std::string& statement) {
    const std::string upper = common::ToUpperAscii(statement);
    for (const char* own : {"SET ", "DECLARE ", "EXEC ", "EXECUTE ", "USE ", "BEGIN ", "COMMIT", "ROLLBACK", "SAVE ",
                            "IF "})
        if (upper.rfind(own, 0) == 0) return std::nullopt;
    if (upper == "BEGIN") return std::nullopt;
    std::string sql;
    try {
        sql = ToSqlite(WithSessionValues(statement));
    } catch (const SqlRefused& e) {
        if (e.Number() == 102) return std::string(e.what());
        return std::nullopt;
    }
    if (!db_) return std::nullopt;
    // Only the syntax is looked at: a schema another connection holds locked is not waited for.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    sqlite3_finalize(raw);
    ApplyLockTimeout(db_);
    if (rc == SQLITE_OK) return std::nullopt;
    const auto [number, text] = ServerError(sqlite3_errmsg(db_));
    if (number == 102) return text;
    return std::nullopt;
}

// Has SQLite compute an expression by way of a SELECT, so variables, functions and subqueries work
// in it. nullopt means that it failed and the error is written, with the DONE left to the caller.
// An expression that yields no row gives a default Value.
std::optional<Value> TdsSession::Evaluate(const std::string& expression, const std::map<std::string, Value>& values,
                                          Writer& out) {
    std::vector<std::vector<Value>> rows;
    if (!Query("SELECT " + expression, values, rows, out)) return std::nullopt;
    if (rows.empty() || rows.back().empty()) return Value{};
    return rows.back().front();
}

// Runs a statement and hands its rows to the server's own code instead of the client; SET,
// DECLARE, EXEC and SELECT @x = ... go through it. It writes at most an ERROR token, and its
// caller ends the statement. Rows are appended, so the vector should be empty at the start, and
// after a failure it may hold some already.
bool TdsSession::Query(const std::string& statement, const std::map<std::string, Value>& values,
                       std::vector<std::vector<Value>>& rows, Writer& out) {
    std::string sql;
    try {
        sql = ToSqlite(WithSessionValues(statement));
    } catch (const SqlRefused& e) {
        Error(out, e.Number(), 16, e.what());
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK || !raw) {
        const auto [number, text] = ServerError(sqlite3_errmsg(db_));
        sqlite3_finalize(raw);
        Error(out, number, 16, text);
        return false;
    }
    // From here on the statement is finalized however the function is left. Before this point, the
    // failure path has to do it by hand.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // The whole set of variables is offered, and a name the statement does not use has index 0 and
    // is passed over.
    for (const auto& [name, value] : values) {
        const int index = sqlite3_bind_parameter_index(raw, name.c_str());
        if (index > 0) Bind(raw, index, value);
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(raw); ++c) rows.back().push_back(ColumnValue(raw, c));
    }
    if (rc != SQLITE_DONE) {
        const auto [number, text] = ServerError(sqlite3_errmsg(db_));
        Error(out, number, 16, text);
        return false;
    }
    return true;
}

// The items are handled from left to right and stored at once, so in "DECLARE @a int = 1, @b int =
// @a" the second can use the first. At a failure the ones before it stay declared.
bool TdsSession::Declare(const std::string& list, std::map<std::string, Value>& values, Writer& out,
                         std::uint8_t doneToken) {
    // DECLARE @a int, @b varchar(20) = 'x': each variable NULL or its first value.
    for (const std::string& item : SplitList(list)) {
        const auto [name, rest] = FirstWord(item);
        if (name.size() < 2 || name[0] != '@') {
            Error(out, 102, 15, "Incorrect syntax near '" + name + "'.");
            Done(out, doneToken, kDoneError, 0, 0);
            return false;
        }
        Value value;
        const auto equals = rest.find('=');
        if (equals != std::string::npos) {
            const auto v = Evaluate(rest.substr(equals + 1), values, out);
            if (!v) {
                Done(out, doneToken, kDoneError, 0, 0);
                return false;
            }
            value = *v;
        }
        values[name] = value;
    }
    Done(out, doneToken, 0, 0, 0);
    return true;
}

// Turns the text of an EXEC into the parameter list an RPC would have brought and calls Procedure
// with it. "GetCardNo 100, @no OUTPUT" gives two parameters without names; the second has the
// current value of @no and is marked as output. Arguments are evaluated before the call, and one
// that fails ends it.
bool TdsSession::ExecStatement(const std::string& call, std::map<std::string, Value>& values, Writer& out) {
    // EXEC name arg, @var OUTPUT, @param = value: the procedure as an RPC
    // would call it, its output parameters written back into the variables.
    const auto [name, rest] = FirstWord(call);
    std::vector<RpcParam> params;
    std::vector<std::string> outputs; // the variable each parameter's output goes to, or ""
    for (std::string argument : SplitList(rest)) {
        RpcParam p;
        const auto equals = argument.find('=');
        // "@CardNo = 5" names its parameter, whereas a bare "@no" is a variable passed by
        // position. The quote has to stand after the equals sign, so that one inside a string is
        // not taken for the separator; with no quote at all, find gives npos, which is larger as
        // well.
        if (!argument.empty() && argument[0] == '@' && equals != std::string::npos &&
            argument.find('\'') > equals) {
            p.name = Trimmed(argument.substr(0, equals));
            argument = Trimmed(argument.substr(equals + 1));
        }
        std::string upper = common::ToUpperAscii(argument);
        std::string target;
        for (const char* word : {" OUTPUT", " OUT"}) {
            const std::string w = word;
            if (upper.size() > w.size() && upper.compare(upper.size() - w.size(), w.size(), w) == 0) {
                argument = Trimmed(argument.substr(0, argument.size() - w.size()));
                p.output = true;
                break;
            }
        }
        // After the keyword is cut off, the argument is the variable's own name, kept to receive
        // the result. It is still evaluated below, as an output parameter carries a value in too.
        if (p.output) target = argument;
        const auto v = Evaluate(argument, values, out);
        if (!v) {
            Done(out, kDoneProc, kDoneError, 0, 0);
            return false;
        }
        p.value = *v;
        p.type.type = p.value.kind == Value::Text ? kNVarChar : kIntN;
        p.type.maxLength = p.value.kind == Value::Text ? 8000 : 4;
        params.push_back(std::move(p));
        outputs.push_back(target);
    }
    // The last argument says that the call comes from a batch: Procedure then sends no RETURNVALUE
    // tokens, for the values go into the variables here. Procedure changes params in place, which
    // makes params[i].value the output afterwards.
    const bool ok = Procedure(name, params, out, true);
    for (std::size_t i = 0; i < params.size(); ++i)
        if (!outputs[i].empty() && outputs[i][0] == '@') values[outputs[i]] = params[i].value;
    return ok;
}

// Carries out one statement and writes its whole answer, ending in a DONE. Statements SQLite does
// not know, such as variables, EXEC, SET, transactions and USE, are tried first and handled here;
// the rest is translated, locked for and run in SQLite. False means an error is in the answer. An
// attention or a drop leaves as an exception without a complete answer.
bool TdsSession::RunStatement(const std::string& tsql, std::map<std::string, Value>& params, Writer& out,
                              bool inProc) {
    const std::uint8_t doneToken = inProc ? kDoneInProc : kDoneToken;
    // Inside a procedure its DONEPROC always follows.
    auto Done = [this, inProc](Writer& w, std::uint8_t token, std::uint16_t status, std::uint16_t command,
                               std::uint64_t rows) {
        this->Done(w, token, static_cast<std::uint16_t>(status | (inProc ? kDoneMore : 0)), command, rows);
    };
    const std::string statement = Trimmed(tsql);
    // Faults come before the statement is even looked at, so a fault can be set for one that this
    // server handles itself, a COMMIT for instance.
    if (!SurvivesFault(statement, out, doneToken)) return false;
    const std::string upper = common::ToUpperAscii(statement);
    auto refuse = [&](std::int32_t number, const std::string& text) {
        Error(out, number, 16, text);
        Done(out, doneToken, kDoneError, 0, 0);
        return false;
    };
    if (upper.rfind("DECLARE ", 0) == 0) return Declare(statement.substr(8), params, out, doneToken);
    // SET @variable = expression
    if (upper.rfind("SET @", 0) == 0) {
        const auto equals = statement.find('=');
        if (equals == std::string::npos) return refuse(102, "Incorrect syntax near '" + statement.substr(4) + "'.");
        const std::string name = Trimmed(statement.substr(4, equals - 4));
        const auto v = Evaluate(statement.substr(equals + 1), params, out);
        if (!v) {
            Done(out, doneToken, kDoneError, 0, 0);
            return false;
        }
        params[name] = *v;
        Done(out, doneToken, 0, 0, 0);
        return true;
    }
    // SELECT @variable = expression [FROM ...]: the last row's value.
    if (upper.rfind("SELECT @", 0) == 0 && upper.rfind("SELECT @@", 0) != 0) {
        const auto equals = statement.find('=');
        const std::string name = equals == std::string::npos ? "" : Trimmed(statement.substr(7, equals - 7));
        // The name must be a single word. In "SELECT @a FROM t WHERE x = 1" the text before the
        // equals sign has blanks in it, so the statement goes on as an ordinary query with @a as a
        // parameter. With several assignments the branch is taken on the first name.
        if (!name.empty() && name.find_first_of(" ,") == std::string::npos) {
            std::vector<std::vector<Value>> rows;
            if (!Query("SELECT " + statement.substr(equals + 1), params, rows, out)) {
                Done(out, doneToken, kDoneError, 0, 0);
                return false;
            }
            // When the query finds no row the variable keeps the value it had, unlike SET, which
            // goes by Evaluate's result for no row.
            if (!rows.empty() && !rows.back().empty()) params[name] = rows.back().front();
            Done(out, doneToken, kDoneCount, kSelectCommand, rows.size());
            return true;
        }
    }
    if (upper.rfind("EXEC ", 0) == 0 || upper.rfind("EXECUTE ", 0) == 0)
        return ExecStatement(statement.substr(upper[4] == ' ' ? 5 : 8), params, out);
    // A batch of SET statements: the session's settings, as clients send them at a login.
    if (upper.rfind("SET ", 0) == 0) {
        const auto refusal = ApplySettings(upper);
        if (refusal) return refuse(195, *refusal);
        Done(out, doneToken, 0, 0, 0);
        return true;
    }
    // Transactions, explicit or implicit (SET IMPLICIT_TRANSACTIONS ON), are
    // carried out as SQL Server nests them: BEGIN counts, COMMIT counts down
    // and commits at 0, ROLLBACK undoes everything (or back to a savepoint).
    if (const auto end = TransactionStatement(upper)) {
        const std::string name = end->name;
        if (end->verb == "BEGIN") {
            // Only the outermost BEGIN names the transaction and clears the savepoints. An inner
            // one just counts, so ROLLBACK with the outer name still undoes the whole.
            if (trancount_ == 0) {
                transactionName_ = name;
                savepoints_.clear();
            }
            ++trancount_;
        } else if (end->verb == "SAVE") {
            if (trancount_ == 0)
                return refuse(628, "Cannot issue SAVE TRANSACTION when there is no BEGIN TRANSACTION active.");
            // A savepoint is a position in the undo log; rolling back to it undoes what was
            // recorded after that.
            savepoints_.emplace_back(name, undo_.Mark());
        } else if (trancount_ == 0) {
            if (upper.rfind("IF ", 0) != 0)
                return refuse(end->verb == "COMMIT" ? 3902 : 3903,
                              "The " + end->verb + " TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        } else if (end->verb == "COMMIT") {
            // After two BEGINs the first COMMIT takes the count from 2 to 1 and changes nothing
            // else. The second reaches 0, forgets the undo log and frees the locks.
            if (--trancount_ == 0) EndTransaction(true);
        } else if (!name.empty() && name != transactionName_) {
            // ROLLBACK TRANSACTION savepoint: back to it; the transaction and its locks stay.
            auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(),
                                   [&](const auto& point) { return point.first == name; });
            if (it == savepoints_.rend())
                return refuse(6401, "Cannot roll back " + name + ". No transaction or savepoint of that name was found.");
            undo_.Undo(db_, it->second);
            // The search ran from the newest, so a name used twice means the later savepoint.
            // base() points one past the one found: it stays and can be rolled back to again,
            // while those after it are dropped, as their positions in the log are gone.
            savepoints_.erase(it.base(), savepoints_.end());
        } else {
            EndTransaction(false);
        }
        Done(out, doneToken, 0, 0, 0);
        return true;
    }
    if (upper.rfind("USE ", 0) == 0) {
        std::string name = Trimmed(statement.substr(4));
        // The brackets are removed before the name is checked, since they are not among the
        // characters a database name may have here.
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        if (IsDatabaseName(name)) {
            const bool ok = UseDatabase(name, out);
            Done(out, doneToken, ok ? 0 : kDoneError, 0, 0);
            return ok;
        }
    }

    std::string sql;
    bool readUncommitted = readUncommitted_;
    try {
        bool hinted = false;
        // The hint is reported back by the translation and holds for this statement alone, whereas
        // readUncommitted_ lasts for the session. Either is enough to read without waiting.
        sql = PadFixedWidthColumns(ToSqlite(WithSessionValues(statement), &hinted), schema_.fixedWidth);
        readUncommitted = readUncommitted || hinted;
    } catch (const SqlRefused& e) {
        return refuse(e.Number(), e.what());
    }
    // With implicit transactions the first ordinary statement opens one, here simply by counting
    // it. It must be done before the statement runs, so that its changes are recorded for a
    // rollback.
    if (implicitTransactions_ && db_ && trancount_ == 0) trancount_ = 1;
    if (!db_) return refuse(208, "Invalid object name.");
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK || !raw) {
        sqlite3_finalize(raw);
        // A statement without content, a comment alone for example, compiles to nothing and is no
        // error. It is answered as a success with no rows.
        if (!raw && sqlite3_errcode(db_) == SQLITE_OK) {
            Done(out, doneToken, 0, 0, 0);
            return true;
        }
        const auto [number, text] = ServerError(sqlite3_errmsg(db_));
        return refuse(number, text);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // Also handed to TakeRowLocks, where MatchingRows runs the statement's WHERE clause in a query
    // of its own and needs the same variable values. The index is therefore looked up by name in
    // whichever statement is given.
    const ParameterBinder bind = [&](sqlite3_stmt* s) {
        for (const auto& [name, value] : params) {
            const int index = sqlite3_bind_parameter_index(s, name.c_str());
            if (index > 0) Bind(s, index, value);
        }
    };
    bind(raw);
    StatementTarget target = TargetOf(schema_, sqlite3_sql(raw));
    // Kind Other makes TakeRowLocks return at once, so the read neither waits for rows nor holds
    // the mutex. Updates and deletes keep their kind and still take their locks.
    if (readUncommitted && target.kind == StatementTarget::Kind::Read) target.kind = StatementTarget::Kind::Other;
    std::unique_lock<std::timed_mutex> changing;
    // On false the refusal is already in `out` with its DONE, so nothing may be added. On true
    // `changing` is held for a read or a change, and the statement must run before it is let go.
    if (!TakeRowLocks(target, bind, changing, out, doneToken)) return false;
    const int columns = sqlite3_column_count(raw);
    std::vector<std::vector<Value>> rows;
    // The mark separates this statement's changes from earlier ones in the log. Recording is on
    // just while the statement is stepped and a transaction is open; without one there is nothing
    // a later ROLLBACK could reach.
    const std::size_t mark = undo_.Mark();
    undo_.SetRecording(trancount_ > 0);
    int rc;
    // The rows are read to the end before a token is written, as ColumnType needs them all to
    // choose the types. An error halfway is then answered without metadata, and the mutex is not
    // held while the client is written to.
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < columns; ++c) rows.back().push_back(ColumnValue(raw, c));
    }
    undo_.SetRecording(false);
    // Taken at once, before other work on this connection can replace the count.
    const int changed = sqlite3_changes(db_);
    if (rc != SQLITE_DONE) {
        undo_.Forget(mark); // SQLite undid the failed statement itself
    } else if (!databasePath_.empty()) {
        // Every row it changed, its triggers' included, is its own until its transaction ends.
        for (const auto& [table, row] : undo_.ChangedSince(mark)) RowLocks::Of(databasePath_).Lock(spid_, table, {row}, 0);
    }
    // The changed rows were locked above while the mutex was still held. In the other order a
    // session could take its last look in between and read a row that is not yet committed.
    if (changing.owns_lock()) changing.unlock();
    // Without a transaction the statement commits by itself, and its locks end with it. The
    // release also covers the failed statement, so it stands before the error is answered.
    if (trancount_ == 0 && !databasePath_.empty()) RowLocks::Of(databasePath_).ReleaseAll(spid_);
    if (rc != SQLITE_DONE) {
        const auto [number, text] = ServerError(sqlite3_errmsg(db_));
        Error(out, number, 16, text);
        Done(out, doneToken, kDoneError, 0, 0);
        return false;
    }
    // A changed schema means other indexes and fixed-width columns, so the facts are read again;
    // with the old ones a later statement could be taken for a seek on an index that is gone.
    for (const char* ddl : {"CREATE ", "DROP ", "ALTER "})
        if (upper.rfind(ddl, 0) == 0) schema_ = ReadSchemaFacts(db_);
    if (columns == 0) {
        Done(out, doneToken, kDoneCount, 0xC3, static_cast<std::uint64_t>(changed));
        return true;
    }
    std::vector<TypeInfo> types;
    out.U8(kColMetadata).U16(static_cast<std::uint16_t>(columns));
    for (int c = 0; c < columns; ++c) {
        // CONVERT's result has the type it names (its text may look like a date).
        const char* declared = sqlite3_column_decltype(raw, c);
        // SQLite names a result column without an alias after its expression. From
        // tds_convert('VARCHAR',20,x) the quoted part from 13 on gives VARCHAR and the text
        // between the first two commas 20, together "VARCHAR(20)", which ColumnType reads like a
        // declared type. A column with an alias shows no such name and is typed by its values.
        const std::string expression = sqlite3_column_name(raw, c);
        std::string converted;
        if (!declared && expression.rfind("tds_convert('", 0) == 0)
            converted = expression.substr(13, expression.find('\'', 13) - 13) + "(" +
                        expression.substr(expression.find(',') + 1,
                                          expression.find(',', expression.find(',') + 1) - expression.find(',') - 1) +
                        ")";
        types.push_back(ColumnType(converted.empty() ? declared : converted.c_str(), rows, static_cast<std::size_t>(c)));
        // User type (16 bits in TDS 7.1, 32 from 7.2); nullable, updatable unknown.
        if (tds71_) out.U16(0);
        else out.U32(0);
        out.U16(0x0009);
        WriteTypeInfo(out, types.back());
        out.BVarchar(sqlite3_column_name(raw, c));
    }
    for (const auto& row : rows) {
        out.U8(kRow);
        for (int c = 0; c < columns; ++c) WriteValue(out, types[static_cast<std::size_t>(c)], row[static_cast<std::size_t>(c)]);
    }
    Done(out, doneToken, kDoneCount, kSelectCommand, rows.size());
    return true;
}

// Does for a client's transaction requests what RunStatement does for the statements, on the same
// trancount_ and undo log, so the two ways can be mixed. In addition the client is told the
// transaction's descriptor by ENVCHANGE tokens.
void TdsSession::TransactionManager(const Message& m) {
    const TransactionRequest request = ParseTransactionRequest(m.data);
    Writer out;
    // ENVCHANGE 8 (begun: the new descriptor), 9 (committed) or 10 (rolled
    // back: the old one).
    auto envChange = [&](std::uint8_t type) {
        out.U8(kEnvChange);
        const std::size_t at = out.Size();
        out.U16(0).U8(type);
        // The token has a new and an old value, each with its length in front. Type 8 fills the
        // new one with the eight-byte descriptor and leaves the old one empty; types 9 and 10 do
        // the reverse.
        if (type == 8) out.U8(8).U64(transactionId_).U8(0);
        else out.U8(0).U8(8).U64(transactionId_);
        out.PatchLength16(at);
    };
    auto begin = [&] {
        ++trancount_;
        ++transactionId_;
        envChange(8);
    };
    // Faults name these requests as the statements that mean the same.
    const char* const statement = request.kind == TransactionRequest::Kind::Begin      ? "BEGIN TRANSACTION"
                                  : request.kind == TransactionRequest::Kind::Commit   ? "COMMIT TRANSACTION"
                                  : request.kind == TransactionRequest::Kind::Rollback ? "ROLLBACK TRANSACTION"
                                                                                       : "";
    // A request of another kind has an empty text here and is not matched against the faults.
    if (*statement && !SurvivesFault(statement, out, kDoneToken)) {
        Send(out);
        return;
    }
    bool ok = true;
    switch (request.kind) {
    case TransactionRequest::Kind::Begin:
        begin();
        break;
    case TransactionRequest::Kind::Commit:
    case TransactionRequest::Kind::Rollback: {
        const bool commit = request.kind == TransactionRequest::Kind::Commit;
        if (trancount_ == 0) {
            Error(out, commit ? 3902 : 3903, 16,
                  std::string("The ") + (commit ? "COMMIT" : "ROLLBACK") +
                      " TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            ok = false;
            break;
        }
        // The transaction ends at whatever depth it stands, unlike a COMMIT statement, which
        // counts down by one.
        EndTransaction(commit);
        envChange(commit ? 9 : 10);
        // The client asked for a new transaction in the same request. The end of the old one is
        // reported first, with its descriptor, and then begin() raises the number and reports the
        // new one.
        if (request.beginAfter) begin();
        break;
    }
    case TransactionRequest::Kind::Other:
        Error(out, 50000, 16, "tds-sim does not carry out transaction-manager request " + std::to_string(request.type));
        ok = false;
        break;
    }
    Done(out, kDoneToken, ok ? 0 : kDoneError, 0, 0);
    Send(out);
}

// One message may hold several calls; their answers follow one another in a single reply, each
// closed by a DONEPROC of its own. A call that fails does not stop the next. An attention in one
// of them discards the answers of those before it too.
void TdsSession::Rpc(const Message& m) {
    Writer out;
    try {
        for (auto& call : ParseRpc(m.data, !tds71_)) Procedure(call.procedure, call.params, out);
    } catch (const Attention&) {
        return AnswerAttention();
    }
    Send(out);
}

// Carries out a procedure for an RPC or, with fromBatch, for an EXEC. Results are written into the
// entries of params, which the EXEC path reads back. The answer ends with a DONEPROC and the
// return value says whether the call succeeded.
bool TdsSession::Procedure(const std::string& name, std::vector<RpcParam>& params, Writer& out, bool fromBatch) {
    auto named = [&](const char* wanted) -> RpcParam* {
        for (auto& p : params)
            if (common::EqualsNoCase(p.name, wanted)) return &p;
        return nullptr;
    };
    bool ok = true;
    // sp_executesql is left out because the statements inside it go through SurvivesFault
    // themselves, in RunStatement. For the others the procedure's name is what a fault is matched
    // with.
    if (!common::EqualsNoCase(name, "sp_executesql") && !SurvivesFault(name, out, kDoneProc)) return false;
    if (common::EqualsNoCase(name, "sp_executesql")) {
        if (params.empty() || params[0].value.kind != Value::Text) {
            Error(out, 8144, 16, "Procedure or function sp_executesql has too many arguments specified.");
            ok = false;
        } else {
            // A parameter after the statement and its definitions, given by
            // position, is the one its definition names at that place
            // ("@P0 nvarchar(4000),@P1 int"), as SQL Server binds it.
            std::vector<std::string> declared;
            if (params.size() > 1 && params[1].value.kind == Value::Text)
                for (const std::string& definition : SplitList(params[1].value.text))
                    declared.push_back(FirstWord(definition).first);
            std::map<std::string, Value> values;
            for (std::size_t i = 2; i < params.size(); ++i) {
                // The first two parameters are the statement and its definitions, so the one at
                // index 2 takes the first declared name. Without a definition for its place it is
                // called @P1, the next @P2.
                const std::string byPosition = i - 2 < declared.size() ? declared[i - 2] : "@P" + std::to_string(i - 1);
                values[params[i].name.empty() ? byPosition : params[i].name] = params[i].value;
            }
            ok = Execute(params[0].value.text, values, out, true);
        }
        // The status stands between the results and the DONEPROC at the end: 0 for success, 1 for
        // failure. The statements before it ended with DONEINPROC.
        out.U8(kReturnStatus).U32(ok ? 0 : 1);
    } else if (common::EqualsNoCase(name, "GetCardNo") || common::EqualsNoCase(name, "GetBedNo")) {
        // The lock software's procedures, with the simulated installation's
        // rules. A parameter without a name is the procedure's by position, as
        // SQL Server binds it (FreeTDS sends none of the names).
        const std::vector<const char*> order =
            common::EqualsNoCase(name, "GetCardNo") ? std::vector<const char*>{"@MaxNo", "@CardNo"}
            : params.size() == 6 ? std::vector<const char*>{"@CardNo", "@CardType", "@KeyFlag", "@MaxBed", "@BedNo", "@StartTime"}
                                 : std::vector<const char*>{"@CardNo", "@CardType", "@KeyFlag", "@BedNo", "@StartTime"};
        // Names are filled in by place, and after that the parameters are looked up by name alone.
        // GetBedNo has two forms, and the number of parameters chooses: with six, @MaxBed stands
        // before @BedNo. Names the client did give are not touched.
        for (std::size_t i = 0; i < params.size() && i < order.size(); ++i)
            if (params[i].name.empty()) params[i].name = order[i];
        // As SQL Server: a parameter more than the procedure has, or one it
        // does not know, refuses the call with its own error.
        std::string unknown;
        for (const auto& p : params) {
            bool known = false;
            for (const char* o : order) known = known || common::EqualsNoCase(p.name, o);
            // The first unknown name is kept for the message. A parameter that still has no name
            // lies beyond the procedure's own list and is noted as "?", which below means too many
            // arguments and not an unknown one.
            if (!known && unknown.empty()) unknown = p.name.empty() ? "?" : p.name;
        }
        const bool tooMany = params.size() > order.size() || unknown == "?";
        const bool refused = tooMany || !unknown.empty();
        if (tooMany) Error(out, 8144, 16, "Procedure or function " + name + " has too many arguments specified.");
        else if (refused) Error(out, 8145, 16, unknown + " is not a parameter for procedure " + name + ".");
        // The procedures read CardInfo under READ COMMITTED: GetCardNo the
        // row with the highest number (its index's last), GetBedNo the room's
        // cards; a row another session changed is waited for.
        if (!refused && db_ && !databasePath_.empty()) {
            const RpcParam* card = named("@CardNo");
            const std::string where =
                common::EqualsNoCase(name, "GetCardNo")
                    ? "CARDNO = (SELECT MAX(CARDNO) FROM CardInfo)"
                    : "CARDNO IN (SELECT CARDNO FROM CardLock WHERE LOCKNO IN (SELECT LOCKNO FROM CardLock WHERE "
                      "CARDNO = " + std::to_string(card ? card->value.integer : 0) + "))";
            // Only the rows found are waited for, not the whole table, so a change to another
            // room's cards does not hold the call up. The condition has its number written in,
            // hence a binder that does nothing.
            const auto rows = MatchingRows(db_, "CARDINFO", where, [](sqlite3_stmt*) {});
            const auto outcome = RowLocks::Of(databasePath_).WaitFor(spid_, "CARDINFO", rows, false, lockTimeoutMs_,
                                                                      [this] { return AttentionArrived(); });
            if (outcome == RowLocks::Outcome::Cancelled) throw Attention{};
            if (outcome != RowLocks::Outcome::Granted) {
                if (outcome == RowLocks::Outcome::Deadlock) ChosenAsDeadlockVictim(out);
                else Error(out, 1222, 16, "Lock request time out period exceeded.");
                // The early return has to write the return status and the DONEPROC itself, since
                // it passes by the common end of the function.
                out.U8(kReturnStatus).U32(1);
                Done(out, kDoneProc, kDoneError, 0, 0);
                return false;
            }
        }
        // The engine is given the folder and the database's name and not this session's
        // connection. It therefore knows nothing of the row locks, and the wait above has to be
        // over before it reads.
        wardlen::SqliteEngine engine(settings_.folder);
        RpcParam* result = nullptr;
        if (refused || !engine.Connect(database_, "")) {
            ok = false;
        } else if (common::EqualsNoCase(name, "GetCardNo")) {
            RpcParam* maxNo = named("@MaxNo");
            result = named("@CardNo");
            const auto card = maxNo && result ? wardlen::sqlite_procedures::GetCardNo(engine, static_cast<int>(maxNo->value.integer))
                                              : std::nullopt;
            ok = card.has_value();
            // The result is written into the caller's parameter: for an RPC the loop below sends
            // it, for an EXEC it is copied into the variable.
            if (ok) result->value = Value{Value::Integer, *card, 0, ""};
        } else {
            RpcParam* card = named("@CardNo");
            result = named("@BedNo");
            wardlen::BedNoCall call;
            call.cardNo = card ? static_cast<int>(card->value.integer) : 0;
            const auto bed = card && result ? wardlen::sqlite_procedures::GetBedNo(engine, call) : std::nullopt;
            ok = bed.has_value();
            if (ok) result->value = Value{Value::Integer, *bed, 0, ""};
        }
        out.U8(kReturnStatus).U32(ok ? 0 : 1);
        // A refused call already has its error, 8144 or 8145, in the answer and must not get a
        // second one here.
        if (!ok && !refused) {
            Error(out, 201, 16, "Procedure or function '" + name + "' expects parameters it was not given, or failed.");
        } else {
            // The parameter's position in the call, counted from 0 as SQL Server counts it.
            std::uint16_t ordinal = 0;
            // Parameters that are not outputs count as well. For @MaxNo followed by @CardNo as
            // output the one token sent has ordinal 1. From a batch nothing is sent, as the
            // client's EXEC has variables for the results.
            for (const auto& p : params) {
                if (!p.output || fromBatch) {
                    ++ordinal;
                    continue;
                }
                out.U8(kReturnValue).U16(ordinal).BVarchar(p.name).U8(0x01);
                if (tds71_) out.U16(0);
                else out.U32(0);
                out.U16(0x0009);
                WriteTypeInfo(out, p.type);
                WriteValue(out, p.type, p.value);
                ++ordinal;
            }
        }
    } else {
        Error(out, 2812, 16, "Could not find stored procedure '" + name + "'.");
        ok = false;
    }
    Done(out, kDoneProc, ok ? 0 : kDoneError, 0, 0);
    return ok;
}

} // namespace tdssim
