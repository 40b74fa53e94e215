// The simulated installation: a SQLite file <Folder>/<Catalog>.db, with the
// two stored procedures of the lock software made of plain statements.
#pragma once

#include "DbEngine.h"
#include "SqliteStatementCache.h"

#include <memory>

struct sqlite3;

namespace wardlen {

class SqliteEngine : public DbEngine {
public:
    explicit SqliteEngine(std::string folder) : folder_(std::move(folder)) {}
    ~SqliteEngine() override { Close(); }

    Dialect Kind() const override { return Dialect::Sqlite; }
    bool Connect(const std::string& catalog, const std::string& server) override;
    void Close() override;
    bool StillTheSameDatabase() const override;
    bool Query(const std::string& sql, const std::vector<Param>& params, Rows& out) override;
    bool Execute(const std::string& sql, const std::vector<Param>& params) override;
    // A batch of reads in one read transaction: one snapshot of the
    // database, and one taking of SQLite's read lock instead of one for each.
    bool RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) override;
    std::optional<long long> GetCardNo(int maxNo) override;
    std::optional<int> GetBedNo(BedNoCall& call) override;
    // The sizes the simulated installation declares (VARCHAR(50)), counted as
    // a Chinese SQL Server (Chinese_PRC_CI_AS) counts them: varchar in code
    // page 936 bytes, nvarchar in characters. So the demo refuses what a
    // hotel's server would.
    std::vector<std::optional<TextCapacity>> TextColumnCapacities(const std::string& table,
                                                                  const std::vector<std::string>& columns) override;

private:
    std::string folder_;
    sqlite3* db_ = nullptr;
    SqliteStatementCache statements_; // of db_, cleared before it closes
    std::string path_;
    unsigned long long device_ = 0, inode_ = 0; // the file opened
};

} // namespace wardlen
