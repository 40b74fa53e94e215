#include "door/DoorlockMessageHandlerUnit.h"

#include "TestSupport.h"
#include "common/CodePage.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace kestavel;
using common::DateTime;
using common::FormatIsoSeconds;

namespace {

struct IssueCall {
    std::string room, guest;
    DateTime start = 0, start2 = 0, end = 0, end2 = 0;
    bool copy = false;
};

// One flag decides the outcome of all three operations. On failure the card number is left as the
// caller passed it, so the 0 expected in failed answers does not come from here.
class FakeDoorlock : public TBaseDoorlock {
public:
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string& RoomNo,
                   const std::string& GuestName, DateTime StartTime, DateTime StartTime2, DateTime EndTime,
                   DateTime EndTime2, bool IsCopy, std::int64_t& CardNo) override {
        calls.push_back({RoomNo, GuestName, StartTime, StartTime2, EndTime, EndTime2, IsCopy});
        if (ok) CardNo = cardNo;
        return ok;
    }
    bool ReadCard(std::int64_t& CardNo) override {
        if (ok) CardNo = cardNo;
        return ok;
    }
    bool EraseCard() override { return ok; }
    std::vector<IssueCall> calls;
    bool ok = true;
    std::int64_t cardNo = 4321;
};

class CapturingConnection : public IConnection {
public:
    void Write(std::string_view bytes) override {
        // Throws before anything is recorded, as a closed connection would.
        if (gone) throw std::runtime_error("peer gone");
        written += bytes;
    }
    std::string written;
    bool gone = false;
};

// The handler takes UTF-32. The input must be valid UTF-8, since the decoded result is
// dereferenced without a check.
std::u32string U(const std::string& utf8) { return *common::DecodeUtf8Strict(utf8); }

// Splits each time at its first space, so "2024-03-05 14:00" becomes a date element and a time
// element; without a space the time part is empty. Values are inserted unescaped and must not
// contain markup.
std::string Issue(const std::string& room, const std::string& in, const std::string& out, const std::string& copy) {
    auto split = [](const std::string& t, int part) {
        auto space = t.find(' ');
        return part == 0 ? t.substr(0, space) : (space == std::string::npos ? "" : t.substr(space + 1));
    };
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId><BuildingCode>01</BuildingCode>"
           "<FloorCode>02</FloorCode><RoomNo>" + room + "</RoomNo><GuestName>张三</GuestName><a>" + split(in, 0) +
           "</a><b>" + split(in, 1) + "</b><c>" + split(out, 0) + "</c><d>" + split(out, 1) + "</d><e>" + copy +
           "</e></DoorRequest>";
}

} // namespace

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads `now` on each call, so a test moves time simply by assigning to it.
        common::SetClockForTesting([this] { return now; });
        records.Open(); // as at start-up; the log starts empty after it
        std::remove(log.FileName().c_str());
    }
    // The installed clock refers to this fixture and must be removed before the object is
    // destroyed.
    void TearDown() override { common::SetClockForTesting(nullptr); }

    // The request in a turn at the door of its own, as the listener gives it one.
    static void Carry(const DoorlockServices& services, IConnection& connection, const std::string& request) {
        FairMutex doorLock;
        TDoorOperations door(services, doorLock);
        TDoorlockMessageHandler handler(services);
        TDoorOperations::Turn turn(door);
        handler.HandleMessage(turn, connection, U(request));
    }
    std::string Handle(const std::string& request) {
        CapturingConnection connection;
        Carry(DoorlockServices{sys, log, &records, &driver}, connection, request);
        return connection.written;
    }
    std::vector<std::string> LogLines() {
        auto lines = testsupport::SplitLines(testsupport::ReadFile(log.FileName()));
        for (auto& l : lines) l = l.size() > 20 ? l.substr(20) : l; // drop the time stamp
        return lines;
    }
    std::string Db(const std::string& sql) { return testsupport::SqliteScalar(dir.File("Client.mdb"), sql); }

    // Declaration order matters: the paths below come from `dir`, and `records` is constructed
    // with `log`.
    testsupport::TempDir dir;
    DateTime now = *common::EncodeDateTime({2024, 3, 4, 10, 0, 0, 0});
    TLogFile log{dir.File("test.LOG")};
    TSysOption sys{dir.File("Option.ini")};
    TDoorlockRecordManager records{log, dir.File("Client.mdb")};
    FakeDoorlock driver;
};

