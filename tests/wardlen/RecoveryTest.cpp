// What a stop cut short is settled at the next session start: each case as
// the journal, the lock database and the encoder would show it after a stop
// at that step.
#include "WardlenFixture.h"

#include "JournalFormat.h"
#include "JournalLock.h"
#include "common/DurableFile.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Entry(const std::string& section, const std::string& keys) {
    return "[Journal]\nEntries=" + section + "\n[" + section + "]\nPort=1\n" + keys;
}

} // namespace

class Recovery : public OverEachEngine<WardlenTest> {
protected:
    // A card issued and on the encoder, as the cases start from.
    int32_t IssueOne() {
        Start();
        const int32_t card = Issue("0101");
        EXPECT_EQ(EndSession(), 0);
        return card;
    }
    void Journal(const std::string& text) { testsupport::WriteFile(dir.File("Wardlen.journal"), text); }
    std::string Log() {
        return testsupport::FileExists(dir.File("Wardlen.log")) ? testsupport::ReadFile(dir.File("Wardlen.log")) : "";
    }
    bool Settled() {
        const std::string journal = testsupport::ReadFile(dir.File("Wardlen.journal"));
        return journal.find("Step=") == std::string::npos;
    }
    std::string Row(int32_t card) {
        return Value("SELECT STATUS||'|'||IFNULL(CARDID,0)||'|'||IFNULL(ERASER,'null') FROM CardInfo WHERE CARDNO=" +
                     std::to_string(card));
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, Recovery, EveryEngine(), EngineName);

TEST_P(Recovery, AnIssueStoppedBeforeTheWriteLeavesNoValidRow) {
    const int32_t card = IssueOne();
    for (const char* step : {"recorded", "cleanup"}) {
        Sql("INSERT OR IGNORE INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID) VALUES (77, 9, 1, 0)");
        Journal(Entry("Issue 77", std::string("Step=") + step + "\n"));
        Start();
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "0") << step;
        EXPECT_TRUE(Settled()) << step;
        EXPECT_NE(Log().find("Card 77: its issue"), std::string::npos) << Log();
        EXPECT_EQ(EndSession(), 0);
    }
    EXPECT_NE(Row(card), "<no row>") << "other rows are left alone";
}

TEST_P(Recovery, ACardWrittenButNotRecordedGetsItsIdentifier) {
    const int32_t card = IssueOne();
    const std::string id = Encoder("Card", "Id");
    Sql("UPDATE CardInfo SET CARDID=0");
    Journal(Entry("Issue " + std::to_string(card), "Step=writing\n"));
    Start();
    EXPECT_EQ(Row(card), "1|" + id + "|null");
    EXPECT_TRUE(Settled());
    EXPECT_NE(Log().find("was written but its card identifier was not stored: stored now"), std::string::npos);
    int32_t read = 0;
    EXPECT_EQ(ReadKeyCard(1, nullptr, nullptr, nullptr, nullptr, nullptr, &read, nullptr, nullptr), 0)
        << "the card can be read again";
    EXPECT_EQ(read, card);

    // IssueKey had answered, and the card is gone from the encoder: the journal's identifier counts.
    EXPECT_EQ(EndSession(), 0);
    Sql("UPDATE CardInfo SET CARDID=0");
    SetEncoder("Card", "Present", "0");
    Journal(Entry("Issue " + std::to_string(card), "Step=written\nCardId=4242\n"));
    Start();
    EXPECT_EQ(Row(card), "1|4242|null");
}

TEST_P(Recovery, AWriteThatNeverHappenedOrCannotBeProvenIsToldApart) {
    const int32_t card = IssueOne();
    const std::string chip = Encoder("Card", "Id");
    Sql("UPDATE CardInfo SET CARDID=0");
    // The very card it was being written to lies there blank: never written.
    SetEncoder("Card", "Data", "");
    Journal(Entry("Issue " + std::to_string(card), "Step=writing\nCardIdBefore=" + chip + "\n"));
    Start();
    EXPECT_EQ(Row(card), "<no row>");
    EXPECT_EQ(EndSession(), 0);

    // No card at all: nothing can be proven; the row stays and the log names the card.
    const int32_t second = IssueOne();
    Sql("UPDATE CardInfo SET CARDID=0");
    SetEncoder("Card", "Present", "0");
    Journal(Entry("Issue " + std::to_string(second), "Step=writing\n"));
    Start();
    EXPECT_EQ(Row(second), "1|0|null");
    EXPECT_TRUE(Settled());
    EXPECT_NE(Log().find("Card " + std::to_string(second) +
                         ": its issue stopped while the card was being written, and no card lies on the encoder: "
                         "whether the card was written is unknown"),
              std::string::npos)
        << Log();
}

