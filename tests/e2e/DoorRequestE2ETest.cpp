#include "KestavelProcess.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

std::string Answer(const std::string& code, const std::string& message, long long cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + message +
           "</ResultMessage><CardNo>" + std::to_string(cardNo) + "</CardNo></DoorResponse>" + std::string(1, '\0');
}

std::string Today(int addDays, const char* time) {
    const auto f = common::DecodeDateTime(common::NowLocal() + addDays);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %s", f.year, f.month, f.day, time);
    return buf;
}

} // namespace

class DoorRequestE2E : public ::testing::Test {
protected:
    void Launch(const std::string& doorlockOptions) {
        kestavel = std::make_unique<KestavelProcess>("[DoorlockOption]\r\n" + doorlockOptions);
        kestavel->Start();
    }
    void TearDown() override {
        if (kestavel) {
            EXPECT_EQ(kestavel->Stop(), 0);
        }
    }
    std::string Lock(const std::string& sql) { return testsupport::LockDbValue(kestavel->Home(), sql); }
    std::string Client(const std::string& sql) { return testsupport::SqliteScalar(kestavel->File("Client.mdb"), sql); }
    std::string Card(const std::string& key) { return testsupport::EncoderValue(kestavel->Home(), "Card", key); }
    void PutCard(const std::string& data) { testsupport::EncoderSet(kestavel->Home(), "Card", "Data", data); }
    bool Logged(const std::string& line) {
        const auto lines = kestavel->LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::unique_ptr<KestavelProcess> kestavel;
};

TEST_F(DoorRequestE2E, NewAndCopyCardsWithoutLocalRecords) {
    Launch("DelayMinutes=30\r\nDelayMinutes2=15\r\n");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-03-05 14:00:00", "2036-03-07 12:00")),
              Answer("200", "发卡成功", 1));
    EXPECT_EQ(Lock("SELECT STARTTIME||' '||ENDTIME||' '||HOLDER||' '||ISSUER FROM CardInfo WHERE CARDNO=1"),
              "2026-03-05 13:30:00 2036-03-07 12:15:00 张三 Sys");
    EXPECT_EQ(Card("Data").substr(0, 6), "900001");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-03-05 14:00:00", "2036-03-07 12:00", true)),
              Answer("200", "发卡成功", 2));
    EXPECT_EQ(Lock("SELECT group_concat(STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "3,1") << "the first card was erased before the copy";
    EXPECT_EQ(kestavel->Send("<DoorRequest type=\"ReadCard\"/>"), Answer("200", "读卡成功", 2));
    EXPECT_EQ(kestavel->Send("<DoorRequest type=\"EraseCard\"/>"), Answer("200", "注销卡成功 ", 0));
    EXPECT_EQ(Card("Data"), "");
    EXPECT_EQ(Client("SELECT count(*) FROM T_Room") + Client("SELECT count(*) FROM T_IssueCardRecord"), "00");
    for (const char* line : {"发卡成功,卡号为:1", "房间(0101)发卡成功", "读卡成功,卡号为:2", "读卡成功，卡号为：2",
                             "销卡成功", "注销卡成功", "完成一次操作"})
        EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(DoorRequestE2E, LocalRoomTimesAndJournal) {
    Launch("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    const std::string in = Today(0, "14:00"), out = Today(2, "12:00");
    ASSERT_EQ(kestavel->Send(IssueRequest("0101", in, out)), Answer("200", "发卡成功", 1));
    const std::string stored = Client("SELECT LastCheckInTime FROM T_Room WHERE RoomNo='01010101'");
    EXPECT_NE(stored, "<no row>");
    EXPECT_EQ(Lock("SELECT STARTTIME FROM CardInfo WHERE CARDNO=1").substr(0, 16), stored.substr(0, 16))
        << "a new card starts now, not at the requested check-in";
    ASSERT_EQ(kestavel->Send(IssueRequest("0101", in, out, true)), Answer("200", "发卡成功", 2));
    EXPECT_EQ(Lock("SELECT STARTTIME FROM CardInfo WHERE CARDNO=2"), Lock("SELECT STARTTIME FROM CardInfo WHERE CARDNO=1"));
    EXPECT_EQ(Client("SELECT group_concat(CardNo || ':' || IsCopy || ':' || RoomNo, ' ') FROM T_IssueCardRecord"),
              "1:0:01010101 2:1:01010101");

    // A copy for a room without a stored time adds the room first, even when the issue then fails.
    ASSERT_EQ(kestavel->Send(IssueRequest("9999", in, out, true)), Answer("500", "发卡失败", 0));
    EXPECT_NE(Client("SELECT LastCheckInTime FROM T_Room WHERE RoomNo='01019999'"), "<no row>");
    EXPECT_TRUE(Logged("新建房间01019999"));
    EXPECT_TRUE(Logged("发卡失败FFFF1005"));
    EXPECT_TRUE(Logged("FFFF1005: the lock number is unknown to the lock database")) << "the code in words";
    EXPECT_EQ(Client("SELECT CardNo FROM T_IssueCardRecord ORDER BY rowid DESC LIMIT 1"), "0");
}

TEST_F(DoorRequestE2E, CardsOnTheEncoderAndFailures) {
    Launch("");
    const std::string in = "2026-03-05 14:00", out = "2036-03-07 12:00";
    // A blank card cannot be read or erased.
    EXPECT_EQ(kestavel->Send("<r type=\"ReadCard\"/>"), Answer("500", "读卡失败", 0));
    EXPECT_EQ(kestavel->Send("<r type=\"EraseCard\"/>"), Answer("500", "注销卡失败 ", 0));
    EXPECT_TRUE(Logged("读卡失败FFFF0003"));
    EXPECT_TRUE(Logged("销卡失败FFFF0003"));

    // The erase before the issue fails on a card of another kind.
    PutCard("800010");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", in, out)), Answer("500", "发卡失败", 0));
    EXPECT_TRUE(Logged("销卡失败FFFF1004"));
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");

    // The card is removed from the encoder.
    testsupport::EncoderSet(kestavel->Home(), "Card", "Present", "0");
    EXPECT_EQ(kestavel->Send("<r type=\"ReadCard\"/>"), Answer("500", "读卡失败", 0));
    EXPECT_TRUE(Logged("读卡失败FFFF0001"));

    // Requests that cannot be read get no answer and change nothing.
    for (const std::string& bad : {std::string("<r type=\"IssueCard\"><a/></r>"), std::string("<r type=\"readcard\"/>"),
                                  IssueRequest("0101", "2026-02-30 10:00", out), std::string("<unclosed>")})
        EXPECT_EQ(kestavel->Send(bad), "") << bad;
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
}

TEST_F(DoorRequestE2E, ASessionThatCannotStartFailsEveryOperation) {
    Launch("SoftwareName=DYI\r\n");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00")), Answer("500", "发卡失败", 0));
    EXPECT_EQ(kestavel->Send("<r type=\"ReadCard\"/>"), Answer("500", "读卡失败", 0));
    const auto lines = kestavel->LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "初始化失败: COM1 00000057"), 2);
}

// The lock database reached through unixODBC and the SQLite3 ODBC driver,
// as a SQL Server installation is reached through FreeTDS.
TEST_F(DoorRequestE2E, IssueReadAndEraseThroughTheOdbcEngine) {
    kestavel = std::make_unique<KestavelProcess>("[DoorlockOption]\r\n");
    testsupport::WriteFile(kestavel->File("Wardlen.ini"),
                           "[LockDatabase]\r\nEngine=odbc\r\nDriver=SQLite3\r\nDialect=SQLite\r\n");
    kestavel->Start();
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-03-05 14:00:00", "2036-03-07 12:00")),
              Answer("200", "发卡成功", 1));
    EXPECT_EQ(Lock("SELECT STARTTIME||' '||HOLDER||' '||ISSUER||' '||(ISSUETIME IS NOT NULL) FROM CardInfo"),
              "2026-03-05 14:00:00 张三 Sys 1");
    EXPECT_EQ(kestavel->Send("<DoorRequest type=\"ReadCard\"/>"), Answer("200", "读卡成功", 1));
    EXPECT_EQ(kestavel->Send("<DoorRequest type=\"EraseCard\"/>"), Answer("200", "注销卡成功 ", 0));
    EXPECT_EQ(Lock("SELECT STATUS||' '||ERASER FROM CardInfo"), "3 Sys");
}

