#include "SqliteEngine.h"

#include "common/TextUtil.h"

#include "LibraryLog.h"
#include "SqliteLiterals.h"
#include "SqliteProcedures.h"

#include "common/CodePage.h"

#include <sqlite3.h>

#include <algorithm>
#include <sys/stat.h>

namespace wardlen {

namespace {

// A statement of the cache, bound to its parameters and to the literals
// taken out of its text, handed back when done.
class Stmt {
public:
    Stmt(SqliteStatementCache& cache, sqlite3* db, const std::string& sql, const std::vector<Param>& params)
        : cache_(cache), parameterized_(ParameterizeIntegerLiterals(sql)),
          sql_(parameterized_ ? parameterized_->sql : sql) {
        stmt_ = cache.Take(db, sql_);
        if (!stmt_) {
            ok_ = false;
            return;
        }
        int index = 1;
        for (const auto& p : params) {
            int rc;
            if (const auto* i = std::get_if<long long>(&p)) {
                rc = sqlite3_bind_int64(stmt_, index, *i);
            } else {
                const std::string utf8 = common::CodePage::System().ToUtf8(std::get<std::string>(p));
                rc = sqlite3_bind_text(stmt_, index, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) ok_ = false;
            ++index;
        }
        if (parameterized_)
            for (const long long literal : parameterized_->literals)
                if (sqlite3_bind_int64(stmt_, index++, literal) != SQLITE_OK) ok_ = false;
    }
    ~Stmt() { cache_.GiveBack(sql_, stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    SqliteStatementCache& cache_;
    const std::optional<ParameterizedText> parameterized_;
    const std::string& sql_; // the text prepared
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = true;
};

} // namespace

bool SqliteEngine::Connect(const std::string& catalog, const std::string& /*server*/) {
    Close();
    const std::string path = folder_ + catalog + ".db";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) { // never creates a lock database
        LibraryLog("The lock database " + catalog + " could not be reached: there is no " + path +
                   " (Folder in Wardlen.ini)");
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        (sqlite3_busy_timeout(db_, 5000),
         sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)) {
        LibraryLog("The lock database " + catalog + " could not be reached: " + path + ": " +
                   (db_ ? sqlite3_errmsg(db_) : "cannot be opened"));
        Close();
        return false;
    }
    path_ = path;
    device_ = static_cast<unsigned long long>(st.st_dev);
    inode_ = static_cast<unsigned long long>(st.st_ino);
    return true;
}

bool SqliteEngine::StillTheSameDatabase() const {
    struct stat st {};
    return db_ && ::stat(path_.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device_ &&
           static_cast<unsigned long long>(st.st_ino) == inode_;
}

void SqliteEngine::Close() {
    statements_.Clear(); // a connection with statements left open would not close
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

namespace {

// As the ODBC engine says it: the statement and SQLite's own words.
bool Failed(sqlite3* db, const std::string& sql) {
    LogFailedStatement(sql, sqlite3_errmsg(db));
    return false;
}

} // namespace

bool SqliteEngine::Query(const std::string& sql, const std::vector<Param>& params, Rows& out) {
    lastContention_ = false;
    if (!db_) return false;
    Stmt s(statements_, db_, sql, params);
    if (!s.ok()) return Failed(db_, sql);
    // The columns are read after the first step: a kept statement whose
    // table changed is prepared again by it, with the table's columns of now.
    int rc = sqlite3_step(s.get());
    const int n = sqlite3_column_count(s.get());
    for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(s.get(), i));
    const auto& cp = common::CodePage::System();
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s.get())) {
        std::vector<std::optional<std::string>> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto* text = sqlite3_column_text(s.get(), i);
            if (!text) row.emplace_back(std::nullopt);
            else row.emplace_back(cp.FromUtf8(reinterpret_cast<const char*>(text)));
        }
        out.values.push_back(std::move(row));
    }
    lastContention_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    return rc == SQLITE_DONE || Failed(db_, sql);
}

bool SqliteEngine::Execute(const std::string& sql, const std::vector<Param>& params) {
    lastDuplicateKey_ = false;
    lastContention_ = false;
    if (!db_) return false;
    Stmt s(statements_, db_, sql, params);
    if (!s.ok()) return Failed(db_, sql);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    const int extended = sqlite3_extended_errcode(db_);
    lastDuplicateKey_ = rc != SQLITE_DONE && (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_UNIQUE);
    lastContention_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    return rc == SQLITE_DONE || Failed(db_, sql);
}

bool SqliteEngine::RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) {
    const bool reads = std::all_of(batch.begin(), batch.end(), [](const BatchStatement& b) { return b.rows; });
    // Inside a transaction of the caller's the reads are in it already.
    const bool own = reads && batch.size() > 1 && db_ && sqlite3_get_autocommit(db_) != 0 && Execute("BEGIN", {});
    const bool ok = DbEngine::RunBatch(batch, out);
    if (own) {
        const bool contention = lastContention_;
        Execute("COMMIT", {}) || Execute("ROLLBACK", {}); // a read transaction: nothing to lose
        lastContention_ = contention;
    }
    return ok;
}

std::optional<long long> SqliteEngine::GetCardNo(int maxNo) {
    if (!db_) return std::nullopt;
    return sqlite_procedures::GetCardNo(*this, maxNo);
}

std::optional<int> SqliteEngine::GetBedNo(BedNoCall& call) {
    if (!db_) return std::nullopt;
    return sqlite_procedures::GetBedNo(*this, call);
}

// Reads sizes from the declared column types: "NVARCHAR(50)" gives 50 with the national flag set.
// A column that is missing, or whose type is no sized character type, stays nullopt.
std::vector<std::optional<TextCapacity>> SqliteEngine::TextColumnCapacities(const std::string& table,
                                                                          const std::vector<std::string>& columns) {
    std::vector<std::optional<TextCapacity>> capacities(columns.size());
    Rows rows;
    // The table's name is the library's own, never a caller's.
    if (!db_ || !Query("PRAGMA table_info(" + table + ")", {}, rows)) return capacities;
    for (std::size_t r = 0; r < rows.Count(); ++r) {
        const std::string name = common::ToUpperAscii(rows.Text(r, "name"));
        const std::string type = common::ToUpperAscii(rows.Text(r, "type"));
        const auto open = type.find('('), close = type.find(')');
        if (open == std::string::npos || close == std::string::npos || close <= open + 1) continue;
        const bool national = type.rfind("NVARCHAR", 0) == 0 || type.rfind("NCHAR", 0) == 0;
        const bool narrow = type.rfind("VARCHAR", 0) == 0 || type.rfind("CHAR", 0) == 0;
        if (!national && !narrow) continue;
        const std::string digits = type.substr(open + 1, close - open - 1);
        // Skips sizes such as "MAX" or "10,2", and the limit of six digits keeps stoul from
        // overflowing.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) continue;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (common::ToUpperAscii(columns[i]) == name)
                capacities[i] = TextCapacity{static_cast<std::size_t>(std::stoul(digits)), national, national ? 0 : 936};
    }
    return capacities;
}

} // namespace wardlen
