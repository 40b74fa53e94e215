#include "KestavelProcess.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <future>
#include <thread>
#include <unistd.h>

TEST(ServiceStart, WithoutOptionIniItListensOn8886AndGoesDownOnSigterm) {
    // The port is fixed here, so another program on it would make the start fail or answer in the
    // service's place.
    if (testsupport::CanConnect(8886)) GTEST_SKIP() << "port 8886 is taken on this machine";
    KestavelProcess kestavel("", false);
    // The folder has no Option.ini to name a port, so 8886 has to be the service's own default,
    // and the test's side must be told it.
    kestavel.SetPort(8886);
    kestavel.Start();
    EXPECT_NE(kestavel.Send("<r type=\"ReadCard\"/>").find("<ResultCode>"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(SIGTERM), 0);
    EXPECT_FALSE(testsupport::FileExists(kestavel.File("Option.ini"))) << "not created at start-up";
    EXPECT_TRUE(testsupport::FileExists(kestavel.File("Client.mdb")));
}

TEST(ServiceStart, SigintStopsTheServiceWithStatusZero) {
    KestavelProcess kestavel;
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(SIGINT), 0);
    EXPECT_FALSE(testsupport::CanConnect(kestavel.Port()));
}

// Headless, a copy that cannot listen says why in its log and ends with a
// failure status, so systemd and scripts see it.
TEST(ServiceStart, ASecondCopyOnTheSamePortLogsWhyAndEndsWithAFailure) {
    KestavelProcess first;
    first.Start();
    KestavelProcess second;
    // Replaces the second copy's settings before it starts, so that both want the same port; the
    // first must be listening by then.
    testsupport::WriteFile(second.File("Option.ini"),
                           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(first.Port()) + "\r\n");
    second.StartAsService();
    second.Start(false);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Stderr().find("already in use"), std::string::npos) << second.Stderr();
    const std::string log = second.LogText();
    EXPECT_NE(log.find("The listener could not start: 门锁接口未在监听：端口 " + std::to_string(first.Port()) +
                       " 已被其他程序占用 (Could not bind socket. Address and port are already in use."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Kestavel stopped: it could not listen, status 1"), std::string::npos) << log;
    EXPECT_NE(first.Send("<r type=\"ReadCard\"/>").find("<ResultCode>"), std::string::npos);
    EXPECT_EQ(first.Stop(), 0);
}

TEST(ServiceStart, AnInvalidPortAndAPortNotAllowedAlsoEndTheHeadlessService) {
    // 70000 is above 65535, the highest TCP port; 1 is a valid number, but ports below 1024 are
    // normally closed to ordinary users. As root the service would listen on it, and Wait would
    // wait for an end that does not come.
    for (const char* port : {"70000", "1"}) {
        if (std::string(port) == "1" && ::geteuid() == 0) continue; // root may listen anywhere
        KestavelProcess kestavel(std::string("[SysOption]\r\nDoorlockPortNo=") + port + "\r\n");
        kestavel.StartAsService();
        kestavel.Start(false);
        EXPECT_EQ(kestavel.Wait(), 1) << port;
        EXPECT_NE(kestavel.LogText().find("The listener could not start"), std::string::npos) << port;
    }
}

TEST(ServiceStart, VersionAndHelpPrintAndStartNothing) {
    for (const char* flag : {"--version", "--help"}) {
        testsupport::TempDir home;
        // Standard output alone goes to the file, so text printed on standard error would fail the
        // check below. DISPLAY is removed, so the options must work without a screen.
        const int status = testsupport::Run("env -u DISPLAY KESTAVEL_HOME='" + home.Path() + "' " +
                                            testsupport::BinDir() + "/kestavel " + flag + " > '" +
                                            home.File("out.txt") + "'");
        EXPECT_EQ(status, 0) << flag;
        const std::string printed = testsupport::ReadFile(home.File("out.txt"));
        EXPECT_NE(printed.find(std::string(flag) == "--version" ? "kestavel 1." : "usage: kestavel"), std::string::npos)
            << printed;
        // An ordinary start leaves a Client.mdb in its folder, as the first test shows, so its
        // absence means that the service did not get that far.
        EXPECT_FALSE(testsupport::FileExists(home.File("Client.mdb"))) << "nothing started";
    }
}

// --service belongs to Windows's service manager: here it is refused, says
// what runs the service instead, and starts nothing.
TEST(ServiceStart, TheWindowsServiceOptionIsRefusedHere) {
    testsupport::TempDir home;
    const int status = testsupport::Run("env -u DISPLAY KESTAVEL_HOME='" + home.Path() + "' " + testsupport::BinDir() +
                                        "/kestavel --service 2> '" + home.File("err.txt") + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(testsupport::ReadFile(home.File("err.txt")).find("the init system runs kestavel"), std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(home.File("Client.mdb"))) << "nothing started";
}

// Started as systemd starts it (no display, no platform named), it runs on the
// offscreen platform, and its log says when it started and stopped.
TEST(ServiceStart, WithoutADisplayItRunsHeadlessAndLogsItsStartAndStop) {
    KestavelProcess kestavel("[SysOption]\r\nAllowedClients=127.0.0.1, 10.0.0.0/24\r\n");
    kestavel.StartAsService();
    kestavel.Start();
    EXPECT_NE(kestavel.Send("<r type=\"ReadCard\"/>").find("<ResultCode>500</ResultCode>"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(SIGTERM), 0);
    const auto lines = kestavel.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Kestavel 1.0.0 started: program folder " + kestavel.Home() + "/, port " +
                                 std::to_string(kestavel.Port()) + ", allowed clients 127.0.0.1, 10.0.0.0/24, code page UTF-8");
    // The encoder driver beside the lock library, as an IT person compares it with the vendor's.
    const std::string driver = testsupport::BinDir() + "/libReader.so";
    ASSERT_EQ(testsupport::Run("sha256sum '" + driver + "' > '" + kestavel.File("sum") + "'"), 0);
    const std::string sum = testsupport::ReadFile(kestavel.File("sum")).substr(0, 64);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Encoder driver " + driver + ": " + std::to_string(std::filesystem::file_size(driver)) +
                            " bytes, SHA-256 " + sum);
    // The simulated installation says so: its cards open no hotel's locks.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Lock database: a SIMULATED installation (Engine=sqlite in " + kestavel.File("Wardlen.ini") +
                            "): the cards issued here open no hotel's locks; a hotel's lock database is named there "
                            "with Engine=odbc");
    EXPECT_EQ(lines.back(), "Kestavel stopped");
}