// A card whose validity ends before it starts opens nothing: refused before
// the lock library is called, answered as a failed issue and journalled.
TEST_F(DoorRequestE2E, AValidityThatEndsBeforeItStartsIsRefused) {
    Launch("SaveDoorlockRecord=1\r\nDelayMinutes2=-60\r\n");
    struct Case { std::string in, out; bool copy; };
    const Case cases[] = {
        {"2036-03-07 12:00", "2026-03-05 14:00", false}, // check-out before check-in
        {"2026-03-05 14:00", "2026-03-05 14:30", false}, // before it only after the delay
        {"2026-03-05 14:00", "2026-03-05 15:00", true},  // ends exactly when it starts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestavel->Send(IssueRequest("0101", c.in, c.out, c.copy)), Answer("500", "发卡失败", 0)) << c.out;
    }
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Card("Data"), "") << "the blank card is untouched";
    EXPECT_EQ(Client("SELECT group_concat(CardNo, ',') FROM T_IssueCardRecord"), "0,0,0");
    EXPECT_TRUE(Logged("Room 01010101: no card issued, its check-out (2026-03-05 13:00:00) is not after its check-in "
                       "(2036-03-07 12:00:00)"));
    EXPECT_FALSE(Logged("销卡成功")) << "nothing was called in the lock driver";
    EXPECT_TRUE(Logged("房间(0101)发卡失败"));
}

