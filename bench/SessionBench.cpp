// A session start (connect, log in, read SysPara, set up the encoder) and a
// key issue through Wardlen's exports, for each way of reaching the lock
// database: the SQLite engine, the ODBC engine with the SQLite3 driver, and
// the ODBC engine in the T-SQL dialect through FreeTDS and tds-sim; and on
// the SQLite engine, an installation ten years old beside a new one.
//   bench_session [RUNS]
#include "Figures.h"
#include "JournalFormat.h"
#include "TestSupport.h"

#include <wardlen.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// What years of use leave in the lock database and the Wardlen folder.
struct Age {
    int dayLogs = 0;         // a service that keeps its day logs beside Wardlen.ini
    int roomHistory = 0;     // erased guest cards of room 0101 in the lock database
    int foreignJournals = 0; // journals of another lock database (Wardlen.ini once pointed elsewhere)
    int damagedJournals = 0; // journals kept aside as damaged
};

void AgeFolder(const testsupport::TempDir& dir, const Age& age) {
    for (int day = 0; day < age.dayLogs; ++day) {
        char log[32];
        std::snprintf(log, sizeof log, "%08d.LOG", 20170101 + day);
        testsupport::WriteFile(dir.File(log), "a day's log\n");
    }
    if (age.roomHistory > 0) {
        const std::string db = dir.File("Lock_IC.db"), count = std::to_string(age.roomHistory);
        testsupport::SqliteScalar(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + count +
                                          ") INSERT INTO CardInfo(CARDNO,CARDTYPE,STATUS,BEDNO,CARDID) "
                                          "SELECT i,9,3,0,i FROM n");
        testsupport::SqliteScalar(db, "INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) SELECT CARDNO,'0101',1 FROM "
                                      "CardInfo WHERE CARDNO<=" + count);
    }
    wardlen::Intent entry;
    entry.cardNo = 7;
    entry.port = 1;
    entry.step = wardlen::Step::Writing;
    const std::string elsewhere = "odbc:FreeTDS:lockserver:Lock_IC";
    const std::string foreign = wardlen::SerializeJournal({"another desk", elsewhere, {entry}, "desk-2", 4242});
    for (int i = 0; i < age.foreignJournals; ++i) {
        const std::string name = dir.File("Wardlen-4242-" + std::to_string(10000000 + i) + "@" +
                                          wardlen::DatabaseTag(elsewhere) + ".journal");
        testsupport::WriteFile(name, foreign);
        testsupport::WriteFile(name + ".lock", "");
    }
    if (age.damagedJournals > 0) testsupport::Run("mkdir -p '" + dir.File("Wardlen-damaged") + "'");
    for (int i = 0; i < age.damagedJournals; ++i)
        testsupport::WriteFile(dir.File("Wardlen-damaged/Wardlen-1-" + std::to_string(i) + ".journal.damaged-x"), "?");
}

struct Result {
    Figures session, issue;
};

Result Bench(const char* name, int runs, const std::string& wardlenIni, bool withTdsSim, const struct Age& age = {}) {
    testsupport::TempDir dir;
    testsupport::PrepareInstallation(dir.Path());
    AgeFolder(dir, age);
    std::unique_ptr<testsupport::TdsSim> server;
    std::string ini = wardlenIni;
    if (withTdsSim) {
        server = std::make_unique<testsupport::TdsSim>(dir.Path());
        ini += "Port=" + std::to_string(server->Port()) + "\n";
    }
    testsupport::WriteFile(dir.File("Wardlen.ini"), ini);

    // The first start settles (and learns) what the folder holds; the figures are of the starts after it.
    if (StartSession_v2(1, 9, nullptr, "Bench") != 0) std::abort();
    EndSession();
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
    return {session, issue};
}

void Beside(const char* what, double aged, double fresh, const char* goal) {
    std::printf("  %s: %.2fx a new installation's (goal: %s)\n", what, aged / fresh, goal);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string sqlite = "[LockDatabase]\nEngine=sqlite\n";
    std::printf("%d runs each; every figure includes the simulated encoder's file\n", runs);
    const Result fresh = Bench("SQLite engine, a new installation", runs, sqlite, false);
    struct Aged {
        const char* name;
        struct Age age;
        bool issue; // the figure that grows: NewKey's, else the session start's
        const char* goal;
    };
    const Aged aged[] = {
        {"SQLite engine, 3650 day logs in the Wardlen folder", {3650, 0, 0, 0}, false, "under 1.10x"},
        {"SQLite engine, 10000 earlier cards of the room", {0, 10000, 0, 0}, true, "at most 1.5x"},
        {"SQLite engine, 10000 journals of another lock database", {0, 0, 10000, 0}, false, "under 1.10x"},
        {"SQLite engine, 10000 damaged journals kept aside", {0, 0, 0, 10000}, false, "under 1.10x"},
    };
    for (const auto& a : aged) {
        const Result r = Bench(a.name, runs, sqlite, false, a.age);
        if (a.issue) Beside("NewKey", r.issue.medianUs, fresh.issue.medianUs, a.goal);
        else Beside("session start", r.session.medianUs, fresh.session.medianUs, a.goal);
    }
    Bench("ODBC engine, SQLite3 driver", runs, "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n", false);
    Bench("ODBC engine, FreeTDS and tds-sim (TDS 7.4 over loopback)", runs,
          "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\n", true);
    return 0;
}
