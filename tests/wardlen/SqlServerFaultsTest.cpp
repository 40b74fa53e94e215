// What SQL Server does at a hotel and Wardlen must live with, injected by
// tds-sim at chosen statements: a deadlock's victim (1205, its transaction
// rolled back), a lock wait that times out (1222), a key another desk took
// (2627), a connection that drops. Each retry or clean-up path ends with the
// lock database and the card agreeing.
#include "WardlenFixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

class SqlServerFaults : public WardlenTest {
protected:
    void SetUp() override {
        engine = Engine::FreeTds;
        WardlenTest::SetUp();
        Start();
    }
    std::string Row(int cardNo) {
        return Value("SELECT STATUS || ':' || IFNULL(CARDID, 'NULL') FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo));
    }
    std::string Log() { return testsupport::ReadFile(dir.File("Wardlen.log")); }
    // A lock database whose CardInfo has no key on CARDNO: nothing refuses a
    // second row with a number already in use.
    void DropTheCardNumberKey() {
        Sql("CREATE TABLE CardInfoWithoutKey AS SELECT * FROM CardInfo WHERE 0");
        Sql("DROP TABLE CardInfo");
        Sql("ALTER TABLE CardInfoWithoutKey RENAME TO CardInfo");
        Sql("CREATE INDEX CardInfoByStatus ON CardInfo(STATUS)");
        Sql("CREATE TRIGGER CardInfoDeleted AFTER DELETE ON CardInfo BEGIN DELETE FROM CardLock WHERE CARDNO = "
            "old.CARDNO; DELETE FROM CardDoor WHERE CARDNO = old.CARDNO; END");
    }
    // The number GetCardNo handed out last.
    int LastHandedOut() {
        Sql("CREATE TABLE IF NOT EXISTS CardNoHandedOut (ID INTEGER PRIMARY KEY CHECK (ID = 1), LAST INTEGER NOT NULL)");
        const std::string last = Value("SELECT LAST FROM CardNoHandedOut WHERE ID=1");
        return last == "<no row>" || last == "NULL" ? 0 : std::stoi(last);
    }
};

} // namespace

// The record of a written card and the room's supersession are one
// transaction: chosen as a deadlock's victim, or kept out by a lock, it is
// run again, and the older card is retired once.
TEST_F(SqlServerFaults, ARecordThatLosesADeadlockOrALockWaitIsRunAgain) {
    const int older = Issue("0101");
    for (const char* fault : {"1 error 1205 :: SET CARDID", "1 error 1222 :: UPDATE CARDINFO SET STATUS=7",
                              "2 error 1205 :: SET STATUS=8"}) {
        tds->Fault(fault);
        const int card = Issue("0101");
        ASSERT_GT(card, 0) << fault;
        EXPECT_EQ(Row(card), "1:" + Encoder("Card", "Id")) << fault;
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM CardLock "
                        "WHERE LOCKNO='0101')"),
                  "1")
            << fault << ": one valid card for the room";
    }
    EXPECT_EQ(Row(older).substr(0, 2), "7:");
    for (const char* code : {" 1205]", " 1222]"})
        EXPECT_NE(Log().find(code), std::string::npos) << "no fault " << code << " reached Wardlen: " << Log();
}

// A card number another desk took at the same moment (2627): nothing of
// ours was written, so nothing is removed, and GetCardNo is asked again
// (here, with no other desk, it gives the same number).
TEST_F(SqlServerFaults, ANumberAnotherDeskTookGivesANewNumber) {
    tds->Fault("1 error 2627 :: INSERT INTO CardInfo");
    const int card = Issue("0102");
    EXPECT_GT(card, 0) << Log();
    EXPECT_EQ(Row(card), "1:" + Encoder("Card", "Id"));
    EXPECT_NE(Log().find("was taken by another issue at the same moment"), std::string::npos) << Log();
}

