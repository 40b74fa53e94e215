// The real service killed (SIGKILL) at each step of an issue and of an erase,
// started again, and asked once more: the lock database and the card on the
// encoder agree, and the log says what was repaired.
#include "KestavelProcess.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string kRead = "<DoorRequest type=\"ReadCard\"/>";
const std::string kErase = "<DoorRequest type=\"EraseCard\"/>";

std::string NewCard(const std::string& room = "0101") {
    return IssueRequest(room, "2026-01-05 14:00", "2040-01-07 12:00");
}

// How the lock database is reached: directly, or through FreeTDS and tds-sim.
enum class Path { Sqlite, FreeTds };

class CrashRecovery : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() == Path::FreeTds) {
            tds = std::make_unique<testsupport::TdsSim>(kestavel.Home());
            testsupport::WriteFile(kestavel.File("Wardlen.ini"), "[LockDatabase]\r\nEngine=odbc\r\nDriver=FreeTDS\r\n"
                                                                 "Port=" + std::to_string(tds->Port()) + "\r\n");
        }
        kestavel.Start();
    }
    void TearDown() override {
        if (kestavel.Running()) {
            EXPECT_EQ(kestavel.Stop(), 0);
        }
    }

    // Sends `request` and kills the service `after` it was sent; then starts it again.
    void KillDuring(const std::string& request, std::chrono::milliseconds after) {
        auto answer = std::async(std::launch::async, [&] { return kestavel.Send(request); });
        std::this_thread::sleep_for(after);
        kestavel.Stop(SIGKILL);
        answer.get();
        for (const char* key : {"ReadKey", "IssueKey", "EraseKey"}) {
            testsupport::EncoderSet(kestavel.Home(), "Slow", key, "0");
            testsupport::EncoderSet(kestavel.Home(), "SlowAfter", key, "0");
        }
        kestavel.Start();
    }
    void Slow(const char* section, const char* function, int ms) {
        testsupport::EncoderSet(kestavel.Home(), section, function, std::to_string(ms));
    }
    std::string Rows() {
        const auto rows = testsupport::LockDbColumn(
            kestavel.Home(), "SELECT CARDNO||':'||STATUS||':'||(IFNULL(CARDID,0)<>0) FROM CardInfo ORDER BY CARDNO");
        std::string out;
        for (const auto& r : rows) out += (out.empty() ? "" : " ") + r;
        return out;
    }
    // lockdb-sim check: the records, the encoder's card and the journal agree.
    bool Agree() {
        return testsupport::Run("READER_SIM_DIR='" + kestavel.Home() + "/encoder' '" + testsupport::BinDir() +
                                "/lockdb-sim' check '" + kestavel.Home() + "' >/dev/null 2>&1") == 0;
    }
    std::string WardlenLog() {
        const std::string path = kestavel.File("Wardlen.log");
        return testsupport::FileExists(path) ? testsupport::ReadFile(path) : "";
    }

    KestavelProcess kestavel;
    std::unique_ptr<testsupport::TdsSim> tds;
};

std::string Name(const ::testing::TestParamInfo<Path>& info) { return info.param == Path::Sqlite ? "Sqlite" : "FreeTds"; }

} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, CrashRecovery, ::testing::Values(Path::Sqlite, Path::FreeTds), Name);

// After the row, before the write: the card's check before the write is slow.
TEST_P(CrashRecovery, KilledAfterTheRowBeforeTheWrite) {
    Slow("Slow", "ReadKey", 1500); // the erase before the issue reads first, then the check
    KillDuring(NewCard(), 2200ms);
    EXPECT_NE(kestavel.Send(NewCard()).find("<ResultCode>200</ResultCode>"), std::string::npos);
    // Card 1's row, for a card never written, is gone; the lock software's
    // GetCardNo hands a number out once, so the next card is card 2.
    EXPECT_EQ(Rows(), "2:1:1");
    EXPECT_TRUE(Agree());
    EXPECT_NE(WardlenLog().find("Card 1: its issue stopped before the card was written; its record was removed"),
              std::string::npos)
        << WardlenLog();
}

