// IssueCard and ReadCard through the real kestavel binary, the simulated
// installation and encoder, beside a bare loopback TCP exchange.
#include "BareLoopback.h"
#include "Figures.h"
#include "KestavelProcess.h"

#include <cstdlib>

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    KestavelProcess kestavel;
    kestavel.Start();
    BareLoopbackServer bare(std::string(160, 'x') + '\0');
    const std::string issue = IssueRequest("0101", "2026-03-05 14:00", "2026-03-07 12:00");
    const std::string read = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
    for (int i = 0; i < 20; ++i) kestavel.Send(issue);

    const Figures bareFigures = Measure(runs, [&] { testsupport::Exchange(bare.Port(), issue + '\0'); });
    const Figures issueFigures = Measure(runs, [&] {
        if (kestavel.Send(issue).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    const Figures readFigures = Measure(runs, [&] {
        if (kestavel.Send(read).find("<ResultCode>200") == std::string::npos) std::abort();
    });
    std::printf("%d requests each\n", runs);
    Print("bare loopback TCP", bareFigures);
    Print("IssueCard (new card)", issueFigures);
    Print("ReadCard", readFigures);
    kestavel.Stop();
    return 0;
}