TEST_P(Recovery, AnEraseStoppedBeforeTheCardWasErasedPutsTheRecordBack) {
    const int32_t card = IssueOne();
    const std::string id = Encoder("Card", "Id");
    // The row already says erased; the card still opens the door.
    Sql("UPDATE CardInfo SET STATUS=3, ERASER='Desk', ERASETIME='2026-01-01 10:00:00'");
    Journal(Entry("Erase " + std::to_string(card), "Step=marked\nCardIdBefore=" + id + "\nStatusBefore=1\n"));
    Start();
    EXPECT_EQ(Row(card), "1|" + id + "|null") << "status 1, ERASER NULL as it was";
    EXPECT_EQ(Value("SELECT IFNULL(ERASETIME,'null') FROM CardInfo"), "null");
    EXPECT_TRUE(Settled());
    EXPECT_EQ(EndSession(), 0);

    // The same card lies there erased: the erase was done, the record stays erased.
    Sql("UPDATE CardInfo SET STATUS=3, ERASER='Desk'");
    SetEncoder("Card", "Data", "");
    Journal(Entry("Erase " + std::to_string(card), "Step=marked\nCardIdBefore=" + id + "\nStatusBefore=1\n"));
    Start();
    EXPECT_EQ(Row(card), "3|" + id + "|Desk");
    EXPECT_NE(Log().find("its erase was done before the stop"), std::string::npos);
}

TEST_P(Recovery, ARepairThatFailsInTheDatabaseStaysForTheNextStart) {
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID) VALUES (77, 9, 1, 0)");
    Sql("CREATE TRIGGER keep BEFORE DELETE ON CardInfo BEGIN SELECT RAISE(ABORT,'locked'); END");
    Journal(Entry("Issue 77", "Step=recorded\n"));
    Start();
    EXPECT_FALSE(Settled());
    EXPECT_NE(Log().find("Card 77: repairing its interrupted issue failed"), std::string::npos);
    EXPECT_EQ(EndSession(), 0);
    Sql("DROP TRIGGER keep");
    Start();
    EXPECT_TRUE(Settled());
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "0");
}

// The journal of a normal issue and erase ends empty: nothing for the next start.
TEST_P(Recovery, NormalWorkLeavesNothingInTheJournal) {
    Start();
    Issue("0101");
    EXPECT_EQ(EraseKeyCard(1, 0), 0);
    EXPECT_TRUE(Settled());
    EXPECT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/lockdb-sim' check '" + dir.Path() + "' >/dev/null 2>&1"), 0);
}

// A Wardlen.log that cannot be written: the repair's line goes to the host's
// log named by WARDLEN_HOST_LOG (Kestavel names its own).
TEST_P(Recovery, WithoutAWritableWardlenLogTheLineGoesToTheHostsLog) {
    ::mkdir(dir.File("Wardlen.log").c_str(), 0700); // a folder where the file should be
    ::setenv("WARDLEN_HOST_LOG", dir.File("host.LOG").c_str(), 1);
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID) VALUES (77, 9, 1, 0)");
    Journal(Entry("Issue 77", "Step=recorded\n"));
    Start();
    ::unsetenv("WARDLEN_HOST_LOG");
    EXPECT_NE(testsupport::ReadFile(dir.File("host.LOG"))
                  .find("Wardlen (" + dir.Path() + "/Wardlen.log cannot be written): Card 77: its issue stopped "
                        "before the card was written; its record was removed"),
              std::string::npos)
        << testsupport::ReadFile(dir.File("host.LOG"));
}