// A stay that has already ended is refused as a reversed one is: its card
// would be recorded valid and open nothing. The check-out is taken after
// DelayMinutes2, so a delay that reaches into the future lets it through.
TEST_F(DoorRequestE2E, AStayThatHasAlreadyEndedIsRefused) {
    // Times from now, to the minute: the test holds at any time of day.
    auto minutesFromNow = [](long long minutes) {
        const auto f = common::DecodeDateTime(common::AddMinutes(common::NowLocal(), minutes));
        return *common::EncodeDateTime({f.year, f.month, f.day, f.hour, f.minute, 0, 0});
    };
    auto text = [](common::DateTime t) { return common::FormatIsoSeconds(t).substr(0, 16); };
    Launch("SaveDoorlockRecord=1\r\nDelayMinutes2=1440\r\n");
    const common::DateTime checkIn = minutesFromNow(-3 * 1440), ended = minutesFromNow(-1440 - 60),
                           endsSoon = minutesFromNow(-1440 + 60);
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", text(checkIn), text(ended))), Answer("500", "发卡失败", 0));
    EXPECT_NE(kestavel->LogText().find("Room 01010101: no card issued, its check-out (" +
                                       common::FormatIsoSeconds(common::AddMinutes(ended, 1440)) +
                                       ") has already passed (now "),
              std::string::npos)
        << kestavel->LogText();
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Card("Data"), "") << "the blank card is untouched";
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", text(checkIn), text(endsSoon))).find("<ResultCode>200</ResultCode>") !=
                  std::string::npos,
              true)
        << "with the delay its check-out lies an hour ahead";
}

