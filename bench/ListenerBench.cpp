// One request through the listener with a trivial handler, beside a bare
// loopback TCP exchange measured in the same run.
#include "BareLoopback.h"
#include "Figures.h"
#include "TestSupport.h"

#include "shell/LogFileUnit.h"
#include "shell/RequestListener.h"
#include "shell/SysOptionUnit.h"

#include <cstdlib>

namespace {
class TrivialHandler : public kestavel::IRequestHandler {
public:
    void HandleMessage(kestavel::TDoorOperations::Turn&, kestavel::IConnection& connection,
                       const std::u32string&) override {
        // The length is given because the text holds a NUL: 15 characters and the NUL make 16
        // bytes, and without it the string would end before the NUL.
        connection.Write(std::string("<DoorResponse/>\0", 16));
    }
};
} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3000;
    // 301 bytes go out, the 300 counted in the printout and a closing NUL like the reply's.
    const std::string request = std::string(300, 'x') + '\0';
    testsupport::TempDir dir;
    kestavel::TLogFile log(dir.File("bench.LOG"));
    kestavel::FairMutex doorLock;
    kestavel::TSysOption sys(dir.File("Option.ini"));
    // Declared before the listener, as are the log and the lock, so they are destroyed after it.
    kestavel::TDoorOperations door(kestavel::DoorlockServices{sys, log, nullptr, nullptr}, doorLock);
    kestavel::RequestListener listener([] { return std::make_unique<TrivialHandler>(); }, log, door,
                                       kestavel::ClientAllowList::Parse("127.0.0.1"));
    // Port 0 lets the system pick a free port, hence listener.Port() in the exchanges below.
    listener.Start(0);
    // The same 16 bytes as TrivialHandler writes, so both sides carry equal traffic.
    BareLoopbackServer bare(std::string("<DoorResponse/>\0", 16));

    for (int i = 0; i < 200; ++i) { // warm up both sides
        testsupport::Exchange(listener.Port(), request);
        testsupport::Exchange(bare.Port(), request);
    }
    const Figures bareFigures = Measure(runs, [&] { testsupport::Exchange(bare.Port(), request); });
    const Figures listenerFigures = Measure(runs, [&] { testsupport::Exchange(listener.Port(), request); });
    std::printf("%d round trips each, 300-byte request\n", runs);
    Print("bare loopback TCP", bareFigures);
    Print("listener, trivial handler", listenerFigures);
    // Medians of 60 us and 40 us would print 1.50; a few slow outliers barely move it.
    std::printf("ratio listener / bare (median): %.2f\n", listenerFigures.medianUs / bareFigures.medianUs);
    listener.Stop();
    return 0;
}