// Journals as a session writes them now: one per owner, sealed, naming their
// lock database; recovery acts only on proof.
class Evidence : public Recovery {
protected:
    // A sealed journal of an owner that is gone, for this installation's database.
    // (An empty database name stands for any: the earlier journals named none.)
    void OwnJournal(const std::vector<wardlen::Intent>& entries, const std::string& name = "Wardlen-gone.journal",
                    const std::string& database = "", const std::string& workstation = "", long process = 0) {
        // Written as its owner writes a journal anew: beside it, then renamed into place.
        testsupport::WriteFile(dir.File(name + ".tmp0"),
                               wardlen::SerializeJournal({"a test", database, entries, workstation, process}));
        std::rename(dir.File(name + ".tmp0").c_str(), dir.File(name).c_str());
        // As its owner left it: the lock file beside it (held no more).
        testsupport::WriteFile(dir.File(name + ".lock"), "");
    }
    // `supersedes`: the room's cards the issue found valid before it wrote
    // (nullopt: an entry of an earlier version, which named none).
    static wardlen::Intent IssueAt(int32_t card, wardlen::Step step, std::optional<int32_t> chip, bool newStay = true,
                                   std::optional<std::vector<int>> supersedes = std::vector<int>{}) {
        wardlen::Intent e;
        e.cardNo = card;
        e.port = 1;
        e.step = step;
        e.cardIdBefore = chip;
        e.period = kPeriod;
        e.newStay = newStay;
        e.bedNo = 1;
        e.supersedes = supersedes;
        return e;
    }
    // An erase entry of card `card` at `step`, whose record was valid before.
    static wardlen::Intent EraseAt(int32_t card, wardlen::Step step, const std::string& chip) {
        wardlen::Intent e;
        e.kind = wardlen::Intent::Kind::Erase;
        e.cardNo = card;
        e.port = 1;
        e.step = step;
        e.cardIdBefore = std::stoi(chip);
        e.statusBefore = "1";
        return e;
    }
    std::string Unsettled() {
        const std::string path = dir.File("Wardlen.unsettled");
        return testsupport::FileExists(path) ? testsupport::ReadFile(path) : "";
    }
    int Check() {
        return testsupport::Run("'" + testsupport::BinDir() + "/lockdb-sim' check '" + dir.Path() + "' >/dev/null 2>&1");
    }
    // A card for 0101 written, then its record put back to how a stop at
    // "writing" leaves it: valid, no identifier stored.
    int32_t StoppedWhileWriting() {
        const int32_t card = IssueOne();
        Sql("UPDATE CardInfo SET CARDID=0 WHERE CARDNO=" + std::to_string(card));
        return card;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, Evidence, ::testing::Values(Engine::Sqlite, Engine::FreeTds), EngineName);

// Each outcome of a stop while the card was being written, by what lies on the encoder afterwards.
TEST_P(Evidence, AnIssueStoppedWhileWritingIsSettledOnlyOnProof) {
    // What the clerk left on the encoder: its data, chip and presence (null: as the issue left it).
    struct Case {
        const char* name;
        const char* data;
        const char* chip;
        const char* present;
        const char* row; // STATUS|identifier stored, or <no row>
        bool unknown;
    };
    const Case cases[] = {
        {"card N on its chip: written", nullptr, nullptr, nullptr, "1|1", false},
        {"its chip, blank: never written", "", nullptr, nullptr, "<no row>", false},
        {"a fresh blank card: unknown", "", "99", nullptr, "1|0", true},
        {"no card: unknown", nullptr, nullptr, "0", "1|0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t card = StoppedWhileWriting();
        const int32_t chip = std::stoi(Encoder("Card", "Id"));
        if (c.data) SetEncoder("Card", "Data", c.data);
        if (c.chip) SetEncoder("Card", "Id", c.chip);
        if (c.present) SetEncoder("Card", "Present", c.present);
        OwnJournal({IssueAt(card, wardlen::Step::Writing, chip)});
        Start();
        EXPECT_EQ(Value("SELECT STATUS||'|'||(IFNULL(CARDID,0)<>0) FROM CardInfo WHERE CARDNO=" + std::to_string(card)),
                  c.row)
            << c.name;
        EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone.journal"))) << c.name << ": settled";
        EXPECT_EQ(Unsettled().find("card " + std::to_string(card) + " (issue)") != std::string::npos, c.unknown) << c.name;
        if (c.unknown) {
            EXPECT_EQ(Check(), 3) << c.name << ": listed as unknown, apart from disagreements";
            // The number of an unknown card is never handed out again.
            SetEncoder("Card", "Present", "1");
            EXPECT_NE(Issue("0102"), card) << c.name;
        }
        EXPECT_EQ(EndSession(), 0);
        // The front desk settled it: the next case starts from agreeing records.
        testsupport::WriteFile(dir.File("Wardlen.unsettled"), "");
        if (c.unknown) Sql("DELETE FROM CardInfo WHERE CARDNO=" + std::to_string(card));
        SetEncoder("Card", "Present", "1");
    }
}

// Proven written: the identifier is stored and the cards the issue found
// valid before it wrote its card (its journal entry lists them) are retired
// as the issue would have, and no other: never a card issued since, whatever
// its number (GetCardNo may hand out lower free numbers) or its time (the
// clock may have been set back between the two).
TEST_P(Evidence, AWrittenCardIsFinishedWithItsSupersession) {
    const int32_t older = IssueOne();
    const int32_t card = StoppedWhileWriting();
    Sql("UPDATE CardInfo SET STATUS=1 WHERE CARDNO=" + std::to_string(older)); // the stop came before the supersession
    Sql("UPDATE CardInfo SET ISSUETIME='2026-01-02 10:00:00' WHERE CARDNO=" + std::to_string(older));
    Sql("UPDATE CardInfo SET ISSUETIME='2026-01-01 11:00:00' WHERE CARDNO=" + std::to_string(card)); // a day back
    OwnJournal({IssueAt(card, wardlen::Step::Writing, std::stoi(Encoder("Card", "Id")), true, std::vector<int>{older})});
    Start();
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(older)), "7");
    EXPECT_EQ(Value("SELECT STATUS||'|'||(CARDID<>0) FROM CardInfo WHERE CARDNO=" + std::to_string(card)), "1|1");
    EXPECT_NE(Log().find("the room's older card that was still valid is retired"), std::string::npos) << Log();
    EXPECT_EQ(EndSession(), 0);

