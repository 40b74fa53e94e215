#include "KestavelProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

TEST(ServiceStart, WithoutOptionIniItListensOn8886AndGoesDownOnSigterm) {
    if (testsupport::CanConnect(8886)) GTEST_SKIP() << "port 8886 is taken on this machine";
    KestavelProcess kestavel("", false);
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

TEST(ServiceStart, ASecondCopyOnTheSamePortReportsAndServesNothing) {
    KestavelProcess first;
    first.Start();
    KestavelProcess second;
    testsupport::WriteFile(second.File("Option.ini"),
                           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(first.Port()) + "\r\n");
    second.Start(false);
    EXPECT_TRUE(second.Running()) << "the window stays up";
    EXPECT_NE(second.Stderr().find("already in use"), std::string::npos) << second.Stderr();
    EXPECT_NE(first.Send("<r type=\"ReadCard\"/>").find("<ResultCode>"), std::string::npos);
    EXPECT_EQ(second.LogText().find("收到消息"), std::string::npos);
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_EQ(first.Stop(), 0);
}

TEST(ServiceStart, ABrokenClientMdbIsLoggedAndLeftAlone) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    testsupport::WriteFile(kestavel.File("Client.mdb"), "not a database");
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2026-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << "issuing goes on";
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_EQ(testsupport::ReadFile(kestavel.File("Client.mdb")), "not a database");
    EXPECT_NE(kestavel.LogText().find("file is not a database"), std::string::npos);
}

TEST(ServiceStart, GoingDownWaitsForTheRequestInProgress) {
    KestavelProcess kestavel;
    testsupport::EncoderSet(kestavel.Home(), "Slow", "ReadKey", "1500");
    kestavel.Start();
    auto answer = std::async(std::launch::async, [&] { return kestavel.Send("<r type=\"ReadCard\"/>"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(kestavel.Stop(SIGTERM), 0);
    EXPECT_EQ(answer.get(), "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
                            "</ResultMessage><CardNo>0</CardNo></DoorResponse>" + std::string(1, '\0'))
        << "the request in progress is answered before its connection is closed";
    const auto lines = kestavel.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "完成一次操作") << "the request ran to its end before the process went down";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "读卡失败FFFF0003"), lines.end());
}

TEST(ServiceStart, AnEmptyClientMdbGetsItsTablesAndKeepsTheRecords) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    testsupport::WriteFile(kestavel.File("Client.mdb"), "");
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2030-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_EQ(testsupport::SqliteScalar(kestavel.File("Client.mdb"), "SELECT count(*) FROM T_IssueCardRecord"), "1");
    EXPECT_EQ(testsupport::SqliteScalar(kestavel.File("Client.mdb"), "SELECT count(*) FROM T_Room"), "1");
    const std::string log = kestavel.LogText();
    EXPECT_EQ(log.find("no such table"), std::string::npos) << log;
    EXPECT_NE(log.find("The local database had no tables; T_Room and T_IssueCardRecord were created"), std::string::npos);
}
