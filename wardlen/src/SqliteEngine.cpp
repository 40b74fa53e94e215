#include "SqliteEngine.h"

#include "LibraryLog.h"
#include "SqliteProcedures.h"

#include "common/CodePage.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace wardlen {

namespace {

class Stmt {
public:
    Stmt(sqlite3* db, const std::string& sql, const std::vector<Param>& params) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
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
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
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
    return true;
}

void SqliteEngine::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool SqliteEngine::Query(const std::string& sql, const std::vector<Param>& params, Rows& out) {
    lastContention_ = false;
    if (!db_) return false;
    Stmt s(db_, sql, params);
    if (!s.ok()) return false;
    const int n = sqlite3_column_count(s.get());
    for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(s.get(), i));
    const auto& cp = common::CodePage::System();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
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
    return rc == SQLITE_DONE;
}

bool SqliteEngine::Execute(const std::string& sql, const std::vector<Param>& params) {
    lastDuplicateKey_ = false;
    lastContention_ = false;
    if (!db_) return false;
    Stmt s(db_, sql, params);
    if (!s.ok()) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    const int extended = sqlite3_extended_errcode(db_);
    lastDuplicateKey_ = rc != SQLITE_DONE && (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_UNIQUE);
    lastContention_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    return rc == SQLITE_DONE;
}

std::optional<long long> SqliteEngine::GetCardNo(int maxNo) {
    if (!db_) return std::nullopt;
    return sqlite_procedures::GetCardNo(*this, maxNo);
}

std::optional<int> SqliteEngine::GetBedNo(BedNoCall& call) {
    if (!db_) return std::nullopt;
    return sqlite_procedures::GetBedNo(*this, call);
}

} // namespace wardlen
