// IssueCard and ReadCard through the real kestavel binary, the simulated
// installation and encoder, beside a bare loopback TCP exchange.
//   bench_requests [RUNS] [--odbc | --tds]   --odbc: the lock database through
//   unixODBC and the SQLite3 ODBC driver instead of the direct SQLite engine;
//   --tds: through FreeTDS and tds-sim, the SQL Server path; --clients N: also
//   N clients at once, and how long the longest waited beside the p99;
//   with --soak S also S seconds of them issuing and reading, and the
//   service's resident memory as it goes.
//   --rooms N: the local records kept, with N other rooms in T_Room.
//   TMPDIR=/dev/shm puts the program folder on tmpfs.
#include "BareLoopback.h"
#include "CountingTdsProxy.h"
#include "Figures.h"
#include "KestavelProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The service's fsync and fdatasync calls so far, as the preloaded counter keeps them.
long SyncsSoFar(const std::string& counterFile) {
    long n = 0;
    const int fd = ::open(counterFile.c_str(), O_RDONLY);
    if (fd >= 0 && ::pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
    if (fd >= 0) ::close(fd);
    return n;
}

// The service's resident memory in KiB (VmRSS), 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
    const std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 300;
    bool odbc = false, tds = false;
    int clients = 0, soakSeconds = 0, rooms = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--odbc") == 0) odbc = true;
        else if (std::strcmp(argv[i], "--tds") == 0) tds = true;
        else if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) clients = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) soakSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rooms") == 0 && i + 1 < argc) rooms = std::atoi(argv[++i]);
        else runs = std::atoi(argv[i]);
    }
    // --rooms N: the local records kept (SaveDoorlockRecord=1), in a
    // Client.mdb whose T_Room already holds N other rooms.
    KestavelProcess kestavel(rooms >= 0 ? "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n" : "[DoorlockOption]\r\n");
    if (rooms > 0) {
        const std::string mdb = kestavel.File("Client.mdb");
        testsupport::WriteFile(mdb, ""); // an empty file is a new database
        testsupport::SqliteScalar(mdb, "CREATE TABLE T_Room (RoomNo VARCHAR(50), LastCheckInTime DATETIME)");
        testsupport::SqliteScalar(mdb, "CREATE TABLE T_IssueCardRecord (RegisterId VARCHAR(50), CardNo VARCHAR(50), "
                                       "RoomNo VARCHAR(50), CardType INTEGER, LastCheckInTime DATETIME, CheckInTime "
                                       "DATETIME, CheckOutTime DATETIME, IsCopy BOOLEAN, GuestName VARCHAR(100), "
                                       "OpratingTime DATETIME)");
        testsupport::SqliteScalar(mdb, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                           std::to_string(rooms) + ") INSERT INTO T_Room SELECT printf('R%07d', i), "
                                           "'2026-01-01 14:00:00' FROM n");
    }
    std::unique_ptr<testsupport::TdsSim> server;
    std::unique_ptr<CountingTdsProxy> proxy;
    if (odbc)
        testsupport::WriteFile(kestavel.File("Wardlen.ini"),
                               "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n");
    if (tds) {
        // In clear through the counting proxy, so its packets can be counted.
        server = std::make_unique<testsupport::TdsSim>(kestavel.Home(), "3157", "", "off");
        proxy = std::make_unique<CountingTdsProxy>(server->Port());
        testsupport::WriteFile(kestavel.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nEncrypt=0\nPort=" +
                                                                 std::to_string(proxy->Port()) + "\n");
    }
    // Every fsync and fdatasync of the service is counted.
    testsupport::TempDir counting;
    const std::string counter = counting.File("syncs");
    testsupport::WriteFile(counter, std::string(sizeof(long), '\0'));
    ::setenv("KESTAVEL_BENCH_SYNCS", counter.c_str(), 1);
    ::setenv("LD_PRELOAD", BENCH_SYNC_COUNTER, 1);
    kestavel.Start();
    ::unsetenv("LD_PRELOAD");
    BareLoopbackServer bare(std::string(160, 'x') + '\0');
    const std::string issue = IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00");
    const std::string read = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
    for (int i = 0; i < 20; ++i) kestavel.Send(issue);

    const Figures bareFigures = Measure(runs, [&] { testsupport::Exchange(bare.Port(), issue + '\0'); });
    const long syncsBeforeIssues = SyncsSoFar(counter);
    const long messagesBeforeIssues = proxy ? proxy->Messages() : 0;
    const int connectionsBeforeIssues = proxy ? proxy->Connections() : 0;
    const Figures issueFigures = Measure(runs, [&] {
        if (kestavel.Send(issue).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    const double syncsPerIssue = static_cast<double>(SyncsSoFar(counter) - syncsBeforeIssues) / runs;
    const double roundTripsPerIssue = proxy ? static_cast<double>(proxy->Messages() - messagesBeforeIssues) / runs : 0;
    const long messagesBeforeReads = proxy ? proxy->Messages() : 0;
    const Figures readFigures = Measure(runs, [&] {
        if (kestavel.Send(read).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    const double roundTripsPerRead = proxy ? static_cast<double>(proxy->Messages() - messagesBeforeReads) / runs : 0;
    const int newConnections = proxy ? proxy->Connections() - connectionsBeforeIssues : 0;
    // EraseCard, each of a card just issued: only the erase's syncs are counted.
    long eraseSyncs = 0;
    const int erases = std::min(runs, 50);
    for (int i = 0; i < erases; ++i) {
        kestavel.Send(issue);
        const long before = SyncsSoFar(counter);
        if (kestavel.Send("<DoorRequest type=\"EraseCard\"></DoorRequest>").find("<ResultCode>200") ==
            std::string::npos)
            std::abort();
        eraseSyncs += SyncsSoFar(counter) - before;
    }
    if (rooms >= 0) std::printf("local records kept; T_Room held %d other rooms at the start\n", rooms);
    std::printf("%d requests each, lock database through the %s\n", runs,
                tds ? "ODBC engine (FreeTDS and tds-sim)" : odbc ? "ODBC engine (SQLite3 driver)" : "SQLite engine");
    Print("bare loopback TCP", bareFigures);
    Print("IssueCard (new card)", issueFigures);
    Print("ReadCard", readFigures);
    // The goals hold on tmpfs (TMPDIR=/dev/shm), the encoder's delays 0.
    std::printf("IssueCard %.1fx the bare exchange (goal on tmpfs: at most 10x)\n",
                issueFigures.medianUs / bareFigures.medianUs);
    std::printf("ReadCard  %.1fx the bare exchange (goal on tmpfs: at most 5x)\n",
                readFigures.medianUs / bareFigures.medianUs);
    std::printf("fsync and fdatasync calls: %.1f per IssueCard (goal on disk: at most 12), %.1f per EraseCard "
                "(goal: at most 4)\n",
                syncsPerIssue, static_cast<double>(eraseSyncs) / erases);
    if (proxy)
        std::printf("TDS round trips: %.1f per IssueCard (goal: at most 16), %.1f per ReadCard (goal: at most 4); "
                    "%d new connections (TLS handshakes with Encrypt=1) in %d requests (goal: none)\n",
                    roundTripsPerIssue, roundTripsPerRead, newConnections, 2 * runs);
    if (clients > 0) {
        // Fairness: that many clients at once, each request's wait for its answer.
        std::vector<double> waits;
        std::mutex waitsLock;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    kestavel.Send(read);
                    const double us =
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                    std::lock_guard<std::mutex> guard(waitsLock);
                    waits.push_back(us);
                }
            });
        for (auto& t : threads) t.join();
        std::sort(waits.begin(), waits.end());
        const double p99 = waits[waits.size() * 99 / 100], longest = waits.back();
        std::printf("%d clients at once (ReadCard): median %.1f us, p99 %.1f us, longest %.1f us = %.2fx the p99 "
                    "(goal: at most 2x)\n",
                    clients, waits[waits.size() / 2], p99, longest, longest / p99);
    }
    if (clients > 0 && soakSeconds > 0) {
        // Memory over a long run: the clients issue and read for that long.
        std::printf("resident memory at the start of a %d s run of %d clients: %ld KiB\n", soakSeconds, clients,
                    ResidentKiB(kestavel.Pid()));
        std::atomic<bool> stop{false};
        std::atomic<long> served{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                const std::string own = IssueRequest(c % 2 ? "0102" : "0101", "2026-03-05 14:00", "2036-03-07 12:00");
                for (int i = 0; !stop; ++i) {
                    kestavel.Send(i % 2 ? read : own);
                    ++served;
                }
            });
        const auto begin = std::chrono::steady_clock::now();
        for (int tenth = 1; tenth <= 10; ++tenth) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(soakSeconds * 100 * tenth));
            std::printf("  after %3d s: %ld KiB, %ld requests served\n", soakSeconds * tenth / 10,
                        ResidentKiB(kestavel.Pid()), served.load());
        }
        stop = true;
        for (auto& t : threads) t.join();
        std::printf("(goal: memory stays flat)\n");
    }
    kestavel.Stop();
    return 0;
}
