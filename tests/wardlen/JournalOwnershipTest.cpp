// Two programs on one Wardlen folder, and a journal that cannot be written:
// through the library's exports, with real processes and a real full disk.
#include "WardlenFixture.h"

#include "JournalFormat.h"

#include "common/DurableFile.h"
#include "common/IniDocument.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Issues `count` new cards, each in a session of its own as Kestavel does,
// each on a blank card; the numbers answered, in order (0 for a failure).
std::vector<int32_t> IssueBurst(int count, const char* room) {
    std::vector<int32_t> numbers;
    for (int i = 0; i < count; ++i) {
        int32_t cardNo = 0;
        if (StartSession_v2(1, 8, nullptr, "Desk") == 0) {
            testsupport::Run("'" + testsupport::BinDir() + "/encoder-sim' blank >/dev/null");
            if (NewKey(1, room, "0000", "202403051407202403071200", "Guest", "", 0, 1, &cardNo) != 0) cardNo = 0;
            EndSession();
        }
        numbers.push_back(cardNo);
    }
    return numbers;
}

} // namespace

class JournalOwnership : public WardlenTest {};

// A second program (a PMS's own lock module) on the same folder and lock
// database, its own encoder, issuing at the same moments: neither settles
// the other's work in flight, and no number goes to two cards.
TEST_F(JournalOwnership, TwoProgramsOnOneFolderKeepEveryCardTheirOwn) {
    constexpr int kEach = 15;
    const std::string second = dir.File("encoder2");
    ::mkdir(second.c_str(), 0700);
    testsupport::Run("READER_SIM_DIR='" + second + "' '" + testsupport::BinDir() + "/encoder-sim' blank >/dev/null");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("READER_SIM_DIR", second.c_str(), 1);
        const auto numbers = IssueBurst(kEach, "0102");
        const ssize_t n = ::write(pipeEnds[1], numbers.data(), numbers.size() * sizeof(int32_t));
        ::_exit(n == static_cast<ssize_t>(numbers.size() * sizeof(int32_t)) ? 0 : 1);
    }
    auto mine = IssueBurst(kEach, "0101");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<int32_t> theirs(kEach);
    ASSERT_EQ(::read(pipeEnds[0], theirs.data(), theirs.size() * sizeof(int32_t)),
              static_cast<ssize_t>(theirs.size() * sizeof(int32_t)));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    std::set<int32_t> answered;
    for (const auto* list : {&mine, &theirs})
        for (const int32_t n : *list) {
            if (n == 0) continue; // a failed issue leaves nothing behind, checked below
            EXPECT_TRUE(answered.insert(n).second) << "card " << n << " was answered twice";
            EXPECT_EQ(Value("SELECT (CARDID<>0) FROM CardInfo WHERE CARDNO=" + std::to_string(n)), "1")
                << "card " << n << " was answered and must have its row and identifier";
        }
    EXPECT_GE(answered.size(), 2u * kEach - 4) << "nearly every issue succeeds";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE IFNULL(CARDID,0)=0"), "0") << "no row without its card";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), std::to_string(answered.size()));
    // Each program's last card is on its encoder, recorded with that card's identifier.
    EXPECT_EQ(Value("SELECT CARDID FROM CardInfo WHERE CARDNO=" + std::to_string(mine.back())), Encoder("Card", "Id"));
    EXPECT_EQ(Value("SELECT CARDID FROM CardInfo WHERE CARDNO=" + std::to_string(theirs.back())),
              common::IniDocument::LoadFile(second + "/encoder.ini").GetString("Card", "Id", ""));
}

