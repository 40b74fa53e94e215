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

// How this simulated installation's GetCardNo hands numbers out: the lock
// software promises a free number from 1 to @MaxNo, not which one.
// lockdb-sim init --card-numbers keeps the choice in SimCardNumbers.
enum class CardNumbers { Rising, LowestFree };

std::optional<CardNumbers> CardNumberPolicy(DbEngine& engine) {
    bool failed = false;
    const auto kept = SingleInteger(engine, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                            "'SimCardNumbers'", {}, failed);
    if (failed) return std::nullopt;
    if (!kept || *kept == 0) return CardNumbers::Rising;
    const auto lowest = SingleInteger(engine, "SELECT count(*) FROM SimCardNumbers WHERE MODE = 'lowest-free'", {}, failed);
    if (failed) return std::nullopt;
    return lowest && *lowest > 0 ? CardNumbers::LowestFree : CardNumbers::Rising;
}

// The lowest number from 1 to maxNo that no card's rows carry; 0 when there is none.
std::optional<long long> LowestFreeNumber(DbEngine& engine, int maxNo) {
    bool failed = false;
    const auto freeNumber = SingleInteger(
        engine,
        "WITH used(n) AS (SELECT CARDNO FROM CardInfo UNION SELECT CARDNO FROM CardLock UNION SELECT CARDNO FROM "
        "CardDoor) SELECT c FROM (SELECT 1 AS c UNION ALL SELECT n + 1 FROM used) WHERE c BETWEEN 1 AND ? AND c NOT "
        "IN (SELECT n FROM used WHERE n IS NOT NULL) ORDER BY c LIMIT 1",
        {static_cast<long long>(maxNo)}, failed);
    if (failed) return std::nullopt;
    return freeNumber.value_or(0);
}

} // namespace

std::optional<long long> GetCardNo(DbEngine& engine, int maxNo) {
    const auto policy = CardNumberPolicy(engine);
    if (!policy) return std::nullopt;
    if (*policy == CardNumbers::LowestFree) {
        // Under the database's write lock, as the rising numbers are: two callers never share one.
        if (!engine.Execute("BEGIN IMMEDIATE", {})) return std::nullopt;
        const auto number = LowestFreeNumber(engine, maxNo);
        if (!number || !engine.Execute("COMMIT", {})) {
            engine.Execute("ROLLBACK", {});
            return std::nullopt;
        }
        return number;
    }
    bool failed = false;
    // A number is handed out once, whatever keys the schema has: the last one
    // given is kept, and the next is above it and above every number in use
    // (numbers still carried by rows of a failed issue are never given
    // again). Taken and read under the database's write lock, so two callers
    // at the same moment never share one.
    if (!engine.Execute("CREATE TABLE IF NOT EXISTS CardNoHandedOut (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
                        "LAST INTEGER NOT NULL)",
                        {}) ||
        !engine.Execute("BEGIN IMMEDIATE", {}))
        return std::nullopt;
    std::optional<long long> next;
    // Each highest number read on its own, so each is read from its index's
    // end, not by a scan of every card the installation ever had.
    if (engine.Execute("INSERT INTO CardNoHandedOut (ID, LAST) SELECT 1, MAX(IFNULL((SELECT MAX(CARDNO) FROM "
                       "CardInfo), 0), IFNULL((SELECT MAX(CARDNO) FROM CardLock), 0), IFNULL((SELECT MAX(CARDNO) FROM "
                       "CardDoor), 0)) + 1 WHERE 1 ON CONFLICT (ID) DO UPDATE SET LAST = MAX(LAST + 1, excluded.LAST)",
                       {}))
        next = SingleInteger(engine, "SELECT LAST FROM CardNoHandedOut WHERE ID = 1", {}, failed);
    if (!next || failed || !engine.Execute("COMMIT", {})) {
        engine.Execute("ROLLBACK", {});
        return std::nullopt;
    }
    if (*next <= maxNo) return *next;
    return LowestFreeNumber(engine, maxNo);
}

std::optional<int> GetBedNo(DbEngine& engine, BedNoCall& call) {
    // As the lock software does: bed 1, recorded on the card, start unchanged.
    if (!engine.Execute("UPDATE CardInfo SET BEDNO=1 WHERE CARDNO=? AND BEDNO IS NOT 1",
                        {static_cast<long long>(call.cardNo)}))
        return std::nullopt;
    return 1;
}

} // namespace wardlen::sqlite_procedures