TEST_F(MessageHandlerTest, IssueShiftsTheTimesAndLogsEachStep) {
    // The first delay is subtracted from the start (14:00 becomes 13:30), the second is added to
    // the end (12:00 becomes 12:15).
    sys.DelayMinutes = 30;
    sys.DelayMinutes2 = 15;
    const std::string answer = Handle(Issue(" 0101 ", "2024-03-05 14:00:00", "2024-03-07 12:00:00", "0"));
    EXPECT_EQ(answer, std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
                                  "发卡成功</ResultMessage><CardNo>4321</CardNo></DoorResponse>") + '\0');
    ASSERT_EQ(driver.calls.size(), 1u);
    // The room number reaches the driver with its blanks; nothing trims it on the way.
    EXPECT_EQ(driver.calls[0].room, " 0101 ");
    EXPECT_EQ(FormatIsoSeconds(driver.calls[0].start), "2024-03-05 13:30:00");
    EXPECT_EQ(driver.calls[0].start2, driver.calls[0].start);
    EXPECT_EQ(FormatIsoSeconds(driver.calls[0].end), "2024-03-07 12:15:00");
    EXPECT_EQ(driver.calls[0].end2, driver.calls[0].end);
    EXPECT_FALSE(driver.calls[0].copy);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "收到消息: ");
    EXPECT_EQ(lines[2], "执行操作->");
    EXPECT_EQ(lines[3], "房间( 0101 )发卡成功");
    EXPECT_EQ(lines[4], "完成一次操作");
    EXPECT_EQ(Db("SELECT count(*) FROM T_Room"), "0") << "T_Room untouched without UseNativeDoorlockDb";
    EXPECT_EQ(Db("SELECT count(*) FROM T_IssueCardRecord"), "0");
}

TEST_F(MessageHandlerTest, NewCardWithLocalRoomTimesStartsNowAndRemembersIt) {
    sys.UseNativeDoorlockDb = true;
    sys.SaveDoorlockRecord = true;
    sys.DelayMinutes = 10;
    Handle(Issue("0101", "2024-03-05 14:00", "2024-03-07 12:00", "0"));
    ASSERT_EQ(driver.calls.size(), 1u);
    // With local room times a new card starts at the present moment less the delay, 10:00 minus 10
    // minutes, and not at the requested 14:00 of the next day.
    EXPECT_EQ(FormatIsoSeconds(driver.calls[0].start), "2024-03-04 09:50:00");
    // The key joins building 01, floor 02 and room 0101.
    EXPECT_EQ(Db("SELECT RoomNo || ' ' || LastCheckInTime FROM T_Room"), "01020101 2024-03-04 09:50:00");
    // The journal keeps both times: the start actually used and the requested check-in, which is
    // shifted by the same 10 minutes to 13:50.
    EXPECT_EQ(Db("SELECT CardNo || ' ' || RoomNo || ' ' || LastCheckInTime || ' ' || CheckInTime || ' ' || IsCopy "
                 "FROM T_IssueCardRecord"),
              "4321 01020101 2024-03-04 09:50:00 2024-03-05 13:50:00 0");

    // A copy later repeats the stored start and leaves it as it was.
    now = *common::EncodeDateTime({2024, 3, 4, 18, 0, 0, 0});
    // Computing from the clock would now give 17:50, so 09:50 can only be the stored start. "true"
    // marks a copy here, "1" does so in the next test.
    Handle(Issue("0101", "2024-03-05 14:00", "2024-03-07 12:00", "true"));
    ASSERT_EQ(driver.calls.size(), 2u);
    EXPECT_TRUE(driver.calls[1].copy);
    EXPECT_EQ(FormatIsoSeconds(driver.calls[1].start), "2024-03-04 09:50:00");
    EXPECT_EQ(Db("SELECT LastCheckInTime FROM T_Room"), "2024-03-04 09:50:00");

    // A failed new card changes nothing in T_Room but is journalled with card number 0.
    driver.ok = false;
    const std::string answer = Handle(Issue("0101", "2024-03-05 14:00", "2024-03-07 12:00", "0"));
    EXPECT_NE(answer.find("<ResultCode>500</ResultCode><ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo>"),
              std::string::npos);
    EXPECT_EQ(Db("SELECT LastCheckInTime FROM T_Room"), "2024-03-04 09:50:00");
    EXPECT_EQ(Db("SELECT CardNo FROM T_IssueCardRecord ORDER BY rowid DESC LIMIT 1"), "0");
    // The line before the last is taken because the end of the operation is logged after the
    // result.
    EXPECT_EQ(LogLines()[LogLines().size() - 2], "房间(0101)发卡失败");
}