TEST(ServiceStart, ABrokenClientMdbIsLoggedAndLeftAlone) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    // Put in place before the start, with SaveDoorlockRecord on, so that issuing a card has a
    // record to write and meets the broken file.
    testsupport::WriteFile(kestavel.File("Client.mdb"), "not a database");
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2036-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << "issuing goes on";
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_EQ(testsupport::ReadFile(kestavel.File("Client.mdb")), "not a database");
    EXPECT_NE(kestavel.LogText().find("file is not a database"), std::string::npos);
}

// A Client.mdb the service may read but not write (here immutable, as a
// restore by another user leaves one it cannot write): named at start with
// the reason, and each record it could not keep says what and where.
TEST(ServiceStart, AClientMdbThatCannotBeWrittenIsNamedAtStartAndAtEachRecord) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0); // Client.mdb made, with its tables
    const std::string file = kestavel.File("Client.mdb");
    ASSERT_EQ(testsupport::Run("chattr +i '" + file + "'"), 0) << "this machine's /tmp cannot make a file immutable";
    struct Mutable {
        std::string file;
        ~Mutable() { testsupport::Run("chattr -i '" + file + "'"); }
    } again{file};
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2036-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << "issuing goes on";
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find(file + " cannot be written (attempt to write a readonly database): no issue record"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(file + ": recording an issue (T_IssueCardRecord) failed: attempt to write a readonly database"),
              std::string::npos)
        << log;
}