TEST_F(DoorRequestE2E, WithRoomTimesANewCardThatWouldEndBeforeNowIsRefused) {
    Launch("UseNativeDoorlockDb=1\r\n");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", Today(-3, "14:00"), Today(-1, "12:00"))), Answer("500", "发卡失败", 0));
    // Its own check-out lies before its own check-in, although both lie ahead.
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", Today(6, "14:00"), Today(4, "12:00"))), Answer("500", "发卡失败", 0));
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", Today(4, "12:00"), Today(4, "12:00"), true)),
              Answer("500", "发卡失败", 0));
    EXPECT_TRUE(Logged("Room 01010101: no card issued, its check-out (" + Today(4, "12:00:00") +
                       ") is not after its check-in (" + Today(6, "14:00:00") + ")"));
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Client("SELECT count(*) FROM T_Room"), "0") << "a refused issue leaves the room's time alone";
}

// A card without a room would open no room: Kestavel refuses it before the
// lock library is called.
TEST_F(DoorRequestE2E, AnEmptyRoomNumberIsRefusedBeforeTheLockDriver) {
    Launch("SaveDoorlockRecord=1\r\n");
    const std::string request = "<DoorRequest type=\"IssueCard\"><a/><b/><c>01</c><d>02</d><e></e><f>x</f>"
                                "<g>2026-01-05</g><h>14:00</h><i>2040-01-07</i><j>12:00</j><k>0</k></DoorRequest>";
    EXPECT_EQ(kestavel->Send(request), Answer("500", "发卡失败", 0));
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Card("Data"), "");
    EXPECT_TRUE(Logged("IssueCard for building '01', floor '02': no card issued, the room number is empty"));
    EXPECT_TRUE(Logged("房间()发卡失败"));
    EXPECT_FALSE(Logged("销卡成功")) << "nothing was called in the lock driver";
    EXPECT_EQ(Client("SELECT RoomNo||' '||CardNo FROM T_IssueCardRecord"), "0102 0");
}