// The connection drops in the middle of an issue: the card is never
// written, and the row the issue made is removed over a fresh connection.
TEST_F(SqlServerFaults, AConnectionLostDuringAnIssueLeavesNoRow) {
    tds->Fault("1 drop :: INSERT INTO CardLock");
    SetEncoder("Card", "Data", "");
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0103", "0000", kPeriod, "Guest", "ID-1", 0, 1, &cardNo), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0") << "the issue's row was removed";
    EXPECT_EQ(Encoder("Card", "Data"), "") << "nothing was written to the card";
    // The session goes on over its new connection.
    EXPECT_GT(Issue("0103"), 0);
}

// A server that stalls past the statement time-out: the statement is
// cancelled, the issue fails and leaves nothing behind.
TEST_F(SqlServerFaults, AStallPastTheTimeOutFailsTheIssueCleanly) {
    EndSession();
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nQueryTimeout=1\nPort=" +
                                                        std::to_string(tds->Port()) + "\n");
    Start();
    tds->Fault("1 stall 4000 :: INSERT INTO CardDoor");
    SetEncoder("Card", "Data", "");
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0104", "0000,0001", kPeriod, "Guest", "ID-1", 0, 1, &cardNo), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(Encoder("Card", "Data"), "") << "nothing was written to the card";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO IN (SELECT CARDNO FROM CardLock WHERE LOCKNO='0104')"), "0");
}

// The answer to the COMMIT of a written card's record is lost: committed or
// not is looked up over a new connection, never guessed. Either way the
// card stays, its row holds its identifier, and the room's older card is
// retired once.
TEST_F(SqlServerFaults, ACommitWhoseAnswerIsLostIsLookedUpNotUndone) {
    const int older = Issue("0201");
    struct Case { const char* fault; const char* log; const char* what; };
    const Case cases[] = {
        {"1 drop-after :: COMMIT TRANSACTION CardRecord", "its CardInfo row holds the card's identifier: the record was committed",
         "committed, its answer lost"},
        {"1 drop :: COMMIT TRANSACTION CardRecord", "its row does not hold the card's identifier: not committed, recorded again",
         "lost before the server had it"},
    };
    for (const auto& c : cases) {
        tds->Fault(c.fault);
        SetEncoder("Card", "Data", "");
        int32_t cardNo = 0;
        ASSERT_EQ(NewKey(1, "0201", "0000", kPeriod, "新客", nullptr, 0, 1, &cardNo), 0) << c.what << ": " << Log();
        EXPECT_NE(Encoder("Card", "Data"), "") << c.what << ": the card was taken back";
        EXPECT_EQ(Row(cardNo), "1:" + Encoder("Card", "Id")) << c.what;
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM CardLock "
                        "WHERE LOCKNO='0201')"),
                  "1")
            << c.what << ": one valid card for the room";
        EXPECT_NE(Log().find(c.log), std::string::npos) << c.what << ": " << Log();
    }
    EXPECT_EQ(Row(older).substr(0, 2), "7:");
}

// A COMMIT refused with 1222 (a lock wait that timed out) leaves SQL Server's
// transaction open. Rolled back at once and done again, it holds nothing of
// what follows: the cards issued after it, on the kept connection, survive
// that connection's replacement (the server rolls back what a gone
// connection held open).
TEST_F(SqlServerFaults, ACommitRefusedWithALockWaitLeavesNoTransactionOpen) {
    const int older = Issue("0101");
    std::vector<int> cards;
    struct Round { const char* commit; const char* rooms[3]; };
    const Round rounds[] = {{"COMMIT TRANSACTION CardRow", {"0101", "0102", "0103"}},
                            {"COMMIT TRANSACTION CardRecord", {"0104", "0201", "0202"}}};
    for (const auto& round : rounds) {
        tds->Fault(std::string("1 error 1222 :: ") + round.commit);
        for (const char* room : round.rooms) {
            const int card = Issue(room);
            ASSERT_GT(card, 0) << round.commit << ", room " << room << ": " << Log();
            cards.push_back(card);
        }
    }
    EndSession();
    tds->Fault("1 drop :: SysPara"); // the kept connection goes; the next start makes a new one
    Start();
    EndSession();
    for (const int card : cards) EXPECT_EQ(Row(card).substr(0, 2), "1:") << "card " << card << " lost: " << Log();
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM CardLock "
                    "WHERE LOCKNO='0101')"),
              "1")
        << "one valid card for the room";
    EXPECT_EQ(Row(older).substr(0, 2), "7:");
    EXPECT_NE(Log().find("failed and left it open"), std::string::npos) << Log();
}