TEST_F(MessageHandlerTest, CopyForARoomWithoutStoredTimeAddsTheRoomFirstEvenWhenTheIssueFails) {
    sys.UseNativeDoorlockDb = true;
    driver.ok = false;
    Handle(Issue("0101", "2024-03-05 14:00", "2024-03-07 12:00", "1"));
    // The room row is written before the driver is asked, so a failed issue does not undo it. No
    // delay is set here, hence exactly 10:00.
    EXPECT_EQ(Db("SELECT RoomNo || ' ' || LastCheckInTime FROM T_Room"), "01020101 2024-03-04 10:00:00");
    const auto lines = LogLines();
    const auto it = std::find(lines.begin(), lines.end(), "新建房间01020101");
    ASSERT_NE(it, lines.end());
    // Creating the room is logged straight after the operation begins, ahead of any result from
    // the driver.
    EXPECT_EQ(*(it - 1), "执行操作->");
}

TEST_F(MessageHandlerTest, RequestsThatCannotBeReadGetNoAnswerAndTouchNothing) {
    // Covers empty text, text that is not XML, too few fields, a day that does not exist and an
    // hour beyond 23.
    const std::string bad[] = {
        "", "not xml", "<DoorRequest type=\"IssueCard\"><a/><b/></DoorRequest>",
        Issue("0101", "2024-02-30 10:00", "2024-03-07 12:00", "0"),
        Issue("0101", "2024-03-05 25:00:00", "2024-03-07 12:00", "0"),
    };
    for (const auto& request : bad) {
        // The exception leaves HandleMessage before the driver is called and before the closing
        // log line is written.
        EXPECT_THROW(Handle(request), std::exception) << request;
    }
    EXPECT_TRUE(driver.calls.empty());
    for (const auto& line : LogLines()) EXPECT_NE(line, "完成一次操作");
}

TEST_F(MessageHandlerTest, TypesOtherThanTheThreeAreIgnored) {
    // The type's value is case-sensitive, so "issuecard" is unknown, just like a missing type.
    // Such requests get no answer but are still logged from start to end, hence the counts of
    // three.
    for (const char* request : {"<r type=\"issuecard\"/>", "<r/>", "<r type=\"Reboot\"><a/></r>"}) {
        EXPECT_EQ(Handle(request), "") << request;
    }
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "执行操作->"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "完成一次操作"), 3);
}

TEST_F(MessageHandlerTest, ReadAndErase) {
    // The attribute's name may be in capitals and blanks around its value are dropped; extra child
    // elements do no harm.
    EXPECT_NE(Handle("<r TYPE=\" ReadCard\t\"><ignored/></r>").find("<ResultCode>200</ResultCode><ResultMessage>读卡成功"
                                                                  "</ResultMessage><CardNo>4321</CardNo>"),
              std::string::npos);
    // Erasing reports card number 0 even on success. The answer's text ends with a blank, while
    // the log lines checked below have none.
    EXPECT_NE(Handle("<r type=\"EraseCard\"/>").find("<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo>"),
              std::string::npos);
    driver.ok = false;
    EXPECT_NE(Handle("<r type=\"ReadCard\"/>").find("<ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>"
                                                    "<CardNo>0</CardNo>"),
              std::string::npos);
    EXPECT_NE(Handle("<r type=\"EraseCard\"/>").find("<ResultMessage>注销卡失败 </ResultMessage>"), std::string::npos);
    const auto lines = LogLines();
    for (const char* expected : {"读卡成功，卡号为：4321", "注销卡成功", "读卡失败", "注销卡失败"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST_F(MessageHandlerTest, NoDriverMeansEveryOperationFails) {
    CapturingConnection connection;
    Carry(DoorlockServices{sys, log, nullptr, nullptr}, connection, "<r type=\"ReadCard\"/>");
    EXPECT_NE(connection.written.find("<ResultCode>500</ResultCode>"), std::string::npos);
}

TEST_F(MessageHandlerTest, AClientThatHasGoneDoesNotStopTheRequest) {
    CapturingConnection connection;
    connection.gone = true;
    EXPECT_NO_THROW(Carry(DoorlockServices{sys, log, &records, &driver}, connection, "<r type=\"EraseCard\"/>"));
    EXPECT_EQ(LogLines().back(), "完成一次操作");
}