// During the write, before the encoder changed the card.
TEST_P(CrashRecovery, KilledDuringTheWrite) {
    Slow("Slow", "IssueKey", 3000);
    KillDuring(NewCard(), 1000ms);
    EXPECT_NE(kestavel.Send(NewCard()).find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(Rows(), "2:1:1") << "card 1's row gone, its number not given again";
    EXPECT_TRUE(Agree());
    EXPECT_NE(WardlenLog().find("Card 1: its issue stopped while the card was being written, and the card it was "
                                "being written to lies on the encoder without it: card 1 was never written; its "
                                "record was removed"),
              std::string::npos)
        << WardlenLog();
}

// The card was written, then the clerk laid a fresh card before Kestavel
// came back: nothing proves what became of card 1. Its row stays, its number
// is not given again, and the start-up says so before the first request.
TEST_P(CrashRecovery, ASwappedCardAfterAStopIsUnknownNotUnwritten) {
    Slow("SlowAfter", "IssueKey", 3000);
    auto answer = std::async(std::launch::async, [&] { return kestavel.Send(NewCard()); });
    std::this_thread::sleep_for(1000ms);
    kestavel.Stop(SIGKILL);
    answer.get();
    Slow("SlowAfter", "IssueKey", 0);
    testsupport::EncoderSet(kestavel.Home(), "Card", "Data", "");
    testsupport::EncoderSet(kestavel.Home(), "Card", "Id", "4711"); // another chip
    kestavel.Start();
    const std::string unknown = "Card 1: its issue stopped while the card was being written, and another card lies "
                                "on the encoder: whether the card was written is unknown";
    EXPECT_NE(kestavel.LogText().find("Wardlen: " + unknown), std::string::npos)
        << "settled at start-up, in Kestavel's log: " << kestavel.LogText();
    EXPECT_EQ(Rows(), "1:1:0");
    EXPECT_NE(testsupport::ReadFile(kestavel.File("Wardlen.unsettled")).find("card 1 (issue)"), std::string::npos);
    EXPECT_NE(kestavel.Send(NewCard("0102")).find("<CardNo>2</CardNo>"), std::string::npos) << "number 1 stays taken";
    EXPECT_EQ(testsupport::Run("READER_SIM_DIR='" + kestavel.Home() + "/encoder' '" + testsupport::BinDir() +
                               "/lockdb-sim' check '" + kestavel.Home() + "' >/dev/null 2>&1"),
              3)
        << "listed as unknown, apart from disagreements";
}

// The card is written, the identifier not yet stored: the card is kept and recorded.
TEST_P(CrashRecovery, KilledAfterTheWriteBeforeTheIdentifier) {
    Slow("SlowAfter", "IssueKey", 3000);
    KillDuring(NewCard(), 1000ms);
    EXPECT_EQ(kestavel.Send(kRead).find("<ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
                                        "<CardNo>1</CardNo>") != std::string::npos,
              true)
        << "the card on the encoder can be read again";
    EXPECT_EQ(Rows(), "1:1:1");
    EXPECT_TRUE(Agree());
    EXPECT_NE(kestavel.Send(NewCard()).find("<ResultCode>200</ResultCode>"), std::string::npos)
        << "and written over by the next issue";
}

// The lock software's GetCardNo may hand out any free number: here the
// lowest, below the previous guest's card 11 (the highest number taken, the
// ones below it purged). Killed after the new guest's card 1 was written,
// the start after finishes the issue and retires card 11, the card the issue
// found valid before it wrote: only the new guest's card opens the room.
TEST_P(CrashRecovery, ANewCardWithALowerNumberStillRetiresThePreviousGuestsAfterAKill) {
    testsupport::LockDbExec(kestavel.Home(), "CREATE TABLE SimCardNumbers (MODE TEXT NOT NULL)");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO SimCardNumbers VALUES ('lowest-free')");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, BEDNO, HOLDER, "
                                             "STARTTIME, ENDTIME) VALUES (11, 9, 1, 4242, 1, 'Previous Guest', "
                                             "'2025-12-30 14:00:00', '2026-01-05 12:00:00')");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (11, '0101')");
    Slow("SlowAfter", "IssueKey", 3000);
    KillDuring(NewCard(), 1000ms);
    EXPECT_EQ(Rows(), "1:1:1 11:7:1") << WardlenLog();
    EXPECT_NE(WardlenLog().find("the room's older card that was still valid is retired"), std::string::npos)
        << WardlenLog();
}

