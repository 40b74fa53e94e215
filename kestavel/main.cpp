// Kestavel: the door-lock interface service.
#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/ModuleFolder.h"
#include "dialogs/OptionFormUnit.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "driver/CorvaneV91DoorlockUnit.h"
#include "shell/CommandLineAdmin.h"
#include "shell/Console.h"
#include "shell/DescriptorLimit.h"
#include "shell/DoorOperationLock.h"
#include "shell/EncoderDriverFingerprint.h"
#include "shell/LockDatabaseLine.h"
#include "shell/InstanceLock.h"
#include "shell/LibrarySearch.h"
#include "shell/LogClock.h"
#include "shell/LogRetention.h"
#include "shell/LogFileUnit.h"
#include "shell/MainFormUnit.h"
#include "shell/OptionUnit.h"
#include "shell/Privilege.h"
#include "shell/ProgramFolder.h"
#include "shell/SysOptionUnit.h"
#include "shell/SystemService.h"
#include "shell/TerminationSignals.h"

#include <QApplication>
#include <QTimer>
#include <clocale>
#include <iostream>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>

using namespace kestavel;

namespace {

constexpr const char* kUsage =
    "usage: kestavel [--version] [--help] [-platform NAME]\n"
    "       kestavel --set-password\n"
    "       kestavel --show-settings\n"
    "       kestavel --set KEY=VALUE [--set KEY=VALUE ...]\n"
    "       Kestavel.exe --service   (Windows: as the service \"Kestavel\")\n"
    "Kestavel, the door-lock interface service: listens for the hotel-management\n"
    "system and issues, reads and erases guest cards at the card encoder.\n"
    "Its program folder (Option.ini, the log files, Client.mdb) is KESTAVEL_HOME,\n"
    "else the data folder the Windows installer recorded (HKLM\\Software\\Kestavel,\n"
    "DataFolder), else the folder of this program. Without a display it runs\n"
    "headless on Qt's offscreen platform. SIGINT or SIGTERM stops it with status 0.\n"
    "\n"
    "Administration, without a window and without starting the service:\n"
    "  --set-password   set the administrator password, read from standard input\n"
    "                   (asked twice, not shown, at a terminal)\n"
    "  --show-settings  print the settings of Option.ini (lock settings, port,\n"
    "                   allowed clients, whether a password is set, the FIAS\n"
    "                   link), each with where it came from\n"
    "  --set KEY=VALUE  change a lock setting: PortName (USB, COM1..COM8), SoftwareName\n"
    "                   (the editions a lock session serves: KPA RLE RLE-B WQO VZU\n"
    "                   RLE-MB), VersionName, Server, CommonGate; or the service's\n"
    "                   DoorlockPortNo (1..65535), AllowedClients (IPv4 addresses\n"
    "                   and ranges, \",\" between), MaxConnections\n"
    "A running service reads Option.ini when it starts: restart it afterwards\n"
    "(the administrator password excepted: it is taken at the next prompt).\n"
    "--service: started by Windows's service manager at boot, headless, with nobody\n"
    "logged on; the service manager's stop ends it as SIGTERM does.\n"
    "Exit status: 0 done, 1 refused or not saved (the reason on stderr), 2 usage.\n";

bool HasDisplay() {
#ifdef _WIN32
    return true; // Windows always has its desktop
#else
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
#endif
}

// The administration commands; nullopt when the arguments ask for none.
std::optional<int> Administer(int argc, char** argv) {
    bool setPassword = false, show = false;
    std::vector<std::string> assignments;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--set-password") setPassword = true;
        else if (a == "--show-settings") show = true;
        else if (a == "--set") {
            if (i + 1 >= argc) {
                std::fputs("kestavel: --set needs KEY=VALUE\n", stderr);
                return 2;
            }
            assignments.emplace_back(argv[++i]);
        } else if (a.rfind("--set=", 0) == 0) {
            assignments.push_back(a.substr(6));
        }
    }
    if (!setPassword && !show && assignments.empty()) return std::nullopt;
    // A malformed argument is a usage error (2); a setting refused is 1.
    for (const auto& assignment : assignments)
        if (assignment.find('=') == std::string::npos || assignment.front() == '=') {
            std::fprintf(stderr, "kestavel: --set needs KEY=VALUE, not \"%s\"\n", assignment.c_str());
            return 2;
        } else if (assignment.find_first_of("\r\n") != std::string::npos) {
            // It would end the line in Option.ini and start keys or sections of its own.
            std::fprintf(stderr, "kestavel: --set %s: a value holds no line break; nothing was changed\n",
                         assignment.substr(0, assignment.find('=')).c_str());
            return 2;
        }
    std::setlocale(LC_ALL, "");
    common::CodePage::System();
    const std::string file = ProgramFolder() + "Option.ini";
    try {
        if (!assignments.empty()) {
            TOption option(file);
            option.Load();
            SetLockSettings(option, assignments);
            std::printf("saved in %s\n", file.c_str());
        }
        if (setPassword) {
            TSysOption sysOption(file);
            sysOption.Load();
            ReplaceAdministratorPassword(sysOption, std::cin, std::cerr, StandardInputIsTerminal(), RunsAsAdministrator());
            std::printf("administrator password saved in %s\n", file.c_str());
        }
        if (show) ShowSettings(file, std::cout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestavel: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The service itself: from the settings to going down. `asService`: under
// Windows's service manager, headless whatever the desktop.
int RunKestavel(int argc, char** argv, bool asService) {
    // No display: the window lives on the offscreen platform, a service's life.
    if (asService) common::SetEnvironmentValue("QT_QPA_PLATFORM", "offscreen");
    else if (!HasDisplay() && !std::getenv("QT_QPA_PLATFORM")) common::SetEnvironmentValue("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    // Fix the code page now: the GUI toolkit may change the C library's locale later.
    common::CodePage::System();
    BlockTerminationSignals();
    RaiseDescriptorLimit();
    const std::string& folder = ProgramFolder();

    // Held while this copy lives: a second copy on the folder leaves the first one's work alone.
    const auto instance = InstanceLock::TryTake(folder);
    TOption option(folder + "Option.ini");
    option.Load();
    // The log as the previous run left it: whether the clock went back since,
    // and whether that run's settlement at start-up was cut short.
    const std::string previousLogTail = NewestDayLogTail(folder);
    const auto lastLogged = LastLoggedTime(previousLogTail);
    auto log = std::make_unique<TLogFile>(folder + common::FormatCompactDate(common::NowLocal()) + ".LOG");
    // Lines the lock library cannot write to its own Wardlen.log come here.
    common::SetEnvironmentValue("WARDLEN_HOST_LOG", log->FileName());
    TSysOption sysOption(folder + "Option.ini");
    sysOption.Load();
    log->WriteLog(std::string("Kestavel ") + KESTAVEL_VERSION + " started: program folder " + folder + ", port " +
                  std::to_string(sysOption.DoorlockPortNo) + ", allowed clients " + sysOption.AllowedClients +
                  ", code page " + common::CodePage::System().Name() +
                  (asService ? ", as the Windows service \"" + std::string(kServiceName) + "\"" : std::string()));
    log->WriteLog(EncoderDriverFingerprint(common::ExecutableFolder()));
    log->WriteLog(LockDatabaseLine(LockLibrarySettingsFolder(), option.Server));
    for (const auto& unusable : UnusableSystemSettings(folder + "Option.ini"))
        log->WriteLog("Option.ini's [SysOption] " + unusable + ": the value is not usable, its default is taken "
                      "(a comment after a value is part of the value)");
    if (instance) {
        // Another copy serving the folder removes nothing of it.
        const std::string current = log->FileName().substr(folder.size());
        const auto kept = RemoveOldDayLogs(folder, sysOption.KeepLogDays, common::NowLocal(), current,
                                           lastLogged ? common::ParseIsoDateTime(*lastLogged) : std::nullopt);
        const auto& removed = kept.removed;
        if (kept.clockAhead) log->WriteLog(*kept.clockAhead);
        if (!removed.empty())
            log->WriteLog(std::to_string(removed.size()) + " day log" + (removed.size() == 1 ? "" : "s") +
                          " older than " + std::to_string(sysOption.KeepLogDays) + " days removed (" +
                          removed.front() + (removed.size() == 1 ? "" : " to " + removed.back()) +
                          "; [SysOption] KeepLogDays)");
    }
    if (!instance)
        log->WriteLog("Another Kestavel serves this folder (it holds " + folder + "Kestavel.lock): this copy settles "
                      "nothing of its work and does not take its requests under way for cut off");
    else if (auto back = ClockWentBack(lastLogged, common::FormatIsoSeconds(common::NowLocal())))
        log->WriteLog(*back);
    if (sysOption.PasswordIsPlain()) {
        // An older file, or a hand edit: from now on only its stored form is compared.
        if (sysOption.StorePlainPassword())
            log->WriteLog("Option.ini's administrator password was in the clear: it is kept in its stored form from now on");
        else
            log->WriteLog("Option.ini's administrator password is in the clear and cannot be written in its stored form "
                          "(Option.ini cannot be written); set it with --set-password");
    }
    if (!sysOption.HasPassword())
        log->WriteLog(common::Sys("Option.ini 中没有管理员密码 (SysOption 的 Password)：第一次打开选项、更改密码或关闭时"
                                  "要求设置新密码，或用 --set-password 设置"));

    auto records = std::make_unique<TDoorlockRecordManager>(*log, folder + "Client.mdb");
    OpenRecordDatabase(*records, *log);

    QApplication app(argc, argv);
    auto doorlock = std::make_unique<TCorvaneV91Doorlock>(option, *log, [](TOption& o) { ShowOptionForm(o); });
    // Before the listener opens: what a stop cut short is settled, and the
    // requests it left without an answer are named after the repairs.
    if (instance) {
        doorlock->SettleUnfinishedWork(previousLogTail);
        if (sysOption.SaveDoorlockRecord) records->MarkUnansweredRequests();
    }

    // Going down: no request is handled from here on; the lock stays held
    // until the process ends. At the end of a Windows session this runs
    // before the session's end is agreed to, as the process may be ended any
    // moment after.
    bool wentDown = false;
    auto goDown = [&](int status) {
        if (wentDown) return;
        wentDown = true;
        DoorOperationLock().lock();
        doorlock.reset();
        records.reset();
        log->WriteLog(status == 0 ? std::string("Kestavel stopped")
                                  : "Kestavel stopped: it could not listen, status " + std::to_string(status));
    };
    // The service manager hears "running" once the listener is up and the
    // event loop turns; a listener that cannot start ends the service instead.
    if (asService) QTimer::singleShot(0, [] { ReportServiceRunning(); });
    const int status = RunDoorlockInterface(ServiceContext{option, sysOption, *log, records.get(), doorlock.get(), KESTAVEL_VERSION},
                                            [&] { goDown(0); });
    goDown(status);
    log.reset();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    RestrictLibrarySearch();
    UseParentConsole();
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
    if (const auto status = Administer(argc, argv)) return *status;
    bool asService = false;
    for (int i = 1; i < argc; ++i) asService = asService || std::string(argv[i]) == "--service";
    if (!asService) return RunKestavel(argc, argv, false);
    std::string error;
    const int status = RunAsSystemService([&] { return RunKestavel(argc, argv, true); }, error);
    if (!error.empty()) std::fprintf(stderr, "kestavel: %s\n", error.c_str());
    return status;
}
