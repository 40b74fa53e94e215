#include "LockDatabase.h"

#include "Catalog.h"

#include "Encodings.h"
#include "LibraryLog.h"
#include "Statements.h"
#include "wardlen.h"

#include <chrono>
#include <thread>

namespace wardlen {

bool TMYDATA::Connect(int softwareType, const std::string& server) {
    const std::string catalog = CatalogOf(softwareType);
    if (catalog.empty()) return false;
    inTransaction_ = false; // a new connection has none open
    if (!engine_->Connect(catalog, server)) return false;
    if (Kind() == Dialect::TSql) engine_->Execute("SET NOCOUNT ON", {}); // outcome not checked
    return true;
}

template <class Attempt> bool TMYDATA::Retried(const std::string& what, Attempt attempt) {
    for (int tries = 1;; ++tries) {
        if (attempt()) return true;
        // Inside a transaction the engine may have undone the earlier statements along with this
        // one; repeating it alone would keep only part of the work.
        if (inTransaction_ || !engine_->LastFailureWasContention() || tries >= kStatementTries) return false;
        LibraryLog("A statement lost to another session (a deadlock's victim, or a lock wait timed out); it is run "
                   "again (" + std::to_string(tries + 1) + " of " + std::to_string(kStatementTries) + "): " +
                   what.substr(0, 80));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * tries));
    }
}

int TMYDATA::ReadRows(const std::string& sql, Rows& out, const std::vector<Param>& params) {
    const bool ok = Retried(sql, [&] {
        // Each try starts empty, so that no rows of a failed one stay in the result.
        out = Rows{};
        return engine_->Query(sql, params, out);
    });
    // -1 is a failed read, 0 one that found nothing.
    return ok ? static_cast<int>(out.Count()) : -1;
}

namespace {
// Statements without parameters as a batch, each read or not.
std::vector<BatchStatement> Plain(const std::vector<std::string>& sqls, bool rows) {
    std::vector<BatchStatement> batch;
    for (const auto& sql : sqls) batch.push_back({sql, {}, rows});
    return batch;
}
} // namespace

bool TMYDATA::ReadBatch(const std::vector<std::string>& sqls, std::vector<Rows>& out) {
    return RunBatch(Plain(sqls, true), out);
}

bool TMYDATA::RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) {
    return Retried(batch.empty() ? std::string() : batch.front().sql, [&] { return engine_->RunBatch(batch, out); });
}

bool TMYDATA::Execute(const std::string& sql, const std::vector<Param>& params) {
    return Retried(sql, [&] { return engine_->Execute(sql, params); });
}

int TMYDATA::MaxCardNo(int modelCode) { return modelCode == kDecimalModel ? 99999 : 917503; }

int TMYDATA::NextCardNo(int modelCode) {
    std::optional<long long> n;
    Retried("GetCardNo", [&] { return (n = engine_->GetCardNo(MaxCardNo(modelCode))).has_value(); });
    if (!n) return -1;
    return *n < 1 || *n > MaxCardNo(modelCode) ? 0 : static_cast<int>(*n);
}

int TMYDATA::BedNo(int cardNo, int issueKind, int dbVersion, int modelCode, common::DateTime& start) {
    BedNoCall call;
    call.cardNo = cardNo;
    call.cardType = 9;
    call.keyFlag = issueKind;
    if (dbVersion >= 281) call.maxBed = modelCode == kDecimalModel ? 31 : 250;
    call.startTime = start;
    std::optional<int> bed;
    Retried("GetBedNo", [&] {
        // Each try gets its own copy: what a failed call changed reaches neither the next try nor
        // `start`, which is set only on success.
        BedNoCall attempt = call;
        bed = engine_->GetBedNo(attempt);
        if (bed) call = attempt;
        return bed.has_value();
    });
    if (!bed) return 0;
    start = call.startTime;
    return *bed;
}

