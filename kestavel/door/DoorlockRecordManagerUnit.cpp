#include "door/DoorlockRecordManagerUnit.h"

#include "common/DurableFile.h"
#include "common/FilePath.h"
#include "common/CodePage.h"
#include "shell/LogFileUnit.h"

#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace kestavel {

namespace {

// Plain CREATE TABLE fails on a table that exists, so Open runs this only on a database without
// tables. RoomNo has no unique key; UpdateLastCheckInTime is what keeps a room to one row.
constexpr const char* kSchema =
    "CREATE TABLE T_Room (RoomNo VARCHAR(50), LastCheckInTime DATETIME);"
    "CREATE TABLE T_IssueCardRecord (RegisterId VARCHAR(50), CardNo VARCHAR(50), RoomNo VARCHAR(50), "
    "CardType INTEGER, LastCheckInTime DATETIME, CheckInTime DATETIME, CheckOutTime DATETIME, "
    "IsCopy BOOLEAN, GuestName VARCHAR(100), OpratingTime DATETIME);";

// Whether `table` has a column `column`.
bool TableHas(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'";
    const bool has = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return has;
}

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        // If preparing fails the destructor won't run, but SQLite leaves the statement null then,
        // so there is nothing to free.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) Fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Text(const char* name, const std::string& value) {
        // Callers pass text in the system code page, while SQLite is given UTF-8. SQLITE_TRANSIENT
        // makes SQLite copy the bytes, which is needed because this local string ends with the
        // method, before Step runs.
        const std::string utf8 = common::CodePage::System().ToUtf8(value);
        Check(sqlite3_bind_text(stmt_, Index(name), utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
    }
    void Integer(const char* name, long long value) { Check(sqlite3_bind_int64(stmt_, Index(name), value)); }
    // Times are stored as ISO text, the form that GetLastCheckInTime parses back.
    void Time(const char* name, common::DateTime value) { Text(name, common::FormatIsoSeconds(value)); }
    // True while a row is current.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Fail();
        return false;
    }
    sqlite3_stmt* Raw() const { return stmt_; }

private:
    int Index(const char* name) {
        // SQLite numbers parameters from 1 and answers 0 for an unknown name. A name that differs
        // between the SQL and the bind call thus throws instead of leaving a NULL in the row.
        int i = sqlite3_bind_parameter_index(stmt_, name);
        if (i == 0) throw std::runtime_error(std::string("no parameter ") + name);
        return i;
    }
    void Check(int rc) {
        if (rc != SQLITE_OK) Fail();
    }
    // sqlite3_errmsg describes the latest call on the connection, so this must run straight after
    // the call that failed.
    [[noreturn]] void Fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

int TableCount(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    // Stays -1 when the query fails, so that an unreadable database isn't taken for one with 0
    // tables and given the schema.
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        count = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return count;
}

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager(TLogFile& log, std::string fileName)
    : log_(log), fileName_(std::move(fileName)) {}

// Closing a null handle does nothing, so a manager that never opened its database needs no check.
TDoorlockRecordManager::~TDoorlockRecordManager() { sqlite3_close(db_); }

void TDoorlockRecordManager::Open() {
    if (db_) return;
    // By its wide path on Windows, as SQLite opens it: a folder named outside
    // the ANSI code page must not look like one without the file.
    const bool existed = common::PathExists(fileName_);
    // Made first as the program's files are made (its owner and group may
    // read the guests' names, nobody else); SQLite's own files follow its mode.
    if (!existed) {
        if (std::FILE* f = common::OpenFile(fileName_, "ab")) std::fclose(f);
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (existed ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(fileName_.c_str(), &db, flags, nullptr);
    std::string error;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        // Reading the schema is what tells a database from any other file.
        rc = sqlite3_exec(db, existed ? "SELECT count(*) FROM sqlite_master" : kSchema, nullptr, nullptr, nullptr);
    }
    // An empty file is a valid database without tables: give it ours. A
    // database with tables of its own is used as it is.
    bool tablesCreated = false;
    if (rc == SQLITE_OK && existed && TableCount(db) == 0) {
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        tablesCreated = rc == SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        if (!existed) common::RemoveFile(fileName_);
        throw std::runtime_error(fileName_ + ": " + error);
    }
    // A room is looked up by its number at every issue: an index keeps that
    // quick however many rooms the file holds (made once, in older files too;
    // a database of other tables is left as it is).
    if (TableHas(db, "T_Room", "RoomNo"))
        sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS T_Room_RoomNo ON T_Room(RoomNo)", nullptr, nullptr, nullptr);
    // Write-ahead logging: a commit is one flush of Client.mdb-wal, not a
    // rollback journal made, flushed twice and removed. (Kept in the file; a
    // file system that cannot share memory maps leaves the journal as it was.)
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    db_ = db;
    if (!existed) log_.WriteLog(common::Sys("本地数据库不存在，已新建: ") + fileName_);
    // A file the service may read but not write (restored by another user,
    // made immutable, its folder read-only) would lose every record without
    // a word: said at once, with the reason.
    // (SQLite opens a file it may not write read-only, and says so only here.)
    const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
    if (readOnly || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string why = readOnly ? "attempt to write a readonly database" : sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        log_.WriteLog(fileName_ + " cannot be written (" + why + "): no issue record and no request journal is kept "
                      "until it can be; check its owner, its mode and its folder's");
    }
    if (tablesCreated) log_.WriteLog("The local database had no tables; T_Room and T_IssueCardRecord were created: " + fileName_);
}

void TDoorlockRecordManager::Failed(const std::string& what, const std::exception& e) {
    const std::string message = e.what();
    // The open's own failure names the file already.
    log_.WriteLog(message.rfind(fileName_, 0) == 0 ? what + " failed: " + message
                                                   : fileName_ + ": " + what + " failed: " + message);
}

void TDoorlockRecordManager::EnsureOpen() {
    if (!db_) Open();
}

common::DateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    try {
        EnsureOpen();
        Statement q(db_, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        q.Text(":RoomNo", RoomNo);
        if (!q.Step()) return 0;
        const unsigned char* text = sqlite3_column_text(q.Raw(), 0);
        if (!text) return 0;
        if (sqlite3_column_type(q.Raw(), 0) != SQLITE_TEXT) return sqlite3_column_double(q.Raw(), 0);
        return common::ParseIsoDateTime(reinterpret_cast<const char*>(text)).value_or(0);
    } catch (const std::exception& e) {
        Failed("reading the last check-in time of a room", e);
        return 0;
    }
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo, common::DateTime LastCheckInTime) {
    try {
        EnsureOpen();
        Statement u(db_, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        u.Time(":LastCheckInTime", LastCheckInTime);
        u.Text(":RoomNo", RoomNo);
        u.Step();
        if (sqlite3_changes(db_) != 0) return;
    } catch (const std::exception& e) {
        Failed("storing the last check-in time of a room", e);
        return;
    }
    AddRoom(RoomNo, LastCheckInTime);
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomNo, common::DateTime LastCheckInTime) {
    try {
        EnsureOpen();
        Statement i(db_, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
        i.Text(":RoomNo", RoomNo);
        i.Time(":LastCheckInTime", LastCheckInTime);
        i.Step();
        log_.WriteLog(common::Sys("新建房间") + RoomNo);
    } catch (const std::exception& e) {
        Failed("adding a room", e);
    }
}

void TDoorlockRecordManager::AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                                const std::string& RoomNo, std::int32_t CardType,
                                                common::DateTime LastCheckInTime, common::DateTime CheckInTime,
                                                common::DateTime CheckOutTime, bool IsCopy,
                                                const std::string& GuestName, common::DateTime OpratingTime) {
    try {
        EnsureOpen();
        Statement i(db_, std::string("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                                     "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)") +
                             " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                             ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        i.Text(":RegisterId", RegisterId);
        i.Text(":CardNo", CardNo);
        i.Text(":RoomNo", RoomNo);
        i.Integer(":CardType", CardType);
        i.Time(":LastCheckInTime", LastCheckInTime);
        i.Time(":CheckInTime", CheckInTime);
        i.Time(":CheckOutTime", CheckOutTime);
        i.Integer(":IsCopy", IsCopy ? 1 : 0);
        i.Text(":GuestName", GuestName);
        i.Time(":OpratingTime", OpratingTime);
        i.Step();
    } catch (const std::exception& e) {
        Failed("recording an issue (T_IssueCardRecord)", e);
    }
}

// Made apart from kSchema, so a database that already has tables gets the journal too. Opening
// comes first: an empty file receives kSchema while it still counts 0 tables, which would no
// longer be so once the journal existed.
void TDoorlockRecordManager::EnsureRequestJournal() {
    EnsureOpen();
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS T_RequestJournal (Id INTEGER PRIMARY KEY, StartTime DATETIME, "
                     "Peer VARCHAR(60), RequestType VARCHAR(20), RoomNo VARCHAR(50), State VARCHAR(20))",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
}

std::int64_t TDoorlockRecordManager::RequestStarted(const std::string& Peer, const std::string& RequestType,
                                                    const std::string& RoomNo) {
    try {
        EnsureRequestJournal();
        Statement i(db_, "insert into T_RequestJournal(StartTime, Peer, RequestType, RoomNo, State) "
                         "Values(:StartTime, :Peer, :RequestType, :RoomNo, 'started')");
        i.Time(":StartTime", common::NowLocal());
        i.Text(":Peer", Peer);
        i.Text(":RequestType", RequestType);
        i.Text(":RoomNo", RoomNo);
        i.Step();
        return sqlite3_last_insert_rowid(db_);
    } catch (const std::exception& e) {
        Failed("journalling a request", e);
        return 0;
    }
}

void TDoorlockRecordManager::RequestAnswering(std::int64_t id, const std::string& answer) {
    if (id == 0) return;
    try {
        EnsureOpen();
        Statement u(db_, "update T_RequestJournal set State=:State where Id=:Id");
        u.Text(":State", "answering " + answer);
        u.Integer(":Id", id);
        u.Step();
    } catch (const std::exception& e) {
        Failed("journalling the answer of a request", e);
    }
}

void TDoorlockRecordManager::RequestEnded(std::int64_t id) {
    if (id == 0) return;
    try {
        EnsureOpen();
        // Not flushed: the next request's first write flushes it with its
        // own. Lost to a power cut, the request is named at the next start
        // as answered with its answer's delivery unknown, which it was not.
        struct Unflushed {
            sqlite3* db;
            explicit Unflushed(sqlite3* d) : db(d) { sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr); }
            ~Unflushed() { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
        } unflushed(db_);
        Statement d(db_, "delete from T_RequestJournal where Id=:Id");
        d.Integer(":Id", id);
        d.Step();
    } catch (const std::exception& e) {
        Failed("ending the journal entry of a request", e);
    }
}

// Belongs before the first request of a run, because a row of a request still in progress would
// look the same as one cut off by a stop.
void TDoorlockRecordManager::MarkUnansweredRequests() {
    try {
        EnsureRequestJournal();
        Statement q(db_, "select Id, StartTime, Peer, RequestType, RoomNo, State from T_RequestJournal where "
                         "State='started' or State like 'answering %'");
        std::vector<std::int64_t> ids;
        // Reads a column of the current row, with NULL as empty text, and converts it from UTF-8
        // to the system code page for the log.
        auto text = [&](int column) {
            const unsigned char* t = sqlite3_column_text(q.Raw(), column);
            return common::CodePage::System().FromUtf8(t ? reinterpret_cast<const char*>(t) : "");
        };
        while (q.Step()) {
            // The ids are collected and updated after the loop, so the table isn't changed while
            // the query is still walking through it.
            ids.push_back(sqlite3_column_int64(q.Raw(), 0));
            const std::string what = "The " + text(3) + " request of " + text(2) +
                                     (text(4).empty() ? std::string() : " for room " + text(4)) + ", received " + text(1);
            // Either "started" or "answering " and the answer. The prefix has ten characters, so
            // substr(10) below turns "answering 200, card 5" into "200, card 5".
            const std::string state = text(5);
            const std::string check = text(3) == "EraseCard" ? "Check the card that was on the encoder"
                                                             : "Check the card of that room";
            if (state == "started")
                log_.WriteLog(what + ", was being carried out when Kestavel stopped: it got no answer. " + check +
                              " (the repairs of the start-up are logged above)");
            else
                log_.WriteLog(what + ", was carried out, and its answer (" + state.substr(10) +
                              ") was being sent when Kestavel stopped: whether it reached the client is unknown");
        }
        // The new state no longer matches the query, so each request is reported once. If an
        // update fails, the rows not yet marked are reported again at the next start.
        for (const auto id : ids) {
            Statement u(db_, "update T_RequestJournal set State='unanswered' where Id=:Id");
            u.Integer(":Id", id);
            u.Step();
        }
    } catch (const std::exception& e) {
        log_.WriteLog(e.what());
    }
}

// Logs a failed opening instead of passing it on, so the caller continues without the database;
// each later operation tries to open it again through EnsureOpen.
void OpenRecordDatabase(TDoorlockRecordManager& manager, TLogFile& log) {
    try {
        manager.Open();
    } catch (const std::exception& e) {
        log.WriteLog(e.what());
    }
}

} // namespace kestavel