// As docs/protocol.md warns front desks: the card that lay on the encoder is
// erased before the issue, so an issue that then fails leaves it erased; a
// card the erase cannot take stops the issue and stays as it was.
TEST_F(DoorRequestE2E, AFailedIssueHasAlreadyErasedTheCardThatLayOnTheEncoder) {
    Launch("");
    ASSERT_EQ(kestavel->Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00")), Answer("200", "发卡成功", 1));
    EXPECT_EQ(kestavel->Send(IssueRequest("9999", "2026-01-05 14:00", "2040-01-07 12:00")), Answer("500", "发卡失败", 0));
    EXPECT_EQ(Lock("SELECT STATUS FROM CardInfo WHERE CARDNO=1"), "3");
    EXPECT_EQ(Card("Data"), "") << "the guest's card no longer opens the door";
    EXPECT_TRUE(Logged("Before the issue, the card on the encoder was erased: card 1 of room 0101 (its record is "
                       "now erased)"))
        << "the log says which card the failed issue took back";

    PutCard("800010"); // a staff card
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00")), Answer("500", "发卡失败", 0));
    EXPECT_EQ(Card("Data"), "800010");
}

// An administrator corrects Wardlen.ini while the service runs: the next
// request uses it, no restart needed.
TEST_F(DoorRequestE2E, ACorrectedWardlenIniCountsFromTheNextRequest) {
    Launch("");
    const std::string ini = kestavel->File("Wardlen.ini");
    const std::string good = testsupport::ReadFile(ini);
    testsupport::WriteFile(ini, "[LockDatabase]\nEngine=sqlite\nFolder=" + kestavel->File("elsewhere") + "\n");
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00")), Answer("500", "发卡失败", 0));
    testsupport::WriteFile(ini, good);
    EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00")), Answer("200", "发卡成功", 1));
}

// The whole front desk through FreeTDS and tds-sim, the SQL Server path: a
// Chinese guest name arrives as the same characters under a UTF-8 and under a
// GBK system code page.
TEST_F(DoorRequestE2E, IssueReadAndEraseThroughFreeTdsAndTdsSim) {
    for (const char* lang : {"C.UTF-8", "zh_CN.GBK"}) {
        kestavel = std::make_unique<KestavelProcess>("[DoorlockOption]\r\n");
        testsupport::TdsSim server(kestavel->Home());
        testsupport::WriteFile(kestavel->File("Wardlen.ini"), "[LockDatabase]\r\nEngine=odbc\r\nDriver=FreeTDS\r\n"
                                                              "Port=" + std::to_string(server.Port()) + "\r\n");
        kestavel->SetLocale(lang);
        kestavel->Start();
        EXPECT_EQ(kestavel->Send(IssueRequest("0101", "2026-03-05 14:00:00", "2036-03-07 12:00", false, "张三丰")),
                  Answer("200", "发卡成功", 1))
            << lang;
        EXPECT_EQ(Lock("SELECT STARTTIME||' '||HOLDER||' '||ISSUER||' '||(ISSUETIME IS NOT NULL)||' '||BEDNO FROM CardInfo"),
                  "2026-03-05 14:00:00 张三丰 Sys 1 1")
            << lang;
        EXPECT_EQ(kestavel->Send("<DoorRequest type=\"ReadCard\"/>"), Answer("200", "读卡成功", 1)) << lang;
        EXPECT_EQ(kestavel->Send("<DoorRequest type=\"EraseCard\"/>"), Answer("200", "注销卡成功 ", 0)) << lang;
        EXPECT_EQ(Lock("SELECT STATUS||' '||ERASER||' '||(ERASETIME IS NOT NULL) FROM CardInfo"), "3 Sys 1") << lang;
        EXPECT_EQ(kestavel->Stop(), 0);
        kestavel.reset();
    }
}

// A lock database nobody may write (a restored file left read-only, a share
// mounted so): the issue fails before any card is written, and every line
// of both logs is true: Wardlen.log holds the statement SQLite refused, with
// SQLite's words, which
// Kestavel's log points to, and nobody claims a row was written or removed.
TEST_F(DoorRequestE2E, AReadOnlyLockDatabaseFailsTheIssueWithTrueLines) {
    Launch("");
    // The database and its write-ahead log. (Not the log's index, which
    // SQLite maps into memory: a page it can no longer write there ends the
    // process, as it would for any program a disk fails under.)
    const std::string db = kestavel->File("Lock_IC.db");
    const std::string files = "'" + db + "' $(ls '" + db + "-wal' 2>/dev/null)";
    const bool immutable = testsupport::Run("chattr +i " + files + " 2>/dev/null") == 0;
    if (!immutable && ::geteuid() == 0) GTEST_SKIP() << "a root without chattr +i writes any file";
    if (!immutable) testsupport::Run("chmod 0444 " + files);
    const std::string answer = kestavel->Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00"));
    testsupport::Run(immutable ? "chattr -i " + files : "chmod 0644 " + files);
    EXPECT_EQ(answer, Answer("500", "发卡失败", 0));
    EXPECT_EQ(Card("Data"), "") << "nothing was written to the card";
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    const std::string log = kestavel->LogText();
    EXPECT_NE(log.find("发卡失败FFFF3000"), std::string::npos) << log;
    EXPECT_NE(log.find("the driver's diagnostic is in Wardlen.log"), std::string::npos) << log;
    const std::string wardlenLog = testsupport::ReadFile(kestavel->File("Wardlen.log"));
    EXPECT_NE(wardlenLog.find("A statement of the lock database failed ("), std::string::npos)
        << "the diagnostic the log points to:\n" << wardlenLog;
    for (const std::string claim : {"could not be removed", "was written but", "row was written"}) {
        EXPECT_EQ(log.find(claim), std::string::npos) << claim << "\n" << log;
        EXPECT_EQ(wardlenLog.find(claim), std::string::npos) << claim << "\n" << wardlenLog;
    }
}