    // A supersession that a stop left undone stays journalled until done;
    // cards issued after the entry keep their validity, a higher number and
    // a lower one alike, and a listed card with a higher number than the new
    // one (numbers wrapped at the highest) is retired all the same.
    const int32_t later = card + 10, lowerButLater = 900, listedHigher = card + 20;
    Sql("UPDATE CardInfo SET STATUS=1 WHERE CARDNO=" + std::to_string(older));
    for (const int32_t other : {later, lowerButLater, listedHigher}) {
        Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, BEDNO, ISSUETIME) VALUES (" + std::to_string(other) +
            ", 9, 1, 4242, 1, '2025-01-01 09:00:00')");
        Sql("INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (" + std::to_string(other) + ", '0101')");
    }
    Sql("UPDATE CardInfo SET CARDNO=3 WHERE CARDNO=" + std::to_string(lowerButLater));
    Sql("UPDATE CardLock SET CARDNO=3 WHERE CARDNO=" + std::to_string(lowerButLater));
    OwnJournal({IssueAt(card, wardlen::Step::Superseding, std::nullopt, true, std::vector<int>{older, listedHigher})});
    Start();
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(older)), "7");
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(listedHigher)), "7") << "listed";
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(later)), "1") << "issued later";
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=3"), "1") << "issued later, with a lower number";
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)), "1");
    EXPECT_EQ(EndSession(), 0);

    // Nothing left to retire: the log does not say it retired anything.
    OwnJournal({IssueAt(card, wardlen::Step::Superseding, std::nullopt, true, std::vector<int>{older})});
    Start();
    EXPECT_NE(Log().find("no older card of the room was still valid"), std::string::npos) << Log();
    EXPECT_EQ(EndSession(), 0);

    // An entry of an earlier version names none: nothing is retired, and the desk is told to look.
    Sql("UPDATE CardInfo SET STATUS=1 WHERE CARDNO=" + std::to_string(older));
    OwnJournal({IssueAt(card, wardlen::Step::Superseding, std::nullopt, true, std::nullopt)});
    Start();
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(older)), "1");
    EXPECT_NE(Log().find("does not say which of the room's cards it supersedes"), std::string::npos) << Log();
}

