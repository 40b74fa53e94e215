#include "SqliteProcedures.h"

namespace wardlen::sqlite_procedures {

namespace {

// The first column of the first row; nullopt for no row or null. `failed`
// tells a failed statement from an empty answer.
std::optional<long long> SingleInteger(DbEngine& engine, const std::string& sql, const std::vector<Param>& params,
                                       bool& failed) {
    Rows rows;
    failed = !engine.Query(sql, params, rows);
    if (failed || rows.Count() == 0 || rows.columns.empty() || !rows.values[0][0]) return std::nullopt;
    return rows.Int(0, rows.columns[0]);
}

} // namespace

std::optional<long long> GetCardNo(DbEngine& engine, int maxNo) {
    bool failed = false;
    // Numbers still carried by rows of a failed issue are never handed out again.
    const auto largest = SingleInteger(engine,
                                       "SELECT MAX(n) FROM (SELECT MAX(CARDNO) AS n FROM CardInfo UNION ALL "
                                       "SELECT MAX(CARDNO) FROM CardLock UNION ALL SELECT MAX(CARDNO) FROM CardDoor)",
                                       {}, failed);
    if (failed) return std::nullopt;
    const long long next = largest.value_or(0) + 1;
    if (next <= maxNo) return next;
    const auto freeNumber = SingleInteger(
        engine,
        "WITH used(n) AS (SELECT CARDNO FROM CardInfo UNION SELECT CARDNO FROM CardLock UNION SELECT CARDNO FROM "
        "CardDoor) SELECT c FROM (SELECT 1 AS c UNION ALL SELECT n + 1 FROM used) WHERE c BETWEEN 1 AND ? AND c NOT "
        "IN (SELECT n FROM used WHERE n IS NOT NULL) ORDER BY c LIMIT 1",
        {static_cast<long long>(maxNo)}, failed);
    if (failed) return std::nullopt;
    return freeNumber.value_or(0);
}

std::optional<int> GetBedNo(DbEngine& engine, BedNoCall& call) {
    // As the lock software does: bed 1, recorded on the card, start unchanged.
    if (!engine.Execute("UPDATE CardInfo SET BEDNO=1 WHERE CARDNO=?", {static_cast<long long>(call.cardNo)}))
        return std::nullopt;
    return 1;
}

} // namespace wardlen::sqlite_procedures
