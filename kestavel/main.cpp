// Kestavel: the door-lock interface service.
#include "common/CodePage.h"
#include "common/DateTime.h"
#include "dialogs/OptionFormUnit.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "driver/CorvaneV91DoorlockUnit.h"
#include "shell/DescriptorLimit.h"
#include "shell/DoorOperationLock.h"
#include "shell/LogFileUnit.h"
#include "shell/MainFormUnit.h"
#include "shell/OptionUnit.h"
#include "shell/ProgramFolder.h"
#include "shell/SysOptionUnit.h"
#include "shell/TerminationSignals.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>

using namespace kestavel;

namespace {

constexpr const char* kUsage =
    "usage: kestavel [--version] [--help] [-platform NAME]\n"
    "Kestavel, the door-lock interface service: listens for the hotel-management\n"
    "system and issues, reads and erases guest cards at the card encoder.\n"
    "Its program folder (Option.ini, the log files, Client.mdb) is KESTAVEL_HOME,\n"
    "else the folder of this program. Without a display it runs headless on Qt's\n"
    "offscreen platform. SIGINT or SIGTERM stops it with status 0.\n";

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--version") {
            std::printf("kestavel %s\n", KESTAVEL_VERSION);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // No display: the window lives on the offscreen platform, a service's life.
    if (!HasDisplay() && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::setlocale(LC_ALL, "");
    // Fix the code page now: the GUI toolkit may change the C library's locale later.
    common::CodePage::System();
    BlockTerminationSignals();
    RaiseDescriptorLimit();
    const std::string& folder = ProgramFolder();

    TOption option(folder + "Option.ini");
    option.Load();
    auto log = std::make_unique<TLogFile>(folder + common::FormatCompactDate(common::NowLocal()) + ".LOG");
    TSysOption sysOption(folder + "Option.ini");
    sysOption.Load();
    log->WriteLog(std::string("Kestavel ") + KESTAVEL_VERSION + " started: program folder " + folder + ", port " +
                  std::to_string(sysOption.DoorlockPortNo) + ", allowed clients " + sysOption.AllowedClients +
                  ", code page " + common::CodePage::System().Name());
    if (!sysOption.HasPassword())
        log->WriteLog(common::Sys("Option.ini 中没有管理员密码 (SysOption 的 Password)，受密码保护的功能已锁定"));


    auto records = std::make_unique<TDoorlockRecordManager>(*log, folder + "Client.mdb");
    OpenRecordDatabase(*records, *log);

    QApplication app(argc, argv);
    auto doorlock = std::make_unique<TCorvaneV91Doorlock>(option, *log, [](TOption& o) { ShowOptionForm(o); });

    const int status = RunDoorlockInterface(ServiceContext{option, sysOption, *log, records.get(), doorlock.get()});

    // Going down: no request is handled from here on; the lock stays held until the process ends.
    DoorOperationLock().lock();
    doorlock.reset();
    records.reset();
    log->WriteLog(status == 0 ? std::string("Kestavel stopped")
                              : "Kestavel stopped: it could not listen, status " + std::to_string(status));
    log.reset();
    return status;
}