// An erase stopped after its record was marked: erased only when the same
// chip lies there without the card; otherwise the record is put back.
TEST_P(Evidence, AnEraseIsTakenAsDoneOnlyOnTheSameCard) {
    const int32_t card = IssueOne();
    const std::string chip = Encoder("Card", "Id");
    Sql("UPDATE CardInfo SET STATUS=3, ERASER='Desk'");
    const wardlen::Intent erase = EraseAt(card, wardlen::Step::Marked, chip);
    // The clerk took the card off and laid a fresh one: the guest's card may still open the door.
    SetEncoder("Card", "Data", "");
    SetEncoder("Card", "Id", "4711");
    OwnJournal({erase});
    Start();
    EXPECT_EQ(Row(card), "1|" + chip + "|null") << "put back";
    EXPECT_NE(Unsettled().find("card " + std::to_string(card) + " (erase)"), std::string::npos);
    EXPECT_NE(Log().find("whether the card was erased is unknown"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("its erase was done"), std::string::npos) << Log();
}

// The journal could not be removed after a good issue (left at "writing")
// and the card went to the guest: the row holds the card's identifier, which
// only this issue's record stores, and proves the write as the card would.
TEST_P(Evidence, ARowHoldingTheCardsIdentifierProvesTheWrite) {
    const int32_t card = IssueOne();
    const std::string chip = Encoder("Card", "Id");
    SetEncoder("Card", "Present", "0"); // handed to the guest
    OwnJournal({IssueAt(card, wardlen::Step::Writing, std::stoi(chip))});
    Start();
    EXPECT_EQ(Row(card), "1|" + chip + "|null");
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone.journal")));
    EXPECT_EQ(Unsettled(), "") << "a recorded card called unknown";
    EXPECT_NE(Log().find("its record holds the card's identifier " + chip), std::string::npos) << Log();
    SetEncoder("Card", "Present", "1");
}

// An erase whose status update failed never asked the encoder: whatever lies
// there later, the card was not erased, and its record is put back.
TEST_P(Evidence, AnEraseThatNeverReachedTheEncoderIsNotUnknown) {
    const int32_t card = IssueOne();
    const std::string chip = Encoder("Card", "Id");
    Sql("UPDATE CardInfo SET STATUS=3, ERASER='Desk'"); // the update may have been carried out
    const wardlen::Intent erase = EraseAt(card, wardlen::Step::Unasked, chip);
    SetEncoder("Card", "Present", "0"); // the guest took the card back
    OwnJournal({erase});
    Start();
    EXPECT_EQ(Row(card), "1|" + chip + "|null") << "put back";
    EXPECT_EQ(Unsettled(), "");
    EXPECT_NE(Log().find("before the encoder was asked to erase it: the card was not erased"), std::string::npos) << Log();
    SetEncoder("Card", "Present", "1");
}

// Wardlen.unsettled's advice followed word for word: the card the clerk was
// writing, laid on the encoder and read (or erased), reads as card N: it is
// valid and recorded, and its line leaves the list.
TEST_P(Evidence, AnUnknownIssuesCardLaidBackIsSettledAsTheAdviceSays) {
    for (const bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erased" : "read");
        const int32_t card = StoppedWhileWriting();
        const std::string chip = Encoder("Card", "Id");
        SetEncoder("Card", "Present", "0"); // the clerk had taken it off
        OwnJournal({IssueAt(card, wardlen::Step::Writing, std::stoi(chip))});
        Start();
        const std::string n = std::to_string(card);
        ASSERT_NE(Unsettled().find("card " + n + " (issue)"), std::string::npos);
        EXPECT_NE(Unsettled().find("Lay the card the clerk was writing on the encoder and read it: if it reads as card " +
                                   n + " it is valid"),
                  std::string::npos)
            << Unsettled();
        SetEncoder("Card", "Present", "1"); // laid on the encoder
        if (erase) {
            EXPECT_EQ(EraseKeyCard(1, 0), 0);
            EXPECT_EQ(Row(card), "3|" + chip + "|Desk");
        } else {
            int32_t cardNo = 0, status = 0;
            EXPECT_EQ(ReadKeyCard(1, nullptr, nullptr, nullptr, nullptr, nullptr, &cardNo, &status, nullptr), 0);
            EXPECT_EQ(cardNo, card);
            EXPECT_EQ(status, 1) << "it reads as card N: it is valid";
            EXPECT_EQ(Row(card), "1|" + chip + "|null");
        }
        EXPECT_EQ(Unsettled().find("card " + n + " (issue)"), std::string::npos) << Unsettled();
        EXPECT_NE(Log().find("Card " + n + ", whose issue was unknown, lies on the encoder"), std::string::npos) << Log();
        EXPECT_EQ(EndSession(), 0);
    }
}

// Two desks share a Wardlen folder, each with its own encoder: a dead
// desk's entry that needs its card as evidence is left for a session on
// that desk's workstation, which settles it; what the row proves is
// settled by either.
TEST_P(Evidence, AnEntryNeedingItsEncodersCardIsSettledOnlyOnItsWorkstation) {
    const int32_t card = StoppedWhileWriting();
    const int32_t chip = std::stoi(Encoder("Card", "Id"));
    OwnJournal({IssueAt(card, wardlen::Step::Writing, chip)}, "Wardlen-desk2.journal", "", "desk-2", 0);
    {
        testsupport::ScopedEnvironment desk("WARDLEN_WORKSTATION", "desk-1");
        Start();
        EXPECT_EQ(EndSession(), 0);
    }
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-desk2.journal"))) << "settled on another desk's encoder";
    EXPECT_NE(Log().find("was on the encoder of the workstation desk-2, whose card is the evidence"), std::string::npos)
        << Log();
    EXPECT_EQ(Row(card), "1|0|null");
    EXPECT_EQ(Unsettled(), "");
    testsupport::ScopedEnvironment desk("WARDLEN_WORKSTATION", "desk-2");
    Start();
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-desk2.journal")));
    EXPECT_EQ(Row(card), "1|" + std::to_string(chip) + "|null") << "proven on its own encoder";
}

// A journal whose lock file was deleted while its owner runs is left alone;
// once the owner is provably gone (its process has ended) it is settled.
TEST_P(Evidence, AJournalWhoseLockFileWasDeletedIsSettledOnlyOnceItsOwnerIsGone) {
    const int32_t card = StoppedWhileWriting();
    const int32_t chip = std::stoi(Encoder("Card", "Id"));
    testsupport::ScopedEnvironment desk("WARDLEN_WORKSTATION", "desk-1");
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct Case { long process; bool settled; const char* what; };
    const Case cases[] = {{static_cast<long>(::getpid()), false, "its owner still runs"},
                          {static_cast<long>(gone), true, "its owner has ended"}};
    for (const auto& c : cases) {
        OwnJournal({IssueAt(card, wardlen::Step::Writing, chip)}, "Wardlen-live.journal", "", "desk-1", c.process);
        std::filesystem::remove(dir.File("Wardlen-live.journal.lock"));
        Start();
        EXPECT_EQ(EndSession(), 0);
        EXPECT_EQ(!testsupport::FileExists(dir.File("Wardlen-live.journal")), c.settled) << c.what;
        EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-live.journal.lock"))) << c.what << ": a stray lock file";
    }
    EXPECT_NE(Log().find("has lost its lock file, and its owner (process " + std::to_string(::getpid()) +
                         " on desk-1) still runs"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Row(card), "1|" + std::to_string(chip) + "|null");
}

// A journal whose owner still runs is never settled by another session.
TEST_P(Evidence, ALivingOwnersJournalIsLeftAlone) {
    // Another program is writing this card: its row is there, the card not yet.
    const int32_t card = StoppedWhileWriting();
    const std::string count = "SELECT count(*) FROM CardInfo WHERE CARDNO=" + std::to_string(card);
    SetEncoder("Card", "Data", "");
    OwnJournal({IssueAt(card, wardlen::Step::Recorded, std::nullopt)}, "Wardlen-alive.journal");
    const int fd = ::open(dir.File("Wardlen-alive.journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Start();
    EXPECT_EQ(Value(count), "1");
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-alive.journal")));
    EXPECT_EQ(EndSession(), 0);
    ::close(fd); // the owner ends, its work unfinished
    Start();
    EXPECT_EQ(Value(count), "0");
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-alive.journal")));
}

// Entries name their lock database: another one's wait for a session on it.
TEST_P(Evidence, AnotherDatabasesEntriesAreNotAppliedHere) {
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, STARTTIME, ENDTIME) VALUES (77, 9, 1, 0, "
        "'2024-03-05 14:07:00', '2024-03-07 12:00:00')");
    OwnJournal({IssueAt(77, wardlen::Step::Recorded, std::nullopt)}, "Wardlen-other.journal", "odbc:FreeTDS:hotel-b:Lock_IC");
    Start();
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "1");
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-other.journal")));
    EXPECT_NE(Log().find("of the lock database odbc:FreeTDS:hotel-b:Lock_IC, not this session's"), std::string::npos);
    // Passed over while it stays as it was; once it changes, it is read again.
    EXPECT_EQ(EndSession(), 0);
    Start();
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "1");
    EXPECT_EQ(EndSession(), 0);
    OwnJournal({IssueAt(77, wardlen::Step::Recorded, std::nullopt)}, "Wardlen-other.journal");
    Start();
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "0") << "this database's journal now: settled";
}

