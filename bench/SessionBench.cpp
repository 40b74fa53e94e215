// A session start (connect, log in, read SysPara, set up the encoder) and a
// key issue through Wardlen's exports, for each way of reaching the lock
// database: the SQLite engine, the ODBC engine with the SQLite3 driver, and
// the ODBC engine in the T-SQL dialect through FreeTDS and tds-sim.
//   bench_session [RUNS]
#include "Figures.h"
#include "TestSupport.h"

#include <wardlen.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// `dayLogs`: that many day logs beside Wardlen.ini, as ten years of a
// service that keeps its logs in the Wardlen folder leave there.
// `roomHistory`: that many erased guest cards of room 0101 already in the
// lock database, as years of stays leave there.
void Bench(const char* name, int runs, const std::string& wardlenIni, bool withTdsSim, int dayLogs = 0,
           int roomHistory = 0) {
    testsupport::TempDir dir;
    testsupport::PrepareInstallation(dir.Path());
    if (roomHistory > 0) {
        const std::string db = dir.File("Lock_IC.db"), count = std::to_string(roomHistory);
        testsupport::SqliteScalar(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + count +
                                          ") INSERT INTO CardInfo(CARDNO,CARDTYPE,STATUS,BEDNO,CARDID) "
                                          "SELECT i,9,3,0,i FROM n");
        testsupport::SqliteScalar(db, "INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) SELECT CARDNO,'0101',1 FROM "
                                      "CardInfo WHERE CARDNO<=" + count);
    }
    for (int day = 0; day < dayLogs; ++day) {
        char log[32];
        std::snprintf(log, sizeof log, "%08d.LOG", 20170101 + day);
        testsupport::WriteFile(dir.File(log), "a day's log\n");
    }
    std::unique_ptr<testsupport::TdsSim> server;
    std::string ini = wardlenIni;
    if (withTdsSim) {
        server = std::make_unique<testsupport::TdsSim>(dir.Path());
        ini += "Port=" + std::to_string(server->Port()) + "\n";
    }
    testsupport::WriteFile(dir.File("Wardlen.ini"), ini);

    const Figures session = Measure(runs, [] {
        if (StartSession_v2(1, 9, nullptr, "Bench") != 0) std::abort();
        EndSession();
    });
    if (StartSession_v2(1, 9, nullptr, "Bench") != 0) std::abort();
    const Figures issue = Measure(runs, [&] {
        testsupport::EncoderSet(dir.Path(), "Card", "Data", "");
        int32_t card = 0;
        if (NewKey(1, "0101", "0000", "202612141400204012161200", "Guest", nullptr, 0, 1, &card) != 0) std::abort();
    });
    EndSession();
    std::printf("%s\n", name);
    Print("  session start and end", session);
    Print("  NewKey (session open)", issue);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    std::printf("%d runs each; every figure includes the simulated encoder's file\n", runs);
    Bench("SQLite engine", runs, "[LockDatabase]\nEngine=sqlite\n", false);
    Bench("SQLite engine, 3650 day logs in the Wardlen folder", runs, "[LockDatabase]\nEngine=sqlite\n", false, 3650);
    Bench("SQLite engine, 10000 earlier cards of the room", runs, "[LockDatabase]\nEngine=sqlite\n", false, 0, 10000);
    Bench("ODBC engine, SQLite3 driver", runs, "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n", false);
    Bench("ODBC engine, FreeTDS and tds-sim (TDS 7.4 over loopback)", runs,
          "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\n", true);
    return 0;
}
