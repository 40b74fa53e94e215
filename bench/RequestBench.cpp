// IssueCard and ReadCard through the real kestavel binary, the simulated
// installation and encoder, beside a bare loopback TCP exchange.
//   bench_requests [RUNS] [--odbc | --tds]   --odbc: the lock database through
//   unixODBC and the SQLite3 ODBC driver instead of the direct SQLite engine;
//   --tds: through FreeTDS and tds-sim, the SQL Server path.
#include "BareLoopback.h"
#include "Figures.h"
#include "KestavelProcess.h"

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    int runs = 300;
    bool odbc = false, tds = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--odbc") == 0) odbc = true;
        else if (std::strcmp(argv[i], "--tds") == 0) tds = true;
        else runs = std::atoi(argv[i]);
    }
    KestavelProcess kestavel;
    std::unique_ptr<testsupport::TdsSim> server;
    if (odbc)
        testsupport::WriteFile(kestavel.File("Wardlen.ini"),
                               "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n");
    if (tds) {
        server = std::make_unique<testsupport::TdsSim>(kestavel.Home());
        testsupport::WriteFile(kestavel.File("Wardlen.ini"),
                               "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" + std::to_string(server->Port()) + "\n");
    }
    kestavel.Start();
    BareLoopbackServer bare(std::string(160, 'x') + '\0');
    const std::string issue = IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00");
    const std::string read = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
    for (int i = 0; i < 20; ++i) kestavel.Send(issue);

    const Figures bareFigures = Measure(runs, [&] { testsupport::Exchange(bare.Port(), issue + '\0'); });
    const Figures issueFigures = Measure(runs, [&] {
        if (kestavel.Send(issue).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    const Figures readFigures = Measure(runs, [&] {
        if (kestavel.Send(read).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    std::printf("%d requests each, lock database through the %s\n", runs,
                tds ? "ODBC engine (FreeTDS and tds-sim)" : odbc ? "ODBC engine (SQLite3 driver)" : "SQLite engine");
    Print("bare loopback TCP", bareFigures);
    Print("IssueCard (new card)", issueFigures);
    Print("ReadCard", readFigures);
    kestavel.Stop();
    return 0;
}