// A journal whose name carries another lock database's tag is passed over by
// its name alone: not locked, not read (so not even taken for damaged).
TEST_P(Evidence, AJournalNamedForAnotherDatabaseIsNeverOpened) {
    const std::string name = "Wardlen-1-0000ABCD@" + wardlen::DatabaseTag("odbc:FreeTDS:hotel-b:Lock_IC") + ".journal";
    testsupport::WriteFile(dir.File(name), "not a journal this session could read");
    Start();
    EXPECT_EQ(EndSession(), 0);
    EXPECT_EQ(testsupport::ReadFile(dir.File(name)), "not a journal this session could read");
    EXPECT_FALSE(testsupport::FileExists(dir.File(name + ".lock"))) << "its lock was never taken";
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-damaged"))) << "never read, so never kept aside";
    EXPECT_NE(Log().find("Journals of another lock database lie in the Wardlen folder"), std::string::npos) << Log();
}

// A journal that cannot be read whole is kept aside and named, never acted on.
TEST_P(Evidence, ADamagedJournalIsKeptAsideAndNamed) {
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID) VALUES (77, 9, 1, 0)");
    OwnJournal({IssueAt(77, wardlen::Step::Recorded, std::nullopt)});
    std::string text = testsupport::ReadFile(dir.File("Wardlen-gone.journal"));
    for (const std::string& damaged : std::vector<std::string>{text.substr(0, text.size() / 2), std::string(text).replace(20, 4, 4, '\0'),
                                      std::string(text).replace(text.find("recorded"), 8, "writing!")}) {
        testsupport::WriteFile(dir.File("Wardlen-gone.journal"), damaged);
        Start();
        EXPECT_EQ(EndSession(), 0);
    }
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=77"), "1") << "nothing acted on";
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone.journal")));
    int kept = 0;
    for (const auto& name : common::FileNamesIn(dir.File("Wardlen-damaged")))
        kept += name.rfind("Wardlen-gone.journal.damaged-", 0) == 0;
    EXPECT_GE(kept, 1) << "kept aside in a folder of their own, never overwritten by the next";
    for (const auto& name : common::FileNamesIn(dir.Path()))
        EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name << " lies among the files every start lists";
    EXPECT_NE(Log().find("Wardlen-gone.journal is damaged"), std::string::npos) << Log();
    EXPECT_EQ(Check(), 1) << "the row without its card is a disagreement, not silence";
}

