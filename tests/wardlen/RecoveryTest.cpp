// What a stop cut short is settled at the next session start: each case as
// the journal, the lock database and the encoder would show it after a stop
// at that step.
#include "WardlenFixture.h"

#include <cstdlib>
#include <sys/stat.h>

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
    Sql("UPDATE CardInfo SET CARDID=0");
    // Another card lies on the encoder: this one was never written.
    SetEncoder("Card", "Data", "");
    SetEncoder("Card", "Id", "0");
    Journal(Entry("Issue " + std::to_string(card), "Step=writing\n"));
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

    // The erase was done: the record stays erased.
    Sql("UPDATE CardInfo SET STATUS=3, ERASER='Desk'");
    SetEncoder("Card", "Data", "");
    SetEncoder("Card", "Id", "0");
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