// The record says erased, the card is not erased yet: the record is put back.
TEST_P(CrashRecovery, KilledDuringAnErase) {
    ASSERT_NE(kestavel.Send(NewCard()).find("<ResultCode>200</ResultCode>"), std::string::npos);
    Slow("Slow", "EraseKey", 3000);
    KillDuring(kErase, 1000ms);
    EXPECT_NE(kestavel.Send(kRead).find("<CardNo>1</CardNo>"), std::string::npos);
    EXPECT_EQ(Rows(), "1:1:1") << "valid again, as the card is";
    EXPECT_TRUE(Agree());
    EXPECT_NE(kestavel.Send(kErase).find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(Rows(), "1:3:1");
}

// Dozens of kills at random moments of issues in a row: no valid row without
// its card, and the next issue is made.
TEST_P(CrashRecovery, KillsInBurstsLeaveNoGhostRows) {
    std::mt19937 random(20261214);
    Slow("Slow", "IssueKey", 150);
    for (int i = 0; i < 24; ++i) {
        auto answer = std::async(std::launch::async, [&] { return kestavel.Send(NewCard(i % 2 ? "0102" : "0101")); });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        kestavel.Stop(SIGKILL);
        answer.get();
        kestavel.Start();
    }
    testsupport::EncoderSet(kestavel.Home(), "Slow", "IssueKey", "0");
    const std::string answer = kestavel.Send(NewCard());
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos)
        << answer << "\n" << kestavel.LogText().substr(kestavel.LogText().size() > 3000 ? kestavel.LogText().size() - 3000 : 0)
        << "\n" << WardlenLog();
    EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(),
                                        "SELECT count(*) FROM CardInfo WHERE STATUS=1 AND IFNULL(CARDID,0)=0"),
              std::vector<std::string>{"0"})
        << Rows();
    EXPECT_TRUE(Agree()) << Rows();
}

// An erase cut off by a stop is named at the next start as an issue is.
TEST(CrashRecoveryKestavel, AnEraseLeftWithoutAnAnswerIsNamedAtTheNextStart) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    kestavel.Start();
    ASSERT_NE(kestavel.Send(NewCard("0101")).find("<ResultCode>200</ResultCode>"), std::string::npos);
    testsupport::EncoderSet(kestavel.Home(), "Slow", "EraseKey", "3000");
    auto answer = std::async(std::launch::async, [&] { return kestavel.Send(kErase); });
    std::this_thread::sleep_for(1000ms);
    kestavel.Stop(SIGKILL);
    EXPECT_EQ(answer.get(), "");
    testsupport::EncoderSet(kestavel.Home(), "Slow", "EraseKey", "0");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("The EraseCard request of 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("was being carried out when Kestavel stopped: it got no answer. Check the card that was on "
                       "the encoder"),
              std::string::npos)
        << log;
    // The repair came first: the record is valid again, as the card still is.
    EXPECT_LT(log.find("Wardlen: Card 1: its erase stopped before the card was erased"), log.find("The EraseCard request"))
        << log;
}