// What crashes leave beside the journals goes once it is provably nobody's:
// a lock file without its journal, a journal's temporary file whose owner is
// gone; what a living session holds stays.
TEST_P(Evidence, LeftoversOfACrashAreRemovedOnlyWhenOwnerless) {
    testsupport::WriteFile(dir.File("Wardlen-gone.journal.lock"), "");
    testsupport::WriteFile(dir.File("Wardlen-gone2.journal.tmp4242"), "half a journal");
    testsupport::WriteFile(dir.File("Wardlen-gone2.journal.lock"), "");
    testsupport::WriteFile(dir.File("Wardlen-other.txt.lock"), "not ours");
    // A living session's lock file, held.
    auto held = wardlen::JournalLock::TryTake(dir.File("Wardlen-live.journal.lock"));
    ASSERT_TRUE(held);
    testsupport::WriteFile(dir.File("Wardlen-live.journal.tmp77"), "being written");
    Start();
    EXPECT_EQ(EndSession(), 0);
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone.journal.lock")));
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone2.journal.tmp4242")));
    EXPECT_FALSE(testsupport::FileExists(dir.File("Wardlen-gone2.journal.lock")));
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-other.txt.lock")));
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-live.journal.lock")));
    EXPECT_TRUE(testsupport::FileExists(dir.File("Wardlen-live.journal.tmp77")));
}

// lockdb-sim check sees what the faults of a crash-safe store would leave:
// a room with valid cards of two stays, a valid row whose card is gone.
TEST_P(Evidence, TheCheckSeesTwoStaysAndACardThatIsGone) {
    const auto check = [&] {
        const std::string out = dir.File("check.txt");
        const int status = testsupport::Run("'" + testsupport::BinDir() + "/lockdb-sim' check '" + dir.Path() + "' >'" +
                                            out + "' 2>&1");
        return std::make_pair(status, testsupport::ReadFile(out));
    };
    const int32_t card = IssueOne();
    ASSERT_EQ(check().first, 0) << check().second;
    // The card erased on its chip while its row stayed valid.
    SetEncoder("Card", "Data", "");
    auto [status, text] = check();
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("card " + std::to_string(card) + ": valid in the lock database, but its chip"), std::string::npos)
        << text;
    // A former stay's card left valid beside the new one.
    SetEncoder("Card", "Present", "0");
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, BEDNO, HOLDER, STARTTIME) VALUES (500, 9, 1, 77, 1, "
        "'Former Guest', '2020-01-01 12:00:00')");
    Sql("INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (500, '0101')");
    std::tie(status, text) = check();
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("room 0101: valid cards of 2 stays"), std::string::npos) << text;
    SetEncoder("Card", "Present", "1");
}

