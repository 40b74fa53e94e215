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
#include <memory>

using namespace kestavel;

int main(int argc, char** argv) {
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
    if (!sysOption.HasPassword())
        log->WriteLog(common::Sys("Option.ini 中没有管理员密码 (SysOption 的 Password)，受密码保护的功能已锁定"));

    auto records = std::make_unique<TDoorlockRecordManager>(*log, folder + "Client.mdb");
    OpenRecordDatabase(*records, *log);

    QApplication app(argc, argv);
    auto doorlock = std::make_unique<TCorvaneV91Doorlock>(option, *log, [](TOption& o) { ShowOptionForm(o); });

    RunDoorlockInterface(ServiceContext{option, sysOption, *log, records.get(), doorlock.get()});

    // Going down: no request is handled from here on; the lock stays held until the process ends.
    DoorOperationLock().lock();
    doorlock.reset();
    records.reset();
    log.reset();
    return 0;
}