// Kestavel's own part: with the issue records kept, a request a stop left
// without an answer is named at the next start, with its client and room.
TEST(CrashRecoveryKestavel, ARequestLeftWithoutAnAnswerIsNamedAtTheNextStart) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    testsupport::EncoderSet(kestavel.Home(), "Slow", "IssueKey", "3000");
    kestavel.Start();
    auto answer = std::async(std::launch::async, [&] { return kestavel.Send(NewCard("0103")); });
    std::this_thread::sleep_for(1000ms);
    kestavel.Stop(SIGKILL);
    EXPECT_EQ(answer.get(), "");
    testsupport::EncoderSet(kestavel.Home(), "Slow", "IssueKey", "0");
    kestavel.Start();
    ASSERT_NE(kestavel.Send(NewCard("0101")).find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("The IssueCard request of 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" for room 0103, received "), std::string::npos) << log;
    EXPECT_NE(log.find("was being carried out when Kestavel stopped: it got no answer"), std::string::npos) << log;
    EXPECT_EQ(testsupport::SqliteColumn(kestavel.File("Client.mdb"), "SELECT RoomNo||' '||State FROM T_RequestJournal"),
              std::vector<std::string>{"0103 unanswered"})
        << "the answered request left no row";
}

// A client that closes while its card is being made: the card is issued, and
// the log says the answer may never have reached it.
TEST(CrashRecoveryKestavel, AClientThatLeavesDuringItsIssueIsTold) {
    KestavelProcess kestavel;
    testsupport::EncoderSet(kestavel.Home(), "Slow", "IssueKey", "2000");
    kestavel.Start();
    const int fd = testsupport::ConnectLoopback(kestavel.Port());
    ASSERT_GE(fd, 0);
    const std::string request = NewCard("0104") + std::string(1, '\0');
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(700ms);
    ::close(fd);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("closed its connection while its request (IssueCard"), std::string::npos) << log;
    EXPECT_NE(log.find("the answer (200, card 1) may never reach it"), std::string::npos) << log;
}

// The clock set back between a stop and the next start: the start says so,
// as the lines from then on go into an earlier day's file with earlier times.
TEST(ClockE2E, AStartAfterTheClockWentBackSaysSo) {
    KestavelProcess kestavel;
    const auto tomorrow = common::DecodeDateTime(common::NowLocal() + 1);
    char name[32], stamp[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", tomorrow.year, tomorrow.month, tomorrow.day);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d 09:30:00", tomorrow.year, tomorrow.month, tomorrow.day);
    testsupport::WriteFile(kestavel.File(name), std::string(stamp) + " Kestavel stopped\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("The clock is behind this log: its last line was written at " + std::string(stamp)),
              std::string::npos)
        << log;
}

// A start killed while it settled what a stop left unfinished: the repairs it
// had written to Wardlen.log reach Kestavel's log at the next start.
TEST(ClockE2E, TheRepairsOfAStartCutShortReachTheNextStartsLog) {
    KestavelProcess kestavel;
    const std::string repair = "Card 9: its issue stopped before the card was written; its record was removed";
    testsupport::WriteFile(kestavel.File("Wardlen.log"), "2026-01-01 08:00:00 an older line\r\n");
    const long at = static_cast<long>(testsupport::ReadFile(kestavel.File("Wardlen.log")).size());
    testsupport::WriteFile(kestavel.File("Wardlen.log"),
                           "2026-01-01 08:00:00 an older line\r\n2026-01-01 09:00:00 " + repair + "\r\n");
    testsupport::WriteFile(kestavel.File("20260101.LOG"),
                           "2026-01-01 09:00:00 Kestavel 1.0.0 started\r\n2026-01-01 09:00:00 The lock session at "
                           "start-up begins: Wardlen.log at byte " + std::to_string(at) + "\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Stop(), 0);
    const auto lines = kestavel.LogLines();
    const auto cut = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("The previous start was cut short", 0) == 0;
    });
    ASSERT_NE(cut, lines.end()) << kestavel.LogText();
    EXPECT_NE(std::find(cut, lines.end(), "Wardlen: " + repair), lines.end()) << kestavel.LogText();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Wardlen: an older line"), 0);
}