// A start cut short after it listed an unknown card, before its journal was
// rewritten, lists it again at the next start: the list holds it once.
TEST_P(Evidence, AnUnknownCardIsListedOnceWhateverTheStartsCutShort) {
    const int32_t card = StoppedWhileWriting();
    const int32_t chip = std::stoi(Encoder("Card", "Id"));
    SetEncoder("Card", "Present", "0");
    for (int start = 0; start < 2; ++start) {
        OwnJournal({IssueAt(card, wardlen::Step::Writing, chip)}); // as the cut left it
        Start();
        EXPECT_EQ(EndSession(), 0);
    }
    const std::string list = Unsettled();
    const std::string entry = " card " + std::to_string(card) + " (issue): ";
    EXPECT_NE(list.find(entry), std::string::npos) << list;
    EXPECT_EQ(list.find(entry, list.find(entry) + 1), std::string::npos) << "listed twice: " << list;
    SetEncoder("Card", "Present", "1");
}

// A stopped erase puts its row back only while the row is still as the erase
// left it: a check-out the lock software made since stays.
TEST_P(Evidence, AStoppedEraseNeverUndoesWhatCameAfterIt) {
    const int32_t card = IssueOne();
    const std::string chip = Encoder("Card", "Id");
    const wardlen::Intent erase = EraseAt(card, wardlen::Step::Marked, chip);
    for (const auto& [status, after] : {std::pair{"3", "1"}, std::pair{"8", "8"}}) {
        Sql(std::string("UPDATE CardInfo SET STATUS=") + status + ", ERASER='Desk'");
        OwnJournal({erase}); // stopped before EraseKey: the card lies there, unerased
        Start();
        EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)), after) << status;
        EXPECT_EQ(EndSession(), 0);
    }
}

// A good issue whose journal cannot be changed any more (made immutable while
// the card was written): the answer is 0, the entry stays at "writing", and
// the next start, with the card handed to the guest, finds the row holding
// the card's identifier and calls the card valid, not unknown.
TEST_P(Evidence, AGoodIssueWhoseJournalCouldNotBeRemovedIsValidAtTheNextStart) {
    Start();
    SetEncoder("SlowAfter", "IssueKey", "800");
    auto issue = std::async(std::launch::async, [] {
        int32_t cardNo = 0;
        return std::make_pair(NewKey(1, "0102", "0000", kPeriod, "Guest", nullptr, 0, 1, &cardNo), cardNo);
    });
    std::string journal;
    for (int i = 0; i < 200 && journal.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().extension() == ".journal" &&
                testsupport::ReadFile(entry.path().string()).find("Step=writing") != std::string::npos)
                journal = entry.path().string();
        if (journal.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(journal.empty()) << "no entry at writing";
    const bool immutable = testsupport::Run("chattr +i '" + journal + "' 2>/dev/null") == 0;
    const auto [result, card] = issue.get();
    if (immutable) testsupport::Run("chattr -i '" + journal + "'");
    SetEncoder("SlowAfter", "IssueKey", "0");
    if (!immutable) GTEST_SKIP() << "chattr +i is not possible here (it needs root and a file system that has it)";
    EXPECT_EQ(result, 0);
    EXPECT_NE(testsupport::ReadFile(journal).find("Step=writing"), std::string::npos) << "the entry stayed";
    EXPECT_EQ(EndSession(), 0);
    const std::string chip = Encoder("Card", "Id");
    SetEncoder("Card", "Present", "0"); // handed to the guest
    Start();
    EXPECT_EQ(Row(card), "1|" + chip + "|null");
    EXPECT_EQ(Unsettled(), "") << "a card answered 0 and recorded is called unknown";
    EXPECT_FALSE(testsupport::FileExists(journal));
    SetEncoder("Card", "Present", "1");
}