// A full disk under Wardlen's folder: nothing is issued or erased that the
// journal cannot hold, the encoder is not touched, and the reason reaches
// the host's log when Wardlen.log cannot take it either.
TEST_F(JournalOwnership, AFullDiskRefusesTheCardBeforeTheEncoderIsTouched) {
    const std::string full = dir.File("full");
    ::mkdir(full.c_str(), 0700);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{full};
    testsupport::WriteFile(full + "/Wardlen.ini", "[LockDatabase]\nEngine=sqlite\nFolder=" + dir.Path() + "\n");
    ::setenv("WARDLEN_HOME", full.c_str(), 1);
    ::setenv("WARDLEN_HOST_LOG", dir.File("host.LOG").c_str(), 1);

    // A card to erase later, issued while there is room by another program
    // (whose journal, kept for its next session, ends with it).
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        int32_t issued = 0;
        const bool ok = StartSession_v2(1, 8, nullptr, "Desk") == 0 &&
                        NewKey(1, "0101", "0000", kPeriod, "Guest", "", 0, 1, &issued) == 0;
        EndSession();
        std::exit(ok ? 0 : 1); // as a program ends: the library is unloaded
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string onEncoder = Encoder("Card", "Data");
    // Fill the disk to its last byte; the next session's journal finds no room.
    testsupport::Run("cat /dev/zero > '" + full + "/filler' 2>/dev/null");
    Start();

    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0102", "0000", kPeriod, "Guest", "", 0, 1, &cardNo), WARDLEN_JOURNAL_FAILED);
    EXPECT_EQ(EraseKeyCard(1, 0), WARDLEN_JOURNAL_FAILED);
    EXPECT_EQ(Encoder("Card", "Data"), onEncoder) << "the encoder was not touched";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "1") << "nothing recorded";
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo"), "1") << "the card's record unchanged";
    EXPECT_EQ(EndSession(), 0);
    ::unsetenv("WARDLEN_HOST_LOG");
    const std::string hostLog = testsupport::ReadFile(dir.File("host.LOG"));
    EXPECT_NE(hostLog.find("No space left on device"), std::string::npos) << hostLog;
    EXPECT_NE(hostLog.find("was not issued"), std::string::npos) << hostLog;
    EXPECT_NE(hostLog.find("was not erased"), std::string::npos) << hostLog;

    // Room again: the next start finds nothing to repair, and cards are issued.
    ::unlink((full + "/filler").c_str());
    Start();
    EXPECT_NE(Issue("0102"), 0);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE IFNULL(CARDID,0)=0"), "0");
}

// A session that only reads a card writes nothing beside Wardlen.ini: its
// journal and the journal's lock file are made by the first card it
// changes. A journal left with nothing in it is kept for the next session
// of the program, and goes when the program ends.
TEST_F(JournalOwnership, AJournalIsMadeByTheFirstChangeAndKeptUntilTheProgramEnds) {
    const auto journals = [&] {
        std::vector<std::string> names = common::FileNamesIn(dir.Path() + "/", "Wardlen-");
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) {
                                       return n.size() < 8 || n.compare(n.size() - 8, 8, ".journal") != 0;
                                   }),
                    names.end());
        return names;
    };
    const auto readCard = [] {
        char lockNos[WARDLEN_TEXT_BUFFER_SIZE] = {0}, doors[WARDLEN_TEXT_BUFFER_SIZE] = {0},
             period[WARDLEN_TEXT_BUFFER_SIZE] = {0}, holder[WARDLEN_TEXT_BUFFER_SIZE] = {0},
             idNo[WARDLEN_TEXT_BUFFER_SIZE] = {0};
        int32_t cardNo = 0, status = 0, breakfast = 0;
        return ReadKeyCard(1, lockNos, doors, period, holder, idNo, &cardNo, &status, &breakfast) == 0 ? cardNo : 0;
    };
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A program of its own, so that its end is seen: it says by its exit code what it found.
        int failed = 0;
        StartSession_v2(1, 8, nullptr, "Desk");
        readCard();
        if (!journals().empty()) failed |= 1; // a reading session made a file
        EndSession();
        StartSession_v2(1, 8, nullptr, "Desk");
        int32_t issued = 0;
        if (NewKey(1, "0101", "0000", kPeriod, "Guest", "", 0, 1, &issued) != 0) failed |= 2;
        EndSession();
        const auto kept = journals();
        if (kept.size() != 1) failed |= 4;
        // The next session carries on in the same journal; done, it holds nothing.
        StartSession_v2(1, 8, nullptr, "Desk");
        if (readCard() != issued || EraseKeyCard(1, issued) != 0) failed |= 8;
        EndSession();
        const auto after = journals();
        if (after != kept) failed |= 16;
        const auto text = common::ReadWholeFile(dir.File(kept.empty() ? "none" : kept.front()));
        const auto content = text ? wardlen::ParseJournal(*text) : std::nullopt;
        if (!content || !content->entries.empty()) failed |= 32;
        // One removed by hand between two sessions: the next card still goes, in a journal of its own.
        if (!kept.empty()) ::unlink(dir.File(kept.front()).c_str());
        StartSession_v2(1, 8, nullptr, "Desk");
        if (NewKey(1, "0101", "0000", kPeriod, "Guest", "", 0, 1, &issued) != 0) failed |= 64;
        EndSession();
        std::exit(failed); // as a program ends: the library is unloaded
    }
    int status = 0;
    ::waitpid(program, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a reading session made a file, 2: the issue failed, 4: no journal kept, "
                                         "8: the erase failed, 16: another journal, 32: entries left, 64: no card after the "
                                         "journal was removed (bits)";
    EXPECT_TRUE(journals().empty()) << "the program's end removes its journal";
    EXPECT_TRUE(common::FileNamesIn(dir.Path() + "/", "Wardlen-").empty()) << "and its lock file";
}
