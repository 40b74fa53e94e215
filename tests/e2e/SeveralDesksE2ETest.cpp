// Several front desks on one lock database: real Kestavel services, each in
// a folder of its own with its own encoder and port, issuing new cards and
// copies and erasing cards for the same rooms at the same time, against one
// SQLite lock database and against one tds-sim (FreeTDS, as SQL Server),
// where the lock software (pytds) holds transactions on a room of its own.
// Each card is written slowly, as a real encoder writes, so that the desks'
// issues overlap. Afterwards the lock database must say what a front desk
// would have wanted of one desk issuing them in turn.
#include "KestavelProcess.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace {

// SqliteWithoutKey: a lock database whose CardInfo has no key on CARDNO, so
// that nothing but the desks themselves keeps two cards off one number.
// SqliteLowestFree: a GetCardNo that hands out the lowest free number, as a
// lock software may, so that two desks are given the same one at once and a
// new card's number says nothing of its age.
enum class Engine { Sqlite, SqliteWithoutKey, SqliteLowestFree, FreeTds };

struct Answered {
    std::string desk;
    std::string room;
    bool copy = false;
    int cardNo = 0;
};

class SeveralDesks : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        testsupport::PrepareInstallation(shared.Path());
        if (GetParam() == Engine::SqliteWithoutKey)
            for (const char* sql : {"CREATE TABLE CardInfoWithoutKey AS SELECT * FROM CardInfo WHERE 0",
                                    "DROP TABLE CardInfo", "ALTER TABLE CardInfoWithoutKey RENAME TO CardInfo",
                                    "CREATE INDEX CardInfoByStatus ON CardInfo(STATUS)",
                                    "CREATE TRIGGER CardInfoDeleted AFTER DELETE ON CardInfo BEGIN DELETE FROM CardLock "
                                    "WHERE CARDNO = old.CARDNO; DELETE FROM CardDoor WHERE CARDNO = old.CARDNO; END"})
                testsupport::LockDbExec(shared.Path(), sql);
        if (GetParam() == Engine::SqliteLowestFree) {
            testsupport::LockDbExec(shared.Path(), "CREATE TABLE SimCardNumbers (MODE TEXT NOT NULL)");
            testsupport::LockDbExec(shared.Path(), "INSERT INTO SimCardNumbers VALUES ('lowest-free')");
        }
        if (GetParam() == Engine::FreeTds) tds = std::make_unique<testsupport::TdsSim>(shared.Path());
        for (int i = 0; i < kDesks; ++i) {
            auto desk = std::make_unique<KestavelProcess>("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
            testsupport::WriteFile(desk->File("Wardlen.ini"),
                                   GetParam() != Engine::FreeTds
                                       ? "[LockDatabase]\nEngine=sqlite\nFolder=" + shared.Path() + "/\n"
                                       : "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nQueryTimeout=1\nPort=" +
                                             std::to_string(tds->Port()) + "\n");
            // A card takes a real encoder's moment to write: the issues of the desks overlap.
            Encoder(*desk, "slow IssueKey 150");
            desk->Start();
            desks.push_back(std::move(desk));
        }
    }

    static void Encoder(const KestavelProcess& desk, const std::string& command) {
        ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/encoder-sim --dir '" + desk.File("encoder") + "' " +
                                   command + " > /dev/null"),
                  0)
            << command;
    }

    // One request of desk `deskIndex`, on a fresh blank card: an issue, and
    // when `erase` an erase of the card just issued.
    void Issue(int deskIndex, const std::string& room, bool copy, bool erase) {
        KestavelProcess& desk = *desks[static_cast<std::size_t>(deskIndex)];
        const std::string checkIn = common::FormatIsoSeconds(common::NowLocal()).substr(0, 16);
        const std::string checkOut = common::FormatIsoSeconds(common::NowLocal() + 3).substr(0, 10) + " 12:00";
        Encoder(desk, "blank");
        const std::string answer = desk.Send(IssueRequest(room, checkIn, checkOut, copy, "客人" + room));
        std::smatch card;
        const bool issued =
            std::regex_search(answer, card, std::regex("<ResultCode>200</ResultCode>.*<CardNo>(\\d+)</CardNo>"));
        std::lock_guard<std::mutex> lock(mutex);
        ++attempted;
        if (answer.empty()) unanswered.push_back("desk " + std::to_string(deskIndex) + " issue " + room);
        if (!issued) {
            refused.push_back(room + ": " + answer);
            return;
        }
        answered.push_back({std::to_string(deskIndex), room, copy, std::stoi(card[1])});
        if (!erase) return;
        const std::string erased = desk.Send("<DoorRequest type=\"EraseCard\"/>");
        if (erased.find("<ResultCode>200</ResultCode>") != std::string::npos) erasedCards.insert(answered.back().cardNo);
        else if (erased.empty()) unanswered.push_back("desk " + std::to_string(deskIndex) + " erase");
    }

    // One desk's part: a burst of new cards and copies for the shared rooms
    // and of issues and erases for rooms of their own kind, then, with every
    // other desk at the same moment, a new card for each shared room.
    void Desk(int deskIndex, std::barrier<>& together) {
        std::mt19937 random(1000u + static_cast<unsigned>(deskIndex));
        for (int i = 0; i < kBurst; ++i) {
            if (random() % 4 == 0) {
                Issue(deskIndex, kEraseRooms[random() % std::size(kEraseRooms)], false, true);
            } else {
                Issue(deskIndex, kSharedRooms[random() % std::size(kSharedRooms)], random() % 3 == 0, false);
            }
        }
        for (const char* room : kSharedRooms) {
            together.arrive_and_wait();
            Issue(deskIndex, room, false, false);
        }
    }

    std::string Value(const std::string& sql) { return testsupport::LockDbValue(shared.Path(), sql); }
    // Every desk's Wardlen.log and Kestavel log, for a failure's message.
    std::string DeskLogs() const {
        std::string logs;
        for (const auto& desk : desks)
            logs += "\n--- " + desk->File("Wardlen.log") + "\n" + testsupport::ReadFile(desk->File("Wardlen.log"));
        return logs;
    }

    static constexpr int kDesks = 3;
    static constexpr int kBurst = 12;
    static constexpr const char* kSharedRooms[] = {"0101", "0102"};
    static constexpr const char* kEraseRooms[] = {"0201", "0202"};
    static constexpr const char* kLockSoftwareRoom = "0203";
    testsupport::TempDir shared;
    std::unique_ptr<testsupport::TdsSim> tds;
    std::vector<std::unique_ptr<KestavelProcess>> desks;
    std::mutex mutex;
    std::vector<Answered> answered;
    std::set<int> erasedCards;
    std::vector<std::string> unanswered;
    std::size_t attempted = 0;
    std::vector<std::string> refused; // the answers that were not 200
};

} // namespace