int TMYDATA::CardStatusUpdate(int cardNo, int status, const std::string& operatorName) {
    const bool ok = status == 1 ? Execute(statements::RestoreCardStatus(cardNo), {std::string()})
                                : Execute(statements::ChangeCardStatus(cardNo, status, Kind()), {operatorName});
    return ok ? 0 : WARDLEN_DATABASE_FAILED;
}

std::string TMYDATA::DateTimeLiteral(common::DateTime t) const { return statements::DateTimeLiteral(Kind(), t); }

bool TMYDATA::Begin(const std::string& name) {
    const std::string named = name.empty() ? "" : " " + name;
    inTransaction_ = Retried("BEGIN", [&] {
        return engine_->Execute(Kind() == Dialect::TSql ? "BEGIN TRANSACTION" + named : "BEGIN IMMEDIATE", {});
    });
    return inTransaction_;
}

bool TMYDATA::BeginWithThenRead(const std::string& name, const std::string& sql, const std::string& readSql,
                                Rows& read) {
    read = Rows{};
    if (Kind() != Dialect::TSql) return Begin(name) && Execute(sql) && ReadRows(readSql, read) >= 0;
    inTransaction_ = true; // from here on nothing is run again on its own: the caller rolls back and retries
    // Without parameters the batch is sent as it is, not by sp_executesql: it may begin a transaction.
    std::vector<Rows> got;
    if (!engine_->RunBatch({{"BEGIN TRANSACTION " + name, {}, false}, {sql, {}, false}, {readSql, {}, true}}, got))
        return false;
    read = std::move(got[2]);
    return true;
}

bool TMYDATA::ExecuteBatch(const std::vector<std::string>& sqls) {
    std::vector<Rows> none;
    return RunBatch(Plain(sqls, false), none);
}

TMYDATA::CommitOutcome TMYDATA::CommitChecked(const std::string& name) {
    inTransaction_ = false;
    const std::string named = name.empty() ? "" : " " + name;
    if (engine_->Execute(Kind() == Dialect::TSql ? "COMMIT TRANSACTION" + named : "COMMIT", {})) return CommitOutcome::Committed;
    const bool contention = engine_->LastFailureWasContention();
    if (Kind() != Dialect::TSql) {
        // SQLite keeps a transaction whose COMMIT failed (a busy database): given up, it wrote nothing.
        engine_->Execute("ROLLBACK", {});
        engine_->KeepContention(contention);
        return CommitOutcome::NotCommitted;
    }
    Rows open;
    if (!engine_->Query("SELECT @@TRANCOUNT AS N", {}, open) || open.Count() != 1) {
        engine_->KeepContention(contention);
        return CommitOutcome::Unknown;
    }
    if (open.Int(0, "N") == 0) {
        engine_->KeepContention(contention);
        return CommitOutcome::Unknown;
    }
    LibraryLog("The COMMIT of the transaction" + named + " failed and left it open (the statement above): it is rolled "
               "back, so that nothing after it runs inside it");
    const bool rolledBack = engine_->Execute("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", {});
    engine_->KeepContention(contention);
    return rolledBack ? CommitOutcome::NotCommitted : CommitOutcome::Unknown;
}

bool TMYDATA::NoTransactionOpen() {
    if (Kind() != Dialect::TSql) return !inTransaction_;
    Rows open;
    return engine_->Query("SELECT @@TRANCOUNT AS N", {}, open) && open.Count() == 1 && open.Int(0, "N") == 0;
}

void TMYDATA::Rollback() {
    inTransaction_ = false;
    const bool contention = engine_->LastFailureWasContention();
    // SQL Server has already rolled back a deadlock's victim, and a bare ROLLBACK would then be an
    // error.
    engine_->Execute(Kind() == Dialect::TSql ? "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" : "ROLLBACK", {});
    // What the caller asks of the failure is the work's, not the rollback's.
    engine_->KeepContention(contention);
}

} // namespace wardlen