// A clean start over SQL Server with TrustServerCertificate=1: the notice of
// what that gives away reaches the start lines, and is no repair.
TEST(ServiceStart, ACleanStartSaysItFoundNothingWhateverTheSettingsNotices) {
    KestavelProcess kestavel;
    testsupport::TdsSim tds(kestavel.Home());
    testsupport::WriteFile(kestavel.File("Wardlen.ini"), "[LockDatabase]\r\nEngine=odbc\r\nDriver=FreeTDS\r\n"
                                                         "TrustServerCertificate=1\r\nPort=" +
                                                             std::to_string(tds.Port()) + "\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("Wardlen: TrustServerCertificate=1: "), std::string::npos) << log;
    EXPECT_NE(log.find("Lock database: server (local), port " + std::to_string(tds.Port()) + ", driver FreeTDS, as " +
                       kestavel.File("Wardlen.ini") + " says"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The lock session at start-up found nothing a stop left unfinished"), std::string::npos) << log;
}

TEST(ServiceStart, GoingDownWaitsForTheRequestInProgress) {
    KestavelProcess kestavel;
    // The slow read makes room for the signal: sent about 400 ms into a read of 1500 ms, it leaves
    // some 1100 ms of work to finish.
    testsupport::EncoderSet(kestavel.Home(), "Slow", "ReadKey", "1500");
    kestavel.Start();
    auto answer = std::async(std::launch::async, [&] { return kestavel.Send("<r type=\"ReadCard\"/>"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Stop has to come before answer.get(), which would wait for the request to end and leave
    // nothing in progress.
    EXPECT_EQ(kestavel.Stop(SIGTERM), 0);
    // The answer ends with a NUL byte, added as a string of its own because a NUL inside the
    // literal would cut the text short there.
    EXPECT_EQ(answer.get(), "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
                            "</ResultMessage><CardNo>0</CardNo></DoorResponse>" + std::string(1, '\0'))
        << "the request in progress is answered before its connection is closed";
    const auto lines = kestavel.RequestLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "完成一次操作") << "the request ran to its end before the process went down";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "读卡失败FFFF0003"), lines.end());
}

TEST(ServiceStart, AnEmptyClientMdbGetsItsTablesAndKeepsTheRecords) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    // SQLite opens a file of zero length as a database without tables, unlike the text in the
    // broken file above, so the service can add what is missing.
    testsupport::WriteFile(kestavel.File("Client.mdb"), "");
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_EQ(testsupport::SqliteScalar(kestavel.File("Client.mdb"), "SELECT count(*) FROM T_IssueCardRecord"), "1");
    EXPECT_EQ(testsupport::SqliteScalar(kestavel.File("Client.mdb"), "SELECT count(*) FROM T_Room"), "1");
    const std::string log = kestavel.LogText();
    EXPECT_EQ(log.find("no such table"), std::string::npos) << log;
    EXPECT_NE(log.find("The local database had no tables; T_Room and T_IssueCardRecord were created"), std::string::npos);
}

// As the README and docs/service.md say: one log file a day, which a restart
// on the same day appends to.
TEST(ServiceStart, ARestartOnTheSameDayAppendsToTheDaysLogFile) {
    KestavelProcess kestavel;
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kestavel.Home()))
        if (entry.path().extension() == ".LOG") ++files;
    EXPECT_EQ(files, 1);
    const std::string log = kestavel.LogText();
    int starts = 0;
    // Searching on from at + 1 steps past the start just found; two runs give two hits, then npos
    // ends the loop.
    for (auto at = log.find(" started: program folder "); at != std::string::npos; at = log.find(" started: program folder ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2) << log;
}

// A second copy started on the folder while the first carries out a request:
// it says another instance serves the folder, and takes nothing of the first
// one's for cut off (no false alarm about the request under way).
TEST(ServiceStart, ASecondCopyOnTheSameFolderRaisesNoFalseAlarm) {
    KestavelProcess first("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    testsupport::EncoderSet(first.Home(), "Slow", "IssueKey", "2500");
    first.Start();
    auto issue = std::async(std::launch::async, [&] {
        return first.Send(IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // The second copy has to share the first one's folder, so it gets the same home through the
    // environment. It starts about 800 ms into a write of 2500 ms, while the issue is still under
    // way. If it hung, timeout would end it after 30 seconds with status 124, which the check for
    // 1 rejects.
    const int second = testsupport::Run("KESTAVEL_HOME='" + first.Home() + "' WARDLEN_HOME='" + first.Home() +
                                        "' READER_SIM_DIR='" + first.Home() + "/encoder' QT_QPA_PLATFORM=offscreen "
                                        "timeout 30 '" + testsupport::BinDir() + "/kestavel' >/dev/null 2>&1");
    EXPECT_EQ(second, 1) << "it cannot listen on the first one's port";
    EXPECT_NE(issue.get().find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(first.Stop(), 0);
    // Both copies log in this folder, so the first one's log also holds what the second one said.
    const std::string log = first.LogText();
    EXPECT_NE(log.find("Another Kestavel serves this folder"), std::string::npos) << log;
    EXPECT_EQ(log.find("was being carried out when Kestavel stopped"), std::string::npos) << log;
}

// Day logs older than KeepLogDays go at the next start, with a line naming
// them; younger ones stay.
TEST(ServiceStart, DayLogsOlderThanKeepLogDaysAreRemovedAtStart) {
    KestavelProcess kestavel("[DoorlockOption]\r\n[SysOption]\r\nKeepLogDays=30\r\n");
    const auto day = [](int daysAgo) {
        return common::FormatCompactDate(common::NowLocal() - daysAgo) + ".LOG";
    };
    for (const std::string& name : {day(400), day(32), day(29), std::string("20260101.LOG.keep")})
        testsupport::WriteFile(kestavel.File(name), "an old run\r\n");
    // The run of the newest log went on until a moment ago.
    testsupport::WriteFile(kestavel.File(day(29)), "an old run\r\n" + common::FormatIsoSeconds(common::NowLocal() - 0.01) +
                                                       " Kestavel stopped\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_FALSE(testsupport::FileExists(kestavel.File(day(400))));
    EXPECT_FALSE(testsupport::FileExists(kestavel.File(day(32))));
    EXPECT_TRUE(testsupport::FileExists(kestavel.File(day(29)))) << "within the 30 days";
    EXPECT_TRUE(testsupport::FileExists(kestavel.File("20260101.LOG.keep"))) << "not a day log";
    EXPECT_NE(kestavel.LogText().find("2 day logs older than 30 days removed (" + day(400) + " to " + day(32) +
                                      "; [SysOption] KeepLogDays)"),
              std::string::npos)
        << kestavel.LogText();

    // The clock 400 days ahead of the newest log's last line (or the
    // service stopped that long): the logs' ages by the clock are not
    // trusted, nothing is removed, and the log says why.
    KestavelProcess ahead("[DoorlockOption]\r\n[SysOption]\r\nKeepLogDays=400\r\n");
    for (int daysAgo = 800; daysAgo >= 401; daysAgo -= 57)
        testsupport::WriteFile(ahead.File(day(daysAgo)),
                               common::FormatIsoSeconds(common::NowLocal() - daysAgo) + " Kestavel stopped\r\n");
    ahead.Start();
    EXPECT_EQ(ahead.Stop(), 0);
    for (int daysAgo = 800; daysAgo >= 401; daysAgo -= 57)
        EXPECT_TRUE(testsupport::FileExists(ahead.File(day(daysAgo)))) << day(daysAgo);
    EXPECT_NE(ahead.LogText().find("no day log is removed at this start"), std::string::npos) << ahead.LogText();

    // By default a year's logs, and more, stay.
    KestavelProcess fresh;
    testsupport::WriteFile(fresh.File(day(380)), "an old run\r\n");
    testsupport::WriteFile(fresh.File(day(10)), "a recent run\r\n");
    fresh.Start();
    EXPECT_EQ(fresh.Stop(), 0);
    EXPECT_TRUE(testsupport::FileExists(fresh.File(day(380))));
}