// The answer to an erase's record update is lost with the connection after
// the server carried it out: looked up at once over a new connection, the
// record says erased, so the card is erased now (it would otherwise open the
// door until the next session start put the record back).
TEST_F(SqlServerFaults, AnEraseWhoseRecordUpdateLostItsAnswerIsFinishedAtOnce) {
    const int card = Issue("0104");
    tds->Fault("1 drop-after :: UPDATE CardInfo SET STATUS=3");
    EXPECT_EQ(EraseKeyCard(1, 0), 0) << Log();
    EXPECT_EQ(Row(card).substr(0, 2), "3:");
    EXPECT_EQ(Encoder("Card", "Data"), "") << "the card was not erased";
    EXPECT_NE(Log().find("the record says erased: the card is erased now"), std::string::npos) << Log();
}

// Nor can the row be looked at: the card and its row are kept, the journal
// keeps the question, and the next session start settles it on the evidence.
TEST_F(SqlServerFaults, ACommitWhoseOutcomeCannotBeLookedUpIsSettledAtTheNextStart) {
    tds->Fault("1 drop-after :: COMMIT TRANSACTION CardRecord");
    tds->Fault("1 drop :: SELECT CARDID FROM");
    SetEncoder("Card", "Data", "");
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0202", "0000", kPeriod, "新客", nullptr, 0, 1, &cardNo), WARDLEN_DATABASE_FAILED);
    const std::string id = Encoder("Card", "Id");
    EXPECT_NE(Encoder("Card", "Data"), "") << "the card was taken back";
    const int written = std::stoi(Encoder("Issue", "CardNo").substr(1), nullptr, 16);
    EXPECT_EQ(Row(written).substr(0, 2), "1:") << "the row was removed";
    EXPECT_NE(Log().find("could not be looked up: the card and its row are kept"), std::string::npos) << Log();
    EndSession();
    Start();
    EXPECT_EQ(Row(written), "1:" + id);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "1");
}

// SQL Server tells a deadlock's victim, and a statement whose lock wait timed
// out, to run again: every statement of an issue, a read and an erase is, a
// few times, and logged; the card answers 0.
TEST_F(SqlServerFaults, EveryStatementOfACardOperationSurvivesADeadlock) {
    const char* const issueStatements[] = {
        "GetCardNo", "INSERT INTO CardInfo", "SELECT * FROM ROOM", "INSERT INTO CardLock",
        "SELECT * FROM CommonDoor WHERE CODE", "INSERT INTO CardDoor", "DEFAULTFLAG", "GetBedNo",
        "SELECT * FROM CardInfo WHERE CARDNO", "SELECT * FROM CardRight", "BEGIN TRANSACTION", "SET CARDID",
        "SET STATUS=7", "SET STATUS=8", "count(*) AS N FROM CardInfo WHERE CARDNO",
    };
    for (const char* statement : issueStatements) {
        for (const char* error : {"1205", "1222"}) {
            tds->Fault("1 error " + std::string(error) + " :: " + statement);
            SetEncoder("Card", "Data", "");
            int32_t cardNo = 0;
            EXPECT_EQ(NewKey(1, "0203", "0000", kPeriod, "Guest", nullptr, 0, 1, &cardNo), 0)
                << statement << " " << error << ": " << Log();
            EXPECT_EQ(Row(cardNo), "1:" + Encoder("Card", "Id")) << statement << " " << error;
        }
    }
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM CardLock WHERE "
                    "LOCKNO='0203')"),
              "1");
    const int32_t last = std::stoi(Value("SELECT max(CARDNO) FROM CardInfo"));
    for (const char* statement : {"SELECT * FROM CardInfo WHERE CARDNO", "SELECT * FROM CardLock", "SELECT * FROM CardDoor"}) {
        tds->Fault(std::string("1 error 1205 :: ") + statement);
        int32_t cardNo = 0;
        EXPECT_EQ(ReadKeyCard(1, nullptr, nullptr, nullptr, nullptr, nullptr, &cardNo, nullptr, nullptr), 0) << statement;
        EXPECT_EQ(cardNo, last) << statement;
    }
    tds->Fault("1 error 1205 :: UPDATE CardInfo SET STATUS=3");
    EXPECT_EQ(EraseKeyCard(1, 0), 0) << Log();
    EXPECT_EQ(Row(last).substr(0, 2), "3:");
    EXPECT_NE(Log().find("it is run again (2 of 4)"), std::string::npos) << Log();
}