TEST_P(SeveralDesks, EveryRoomEndsWithOneValidNewCardAndEveryAnsweredCardHasItsRecord) {
    // On SQL Server the lock software runs beside the desks, holding
    // transactions on the cards of a room of its own for longer than the
    // desks' lock time-out (1 s): every desk's scan of CardInfo waits for it,
    // and the statements that lose their lock wait are run again.
    FILE* lockSoftware = nullptr;
    if (GetParam() == Engine::FreeTds) {
        Issue(0, kLockSoftwareRoom, false, false);
        answered.clear();
        attempted = 0;
        lockSoftware = ::popen(("/usr/bin/python3 " + std::string(KESTAVEL_SOURCE_DIR) + "/tests/e2e/lock_software.py " +
                                std::to_string(tds->Port()) + " " + kLockSoftwareRoom + " 1.5 1.0")
                                   .c_str(),
                               "w");
        ASSERT_NE(lockSoftware, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::barrier<> together(kDesks);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDesks; ++i) threads.emplace_back([this, i, &together] { Desk(i, together); });
    for (auto& t : threads) t.join();
    if (lockSoftware) {
        EXPECT_EQ(::pclose(lockSoftware), 0);
    }
    std::size_t retries = 0, retiredMeanwhile = 0;
    auto count = [](const std::string& text, const char* what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (auto& desk : desks) {
        EXPECT_EQ(desk->Stop(), 0);
        const std::string log = testsupport::ReadFile(desk->File("Wardlen.log"));
        retries += count(log, " 1205]") + count(log, " 1222]");
        retiredMeanwhile += count(log, "the lock database retired it meanwhile");
    }
    std::printf("statements that lost a deadlock or a lock wait (each was run again): %zu\n", retries);

    EXPECT_TRUE(unanswered.empty()) << "requests without an answer: " << ::testing::PrintToString(unanswered);
    // Two desks' new cards for one room at one moment: the newer number is
    // the room's card, and the older one, retired by it while it was
    // written, is erased again and refused. Every other issue is answered 200.
    EXPECT_EQ(answered.size() + retiredMeanwhile, attempted)
        << "every issue is answered 200, but for a new card a newer one retired: " << ::testing::PrintToString(refused);

    std::set<int> numbers;
    for (const Answered& a : answered) {
        EXPECT_TRUE(numbers.insert(a.cardNo).second) << "card " << a.cardNo << " was answered twice";
        const std::string card = std::to_string(a.cardNo);
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=" + card), "1") << "answered card " << card << " has no record";
        EXPECT_EQ(Value("SELECT count(*) FROM CardLock WHERE CARDNO=" + card + " AND LOCKNO='" + a.room + "'"), "1")
            << "card " << card << " opens no " << a.room;
        const std::string id = Value("SELECT CARDID FROM CardInfo WHERE CARDNO=" + card);
        EXPECT_TRUE(id != "NULL" && id != "0" && id != "<no row>") << "card " << card << " has no identifier: " << id;
    }

    // The shared rooms: after the last round, in which every desk issued a
    // new card at once, exactly one valid new card, and the copies issued
    // before it retired.
    for (const char* room : kSharedRooms) {
        int validNew = 0;
        std::string statuses;
        for (const Answered& a : answered) {
            if (a.room != room) continue;
            const std::string status = Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(a.cardNo));
            statuses += std::to_string(a.cardNo) + (a.copy ? "c" : "n") + ":" + status + " ";
            if (status == "1") ++validNew;
        }
        EXPECT_EQ(validNew, 1) << "room " << room << " (card, n new or c copy, status): " << statuses << "; its rows: "
                               << Value("SELECT group_concat(CARDNO || ':' || STATUS || ':' || IFNULL(CARDID, 'NULL'), "
                                        "' ') FROM CardInfo WHERE CARDNO IN (SELECT CARDNO FROM CardLock WHERE LOCKNO='" +
                                        std::string(room) + "')")
                               << DeskLogs();
    }
    // The rooms whose cards were erased: each erased card says so.
    for (int card : erasedCards)
        EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)), "3") << "card " << card;
}

INSTANTIATE_TEST_SUITE_P(Engines, SeveralDesks,
                         ::testing::Values(Engine::Sqlite, Engine::SqliteWithoutKey, Engine::SqliteLowestFree,
                                           Engine::FreeTds),
                         [](const auto& info) {
                             return info.param == Engine::Sqlite             ? "Sqlite"
                                    : info.param == Engine::SqliteWithoutKey ? "SqliteWithoutKey"
                                    : info.param == Engine::SqliteLowestFree ? "SqliteLowestFree"
                                                                             : "FreeTds";
                         });
