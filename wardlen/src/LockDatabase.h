// TMYDATA: the lock database access object of a session. Every statement of
// the library goes through its primitives.
#pragma once

#include "DbEngine.h"

#include <memory>

namespace wardlen {

class TMYDATA {
public:
    explicit TMYDATA(std::unique_ptr<DbEngine> engine) : engine_(std::move(engine)) {}
    ~TMYDATA() { engine_->Close(); }

    bool Connect(int softwareType, const std::string& server);

    // The number of rows, or -1 when the statement failed.
    int ReadRows(const std::string& sql, Rows& out, const std::vector<Param>& params = {});
    bool Execute(const std::string& sql, const std::vector<Param>& params = {});
    // Several reads without parameters in one exchange where the server takes a batch; false when any fails.
    bool ReadBatch(const std::vector<std::string>& sqls, std::vector<Rows>& out);
    // Statements with parameters of their own in one exchange where the
    // server takes a batch (no transaction begun or ended inside it).
    bool RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out);
    // The last failed Execute was refused for a key already held: nothing was written.
    bool LastFailureWasDuplicateKey() const { return engine_->LastFailureWasDuplicateKey(); }
    // The last failed statement lost to another session (deadlock, lock wait): worth another try.
    bool LastFailureWasContention() const { return engine_->LastFailureWasContention(); }
    // A transaction of several statements. SQLite's takes the write lock at
    // once (BEGIN IMMEDIATE), so two never deadlock; SQL Server's take row
    // locks as they go and a deadlock's victim is rolled back by the server.
    // A name tells the transaction apart in the server's traces.
    bool Begin(const std::string& name = "");
    // Begin, the transaction's first statement and then a read (neither with
    // parameters) in one exchange with SQL Server; the read's rows in `read`.
    // False when any fails; the transaction may be open then, for the
    // caller's Rollback.
    bool BeginWithThenRead(const std::string& name, const std::string& sql, const std::string& readSql, Rows& read);
    // Statements without parameters or rows in one exchange where the server takes a batch.
    bool ExecuteBatch(const std::vector<std::string>& sqls);
    bool Commit(const std::string& name = "") { return CommitChecked(name) == CommitOutcome::Committed; }
    // A COMMIT that failed is not left as it is: a transaction it left open
    // (SQL Server keeps it after a lock wait that timed out, say) is rolled
    // back at once, so that nothing later runs inside it; then it was not
    // committed, for certain. Unknown: the server holds no transaction any
    // more (it committed, or rolled back itself), or could not be asked.
    enum class CommitOutcome { Committed, NotCommitted, Unknown };
    CommitOutcome CommitChecked(const std::string& name = "");
    // Whether the connection holds no transaction (SQL Server: @@TRANCOUNT is
    // 0); false also when it cannot be asked. A kept connection is handed on
    // only so.
    bool NoTransactionOpen();
    // Also after the server rolled back already (a deadlock victim): its
    // refusal then is no failure.
    void Rollback();
    // GetCardNo with @MaxNo by card model: the number; 0 when the procedure
    // answered that no number is free; -1 when it failed.
    int NextCardNo(int modelCode);
    // The @MaxNo NextCardNo asks with.
    static int MaxCardNo(int modelCode);
    // GetBedNo by database version; 0 on failure, start unchanged then.
    int BedNo(int cardNo, int issueKind, int dbVersion, int modelCode, common::DateTime& start);
    // 0, or -53248 when the statement failed.
    int CardStatusUpdate(int cardNo, int status, const std::string& operatorName);
    // A start or end time as the dialect writes it into a statement.
    std::string DateTimeLiteral(common::DateTime t) const;
    Dialect Kind() const { return engine_->Kind(); }
    bool InTransaction() const { return inTransaction_; }
    bool StillTheSameDatabase() const { return engine_->StillTheSameDatabase(); }
    std::vector<std::optional<TextCapacity>> TextColumnCapacities(const std::string& table,
                                                                  const std::vector<std::string>& columns) {
        return engine_->TextColumnCapacities(table, columns);
    }

private:
    // SQL Server's answer to a deadlock's victim (1205) and to a lock wait
    // that timed out (1222), and SQLite's busy database: run the statement
    // again, a few times, unless it is inside a transaction (the server
    // rolled that back: the transaction as a whole is its caller's to retry).
    static constexpr int kStatementTries = 4;
    template <class Attempt> bool Retried(const std::string& what, Attempt attempt);

    std::unique_ptr<DbEngine> engine_;
    bool inTransaction_ = false;
};

} // namespace wardlen