// Another program writes a row with the number this issue was just given
// (a lock database without a key on CARDNO, and a procedure that handed the
// number out twice): the issue finds its number is not its own before it
// commits its row, takes a new one, and the other row stays as it was.
TEST_F(SqlServerFaults, ANumberAnotherProgramWroteMeanwhileIsNotUsedTwice) {
    DropTheCardNumberKey();
    const int before = LastHandedOut();
    tds->Fault("1 stall 700 :: INSERT INTO CardInfo(CARDNO");
    SetEncoder("Card", "Data", "");
    auto issue = std::async(std::launch::async, [&] {
        int32_t cardNo = 0;
        const int32_t result = NewKey(1, "0104", "0000", kPeriod, "Guest", "ID-7", 0, 1, &cardNo);
        return std::pair{result, cardNo};
    });
    for (int i = 0; i < 200 && LastHandedOut() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int taken = LastHandedOut();
    ASSERT_GT(taken, before);
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, HOLDER) VALUES (" + std::to_string(taken) +
        ", 9, 1, 4711, 'Other')");
    const auto [result, cardNo] = issue.get();
    EXPECT_EQ(result, 0) << Log();
    EXPECT_NE(cardNo, taken);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO=" + std::to_string(taken)), "1");
    EXPECT_EQ(Value("SELECT HOLDER || ':' || CARDID FROM CardInfo WHERE CARDNO=" + std::to_string(taken)), "Other:4711");
    EXPECT_EQ(Row(cardNo), "1:" + Encoder("Card", "Id"));
    EXPECT_NE(Log().find("was taken by another issue at the same moment"), std::string::npos) << Log();
}

// The answer to the COMMIT of an issue's row is lost, and before its
// clean-up another desk has a row with the same number and stay (no key on
// CARDNO): the clean-up removes this issue's row and never the other desk's.
TEST_F(SqlServerFaults, AFailedIssuesCleanUpNeverRemovesAnotherDesksRow) {
    DropTheCardNumberKey();
    tds->Fault("1 drop-after :: COMMIT TRANSACTION CardRow");
    tds->Fault("1 stall 700 :: DELETE FROM CardInfo");
    SetEncoder("Card", "Data", "");
    auto issue = std::async(std::launch::async, [&] {
        int32_t cardNo = 0;
        return NewKey(1, "0105", "0000", kPeriod, "Guest", "ID-8", 0, 1, &cardNo);
    });
    std::string ours;
    for (int i = 0; i < 200 && (ours = Value("SELECT CARDNO FROM CardInfo WHERE HOLDER='Guest'")) == "<no row>"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(ours, "<no row>");
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, HOLDER, IDNO, ISSUER, STARTTIME, ENDTIME) SELECT "
        "CARDNO, 9, 1, 0, 'Other desk', 'ID-9', ISSUER, STARTTIME, ENDTIME FROM CardInfo WHERE HOLDER='Guest'");
    EXPECT_EQ(issue.get(), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(Value("SELECT group_concat(HOLDER) FROM CardInfo WHERE CARDNO=" + ours), "Other desk")
        << "the other desk's row stays, this issue's goes";
    EXPECT_EQ(Encoder("Card", "Data"), "") << "nothing was written to the card";
}
