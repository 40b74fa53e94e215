#include "LockDatabase.h"

#include "Catalog.h"

#include "Encodings.h"
#include "Statements.h"
#include "wardlen.h"

namespace wardlen {

bool TMYDATA::Connect(int softwareType, const std::string& server) {
    const std::string catalog = CatalogOf(softwareType);
    if (catalog.empty()) return false;
    if (!engine_->Connect(catalog, server)) return false;
    if (Kind() == Dialect::TSql) engine_->Execute("SET NOCOUNT ON", {}); // outcome not checked
    return true;
}

int TMYDATA::ReadRows(const std::string& sql, Rows& out, const std::vector<Param>& params) {
    out = Rows{};
    if (!engine_->Query(sql, params, out)) return -1;
    return static_cast<int>(out.Count());
}

bool TMYDATA::Execute(const std::string& sql, const std::vector<Param>& params) { return engine_->Execute(sql, params); }

int TMYDATA::NextCardNo(int modelCode) {
    auto n = engine_->GetCardNo(modelCode == kDecimalModel ? 99999 : 917503);
    return n ? static_cast<int>(*n) : 0;
}

int TMYDATA::BedNo(int cardNo, int issueKind, int dbVersion, int modelCode, common::DateTime& start) {
    BedNoCall call;
    call.cardNo = cardNo;
    call.cardType = 9;
    call.keyFlag = issueKind;
    if (dbVersion >= 281) call.maxBed = modelCode == kDecimalModel ? 31 : 250;
    call.startTime = start;
    auto bed = engine_->GetBedNo(call);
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

bool TMYDATA::Begin() {
    return engine_->Execute(Kind() == Dialect::TSql ? "BEGIN TRANSACTION" : "BEGIN IMMEDIATE", {});
}

bool TMYDATA::Commit() { return engine_->Execute(Kind() == Dialect::TSql ? "COMMIT TRANSACTION" : "COMMIT", {}); }

void TMYDATA::Rollback() {
    const bool contention = engine_->LastFailureWasContention();
    engine_->Execute(Kind() == Dialect::TSql ? "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" : "ROLLBACK", {});
    // What the caller asks of the failure is the work's, not the rollback's.
    engine_->KeepContention(contention);
}

} // namespace wardlen
