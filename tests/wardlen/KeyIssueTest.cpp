#include "WardlenFixture.h"

#include "SqliteEngine.h"
#include "SqliteProcedures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

class KeyIssueTestBase : public WardlenTest {
protected:
    void SetUp() override {
        WardlenTest::SetUp();
        // A second suite room behind the same corridor door as 0105.
        Sql("INSERT INTO ROOM VALUES ('0106', 6, 1, '0100')");
    }
    std::string Status(int32_t card) { return Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)); }
};
using KeyIssueTest = OverEachEngine<KeyIssueTestBase>;

TEST_P(KeyIssueTest, NewKeyRecordsTheCardAndWritesIt) {
    Start();
    int32_t cardNo = -1;
    ASSERT_EQ(NewKey(1, "0105", "0000,0001", kPeriod, "张三", "ID-9", 9, 1, &cardNo), 0);
    EXPECT_EQ(cardNo, 1);
    EXPECT_EQ(Value("SELECT CARDTYPE||'|'||STATUS||'|'||HOLDER||'|'||IDNO||'|'||ISSUER||'|'||STARTTIME||'|'||ENDTIME||'|'"
                    "||BREAKFAST||'|'||BEDNO||'|'||TIMEFLAG||'|'||(ISSUETIME IS NOT NULL) FROM CardInfo"),
              "9|1|张三|ID-9|Desk|2024-03-05 14:07:00|2024-03-07 12:00:00|5|1|1|1");
    EXPECT_EQ(Column("SELECT LOCKNO FROM CardLock WHERE CARDNO=1 ORDER BY rowid"),
              (std::vector<std::string>{"0105", "0100"}));
    EXPECT_EQ(Column("SELECT DOORCODE FROM CardDoor WHERE CARDNO=1 ORDER BY rowid"),
              (std::vector<std::string>{"0000", "0001"}));
    EXPECT_EQ(Value("SELECT CARDID FROM CardInfo"), Encoder("Card", "Id"));
    EXPECT_NE(Encoder("Card", "Id"), "0");

    // What the encoder was given.
    EXPECT_EQ(Encoder("Issue", "Port"), "1");
    EXPECT_EQ(Encoder("Issue", "CardNo"), "900001");
    EXPECT_EQ(Encoder("Issue", "Text0000"), "0000");
    EXPECT_EQ(Encoder("Issue", "Bed"), "01");
    EXPECT_EQ(Encoder("Issue", "Time"), "24030514072403071200");
    EXPECT_EQ(Encoder("Issue", "DoorBits"), "0017") << "0000 (2) | 0001 (4) | default D001 (16) | lift (1)";
    EXPECT_EQ(Encoder("Issue", "LockText"), "01050164" + std::string(56, '0'));
    EXPECT_EQ(Encoder("Issue", "LiftBits"), "0002");
    EXPECT_EQ(Encoder("Issue", "TimeMode"), "0");
    EXPECT_EQ(Encoder("Issue", "Model"), "258");
    EXPECT_EQ(Encoder("Card", "Data").substr(0, 8), "90000101");
}

TEST_P(KeyIssueTest, CardRightsLiftRuleAndDatabaseVersions) {
    Sql("UPDATE CardRight SET UNLOCKFLAG=3, NOFLAG=1; UPDATE SysPara SET LIFTPORT=1");
    Start();
    int32_t a = Issue("0201", "");
    EXPECT_EQ(Encoder("Issue", "UnlockFlag"), "3");
    EXPECT_EQ(Encoder("Issue", "NoFlag"), "1");
    EXPECT_EQ(Encoder("Issue", "LiftBits"), "FFFF");
    EXPECT_EQ(Encoder("Issue", "DoorBits"), "0011");
    EXPECT_EQ(Value("SELECT UNLOCKFLAG||'|'||NOFLAG FROM CardInfo WHERE CARDNO=" + std::to_string(a)), "3|1");
    EndSession();

    // Lock version 2 skips the card rights; version 276 records breakfast only; 274 neither.
    Sql("UPDATE SysPara SET DBVER=276");
    Start();
    int32_t cardNo = 0;
    SetEncoder("Card", "Data", "");
    ASSERT_EQ(NewKey(1, "0201", "", kPeriod, nullptr, nullptr, 2, 1, &cardNo), 0);
    EXPECT_EQ(Encoder("Issue", "UnlockFlag"), "0");
    EXPECT_EQ(Value("SELECT IFNULL(BREAKFAST,'null')||'|'||IFNULL(UNLOCKFLAG,'null') FROM CardInfo WHERE CARDNO=" +
                    std::to_string(cardNo)),
              "2|null");
    EndSession();
    Sql("UPDATE SysPara SET DBVER=274");
    Start();
    SetEncoder("Card", "Data", "");
    ASSERT_EQ(NewKey(1, "0201", "", kPeriod, nullptr, nullptr, 2, 1, &cardNo), 0);
    EXPECT_EQ(Value("SELECT IFNULL(BREAKFAST,'null') FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), "null");
}

// As a real installation has them: CHAR columns padded with blanks, and a
// lock-software ROOM table with a CARDNO column of its own.
TEST_P(KeyIssueTest, PaddedValuesAndAColumnOfTheSameNameInAJoin) {
    Sql("UPDATE ROOM SET PARENT='    ' WHERE LOCKNO='0101'; UPDATE ROOM SET PARENT='0100  ' WHERE LOCKNO='0105'");
    Sql("ALTER TABLE ROOM ADD COLUMN CARDNO INTEGER");
    Start();
    const int32_t suite = Issue("0105", "");
    EXPECT_EQ(Column("SELECT LOCKNO FROM CardLock WHERE CARDNO=" + std::to_string(suite) + " ORDER BY LOCKNO"),
              (std::vector<std::string>{"0100", "0105"}));
    const int32_t plain = Issue("0101", "");
    ASSERT_NE(plain, 0) << "a padded empty parent is no parent";
    EXPECT_EQ(Column("SELECT LOCKNO FROM CardLock WHERE CARDNO=" + std::to_string(plain)), std::vector<std::string>{"0101"});
    EXPECT_EQ(Encoder("Issue", "LiftBits"), "0002") << "the lift query is not ambiguous";

    // Read back without the padding, and in a named order, whatever order the rows were written in.
    Sql("UPDATE CardLock SET LOCKNO='0101  ' WHERE CARDNO=" + std::to_string(plain));
    Sql("INSERT INTO CardDoor(CARDNO, DOORCODE) VALUES(" + std::to_string(plain) + ", '0002  ')");
    Sql("INSERT INTO CardDoor(CARDNO, DOORCODE) VALUES(" + std::to_string(plain) + ", '0001  ')");
    char locks[128] = "", doors[128] = "";
    int32_t read = 0;
    ASSERT_EQ(ReadKeyCard(1, locks, doors, nullptr, nullptr, nullptr, &read, nullptr, nullptr), 0);
    EXPECT_EQ(read, plain);
    EXPECT_EQ(std::string(locks), "0101");
    EXPECT_EQ(std::string(doors), "0001,0002");
}

// The room's older cards cannot be superseded (a deadlock victim, say): the
// update is tried twice, the card is issued with a line that says so, and
// the supersession stays journalled until the next session start does it.
TEST_P(KeyIssueTest, OlderCardsThatCannotBeSupersededAreToldAndRetiredLater) {
    Start();
    const int32_t old = Issue("0101");
    Sql("CREATE TRIGGER victim BEFORE UPDATE OF STATUS ON CardInfo WHEN NEW.STATUS IN (7, 8) "
        "BEGIN SELECT RAISE(ABORT, 'deadlock victim'); END");
    const int32_t card = Issue("0101");
    EXPECT_NE(card, 0);
    EXPECT_EQ(Status(old), "1") << "the update failed: the older card stays valid in the lock database";
    const std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("Card " + std::to_string(card) + " was issued, but the room's older cards could not be "
                       "retired (lock database): they stay valid until the next session start retires them"),
              std::string::npos)
        << log;
    EXPECT_EQ(EndSession(), 0);
    Sql("DROP TRIGGER victim");
    Start();
    EXPECT_EQ(Status(old), "7");
    EXPECT_EQ(Status(card), "1");
}

TEST_P(KeyIssueTest, NewKeySupersedesTheRoomsOlderCardsOnly) {
    Start();
    const int32_t first = Issue("0101");
    const int32_t copy = Issue("0101", "0000", 2);
    const int32_t added = Issue("0101", "0000", 1);
    EXPECT_EQ(Status(first), "1") << "DupKey and AddKey change no other card";
    Sql("UPDATE CardInfo SET BEDNO=2 WHERE CARDNO=" + std::to_string(copy));
    const int32_t suite = Issue("0105");
    const int32_t otherRoom = Issue("0102");

    const int32_t next = Issue("0101");
    EXPECT_EQ(Status(first), "7");
    EXPECT_EQ(Status(added), "7");
    EXPECT_EQ(Status(copy), "8");
    EXPECT_EQ(Status(next), "1");
    EXPECT_EQ(Status(otherRoom), "1");

    // A card that shares only the corridor door keeps working.
    Issue("0106");
    EXPECT_EQ(Status(suite), "1");
}

// A guest's name with a character the column's code page lacks ("Weiß" is
// kept as "Wei?" in a Chinese varchar): the failed issue's clean-up still
// finds its own row, by the texts as the database keeps them, and a row
// still there afterwards is never reported removed.
TEST_P(KeyIssueTest, AFailedIssuesRowGoesWhateverItsNameBecameInTheDatabase) {
    Start();
    for (const char* holder : {"Weiß", "Zoë Smith", "Ærøskøbing Ñandú"}) {
        SetEncoder("Fail", "IssueKey", "-12345");
        int32_t cardNo = -1;
        EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, holder, "ID-ß", 0, 1, &cardNo), -12345) << holder;
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0") << holder << ": its row stayed";
        EXPECT_EQ(Value("SELECT count(*) FROM CardLock"), "0") << holder;
    }
}

TEST_P(KeyIssueTest, FailuresAfterTheRecordRemoveIt) {
    Start();
    int32_t cardNo = -1;
    EXPECT_EQ(NewKey(1, "9999", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_UNKNOWN_LOCK);
    EXPECT_EQ(NewKey(1, "0101", "0000,,0001", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_UNKNOWN_DOOR_CODE);
    EXPECT_EQ(NewKey(1, "0101", "NOPE", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_UNKNOWN_DOOR_CODE);
    SetEncoder("Fail", "IssueKey", "-12345");
    EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), -12345);
    SetEncoder("Fail", "ReadKey", "-777");
    EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), -777);
    EXPECT_EQ(cardNo, -1) << "the card number is written on success only";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM CardLock"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM CardDoor"), "0");

    // An installation whose keys refuse a card's row for a room or door it
    // does not know refuses the row before the read could tell: still the
    // unknown room's and door's answers, and nothing left behind.
    Sql("CREATE TRIGGER KnownLocksOnly BEFORE INSERT ON CardLock WHEN NEW.LOCKNO NOT IN (SELECT LOCKNO FROM ROOM) "
        "BEGIN SELECT RAISE(ABORT, 'FOREIGN KEY constraint failed'); END");
    Sql("CREATE TRIGGER KnownDoorsOnly BEFORE INSERT ON CardDoor WHEN NEW.DOORCODE NOT IN (SELECT CODE FROM "
        "CommonDoor) BEGIN SELECT RAISE(ABORT, 'FOREIGN KEY constraint failed'); END");
    EXPECT_EQ(NewKey(1, "9999", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_UNKNOWN_LOCK);
    EXPECT_EQ(NewKey(1, "0101", "NOPE", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_UNKNOWN_DOOR_CODE);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM CardLock"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM CardDoor"), "0");
    Sql("DROP TRIGGER KnownLocksOnly; DROP TRIGGER KnownDoorsOnly");

    // The blank-card answers of ReadKey let the issue go on.
    for (const char* blank : {"13", "-65530", "-65531"}) {
        SetEncoder("Fail", "ReadKey", blank);
        EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), 0) << blank;
    }
}

// Texts reach the lock database whole, or the card is refused before
// anything is written: never cut by the driver, never a byte that breaks
// the connection for the statements after it.
TEST_P(KeyIssueTest, TextsAreWrittenWholeOrRefusedBeforeAnythingIsWritten) {
    Start();
    int32_t cardNo = -1;
    const std::string name = "J\xC3\xBCrgen \xE7\x8E\x8B-M\xC3\xBCller"; // UTF-8, the tests' code page; all in 936
    ASSERT_EQ(NewKey(1, "0101", "0000", kPeriod, name.c_str(), "ID-1", 0, 1, &cardNo), 0);
    EXPECT_EQ(Value("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), name);
    // A varchar of SQL Server's Chinese collation keeps what code page 936
    // holds: any other character is stored as "?", and counted as one byte.
    if (HoldsDeclaredSizes() && GetParam() != Engine::Sqlite) {
        const std::string outside = "Wei\xC3\x9F-B\xC3\xA4r";
        ASSERT_EQ(NewKey(1, "0103", "0000", kPeriod, outside.c_str(), nullptr, 0, 1, &cardNo), 0);
        EXPECT_EQ(Value("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), "Wei?-B?r");
        EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE HOLDER='Wei?-B?r'"), "1");
    }

    struct Case { const char* lock; const char* doors; std::string holder; const char* why; bool sized; };
    const Case refused[] = {
        {"0102", "0000", std::string(51, 'x'), "Holder is 51 bytes", true},
        {"0102", "0000,012345678901234567890", "Guest", "a door code is 21 bytes", true},
        {"0102", "0000", "Wei\xC3", "Holder holds bytes that are not text", false},
        {"01\xFF", "0000", "Guest", "LockNo holds bytes that are not text", false},
        {"0102", "0000,\xFF", "Guest", "a door code holds bytes that are not text", false},
    };
    // Sizes as the database declares them: SQL Server's varchar(50) and
    // varchar(20); SQLite keeps any length.
    for (const auto& c : refused) {
        if (c.sized && !HoldsDeclaredSizes()) continue;
        std::filesystem::remove(dir.File("Wardlen.log"));
        EXPECT_EQ(NewKey(1, c.lock, c.doors, kPeriod, c.holder.c_str(), nullptr, 0, 1, &cardNo), 87) << c.why;
        EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find(c.why), std::string::npos) << c.why;
    }
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE CARDNO IN (SELECT CARDNO FROM CardLock WHERE LOCKNO='0102')"),
              "0")
        << "a refused card left a record";
    // The connection still works; 17 + 11 x 3 = 50 bytes fit exactly.
    const std::string fifty = std::string(17, 'x') +
                              "\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0"
                              "\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0\xE5\xBC\xA0";
    ASSERT_EQ(fifty.size(), 50u);
    EXPECT_EQ(NewKey(1, "0102", "0000", kPeriod, fifty.c_str(), nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(Value("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), fifty);
    // The operator's name goes into ISSUER and ERASER: checked as it is set.
    EXPECT_EQ(ChangeLogUser("Desk\xFF"), 87);
    if (HoldsDeclaredSizes()) {
        EXPECT_EQ(ChangeLogUser(std::string(51, 'o').c_str()), 87);
    }
    EXPECT_EQ(NewKey(1, "0103", "0000", kPeriod, "Guest", nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(Value("SELECT ISSUER FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), "Desk");
}

// The simulated driver works only on a state folder named for it: left
// beside a real installation's library, it writes no card "successfully".
// A column with a collation of its own counts its bytes in that
// collation's code page: a _UTF8 one takes three bytes for a Chinese
// character where the database's code page 936 takes two. The card is
// refused before anything is written, never refused late by the server.
TEST_P(KeyIssueTest, AColumnsOwnCollationCountsItsBytes) {
    if (GetParam() != Engine::FreeTds && GetParam() != Engine::FreeTdsInstallation)
        GTEST_SKIP() << "a column's collation is SQL Server's";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.Path() + "/Lock_IC.db").c_str(), &db), SQLITE_OK);
    sqlite3_create_collation(db, "Latin1_General_100_CI_AS_SC_UTF8", SQLITE_UTF8, nullptr,
                             [](void*, int a, const void* x, int b, const void* y) {
                                 const int c = std::memcmp(x, y, static_cast<std::size_t>(std::min(a, b)));
                                 return c != 0 ? c : a - b;
                             });
    std::string schema = Value("SELECT sql FROM sqlite_master WHERE name='CardInfo'");
    schema.replace(schema.find("CardInfo"), 8, "CardInfoUtf8");
    schema.replace(schema.find("HOLDER VARCHAR(50)"), 18, "HOLDER VARCHAR(20) COLLATE Latin1_General_100_CI_AS_SC_UTF8");
    const std::string change = schema + "; DROP TABLE CardInfo; ALTER TABLE CardInfoUtf8 RENAME TO CardInfo; "
                                        "CREATE TRIGGER CardInfoDeleted AFTER DELETE ON CardInfo BEGIN DELETE FROM "
                                        "CardLock WHERE CARDNO = old.CARDNO; DELETE FROM CardDoor WHERE CARDNO = "
                                        "old.CARDNO; END";
    ASSERT_EQ(sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    Start();
    int32_t cardNo = -1;
    const std::string six = "\xE7\x8E\x8B\xE7\x8E\x8B\xE7\x8E\x8B\xE7\x8E\x8B\xE7\x8E\x8B\xE7\x8E\x8B"; // 18 bytes in UTF-8
    const std::string seven = six + "\xE7\x8E\x8B";                                   // 21 in UTF-8, 14 in 936
    EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, seven.c_str(), nullptr, 0, 1, &cardNo), 87);
    EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find("Holder is 21 bytes in code page UTF-8; its column holds 20"),
              std::string::npos)
        << testsupport::ReadFile(dir.File("Wardlen.log"));
    ASSERT_EQ(NewKey(1, "0101", "0000", kPeriod, six.c_str(), nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(Value("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + std::to_string(cardNo)), six);
}

TEST_P(KeyIssueTest, SimulatedDriverWithoutItsFolderRefusesEveryCard) {
    Start();
    const std::string folder = std::getenv("READER_SIM_DIR");
    ::unsetenv("READER_SIM_DIR");
    int32_t cardNo = -1;
    const int32_t issued = NewKey(1, "0101", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo);
    ::setenv("READER_SIM_DIR", folder.c_str(), 1);
    EXPECT_EQ(issued, -65279);
    EXPECT_EQ(cardNo, -1);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM CardLock"), "0");
    EXPECT_EQ(NewKey(1, "0101", "0000", kPeriod, nullptr, nullptr, 0, 1, &cardNo), 0) << "with its folder again";
}

TEST_P(KeyIssueTest, InvalidArguments) {
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_NO_SESSION);
    Start();
    EXPECT_EQ(NewKey(1, nullptr, "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), 87);
    EXPECT_EQ(NewKey(1, "0101", "", nullptr, nullptr, nullptr, 0, 1, &cardNo), 87);
    EXPECT_EQ(NewKey(1, "0101", "", "202413051407202403071200", nullptr, nullptr, 0, 1, &cardNo), 87);
    EXPECT_EQ(NewKey(1, "0101", "", "2024030514072024030712", nullptr, nullptr, 0, 1, &cardNo), 87);
    EXPECT_EQ(NewKey(99, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), -65280) << "the encoder's own code";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0");
    // An empty lock number gives a card with no room lock: one for common doors only.
    SetEncoder("Card", "Data", "");
    int32_t doorsOnly = 0;
    EXPECT_EQ(AddKey(1, "", "0001", kPeriod, nullptr, nullptr, 0, 1, &doorsOnly), 0);
    EXPECT_EQ(Encoder("Issue", "LockText"), std::string(64, '0'));
    EXPECT_EQ(Column("SELECT DOORCODE FROM CardDoor WHERE CARDNO=" + std::to_string(doorsOnly)),
              std::vector<std::string>{"0001"});
    EXPECT_EQ(Value("SELECT count(*) FROM CardLock WHERE CARDNO=" + std::to_string(doorsOnly)), "0");
    // A null CardNo is allowed.
    EXPECT_EQ(NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, nullptr), 0);
}

// After the write, a card identifier that cannot be recorded must not leave a
// working card the lock database does not know.
TEST_P(KeyIssueTest, ACardWhoseIdentifierCannotBeRecordedIsErasedAgain) {
    Start();
    Sql("CREATE TRIGGER noid BEFORE UPDATE OF CARDID ON CardInfo BEGIN SELECT RAISE(ABORT,'full disk'); END");
    int32_t cardNo = -1;
    EXPECT_EQ(NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(cardNo, -1);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Encoder("Card", "Data"), "") << "the card written is erased again";
    const std::string issuedAs = Encoder("Issue", "CardNo");
    const int number = std::stoi(issuedAs.substr(1), nullptr, 16);
    std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("Card " + std::to_string(number) + " was written but its card identifier could not be recorded; "
                       "the card was erased again"),
              std::string::npos)
        << log;

    SetEncoder("Card", "Data", "");
    SetEncoder("Fail", "EraseKey", "-4242");
    EXPECT_EQ(NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_DATABASE_FAILED);
    EXPECT_NE(Encoder("Card", "Data"), "") << "the erase failed: the card is still there";
    // The card exists: its row stays, valid, so the lock software knows it.
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1"), "1");
    log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("erasing it failed with FFFFEF6E: the card is valid, and its CardInfo row is kept"),
              std::string::npos)
        << log;
    // The next session start stores its identifier from the card on the encoder.
    Sql("DROP TRIGGER noid");
    EndSession();
    Start();
    EXPECT_EQ(Value("SELECT CARDID FROM CardInfo WHERE STATUS=1"), Encoder("Card", "Id"));
}

TEST_P(KeyIssueTest, OverwriteRules) {
    Start();
    const int32_t old = Issue("0101");
    int32_t cardNo = 0;
    // The valid card lies on the encoder.
    EXPECT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 0, &cardNo), WARDLEN_CARD_STILL_VALID);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "1");

    SetEncoder("Fail", "EraseKeyNotInit", "-4242");
    EXPECT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), -4242);
    EXPECT_EQ(Status(old), "1") << "set back when the erase fails";
    EXPECT_EQ(Value("SELECT IFNULL(ERASER,'null')||'|'||IFNULL(ERASETIME,'null') FROM CardInfo WHERE CARDNO=" +
                    std::to_string(old)),
              "null|null");

    ASSERT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(Status(old), "3");
    EXPECT_EQ(Value("SELECT ERASER FROM CardInfo WHERE CARDNO=" + std::to_string(old)), "Desk");
    EXPECT_EQ(Encoder("Issue", "CardNo"), "9" + std::string("0000") + std::to_string(cardNo));

    // A driver fills all 128 bytes of the card data; they go back to it as they came.
    Issue("0103");
    const std::string data = Encoder("Card", "Data");
    SetEncoder("Card", "Data", data + std::string(128 - data.size(), 'F'));
    ASSERT_EQ(NewKey(1, "0103", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(Encoder("EraseKeyNotInit", "Data"), data + std::string(128 - data.size(), 'F'));

    // A card of another kind, whatever its number.
    for (const char* staff : {"800010", "500000"}) {
        SetEncoder("Card", "Data", staff);
        EXPECT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 0, &cardNo), WARDLEN_CARD_STILL_VALID) << staff;
        EXPECT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_NOT_GUEST_CARD) << staff;
        EXPECT_EQ(Encoder("Card", "Data"), staff);
    }
    // A guest card this installation does not know may be written over.
    SetEncoder("Card", "Data", "9ABCDE");
    EXPECT_EQ(NewKey(1, "0102", "", kPeriod, nullptr, nullptr, 0, 0, &cardNo), 0);
}

TEST_P(KeyIssueTest, ParentChainThatLoopsPutsEachLockOnce) {
    Sql("UPDATE ROOM SET PARENT='0102' WHERE LOCKNO='0101'; UPDATE ROOM SET PARENT='0101' WHERE LOCKNO='0102'");
    Start();
    const int32_t card = Issue("0101", "");
    EXPECT_EQ(Column("SELECT LOCKNO FROM CardLock WHERE CARDNO=" + std::to_string(card) + " ORDER BY rowid"),
              (std::vector<std::string>{"0101", "0102"}));
    EXPECT_EQ(Encoder("Issue", "LockText"), "01010102" + std::string(56, '0'));
}

TEST_P(KeyIssueTest, CardNumbersAreNotReusedWhileRowsCarryThem) {
    Start();
    Sql("INSERT INTO CardLock VALUES (41, '0101', 1)");
    EXPECT_EQ(Issue("0102"), 42);
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (917503, 9, 3)");
    EXPECT_EQ(Issue("0102"), 1) << "past the top: the smallest free number";
}

class DecimalModelTestBase : public WardlenTest {
protected:
    void SetUp() override { Prepare(5); }
};
using DecimalModelTest = OverEachEngine<DecimalModelTestBase>;

// Every number up to @MaxNo (99,999 for this card model) taken: its own
// result, with what the lock software must do, and nothing written.
TEST_P(DecimalModelTest, EveryNumberTakenIsItsOwnResult) {
    Sql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 99999) INSERT INTO CardInfo "
        "(CARDNO, CARDTYPE, STATUS, CARDID, BEDNO) SELECT x, 9, 3, 1, 1 FROM n");
    Start(5);
    SetEncoder("Card", "Data", "");
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0201", "0000", kPeriod, "Guest", nullptr, 0, 0, &cardNo), WARDLEN_NO_FREE_CARD_NUMBER);
    EXPECT_EQ(Encoder("Card", "Data"), "") << "nothing written to the card";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "99999");
    const std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("the lock database has no free card number"), std::string::npos) << log;
    EXPECT_NE(log.find("purge old cards"), std::string::npos) << log;
}

TEST_P(DecimalModelTest, WritesDecimalTextsWithoutReadingTheCard) {
    Start(5);
    SetEncoder("Fail", "ReadKey", "-1");
    int32_t cardNo = 0;
    ASSERT_EQ(NewKey(1, "0201", "0000", kPeriod, nullptr, nullptr, 0, 0, &cardNo), 0);
    EXPECT_EQ(Encoder("Fail", "ReadKey"), "-1") << "the card was not read";
    EXPECT_EQ(Encoder("Issue", "CardNo"), "900001");
    EXPECT_EQ(Encoder("Issue", "Bed"), "01");
    EXPECT_EQ(Encoder("Issue", "LockText"), "0102" + std::string(60, '0'));
    EXPECT_EQ(Encoder("Issue", "Model"), "480");
    // Card numbers stay within 99999 for this model.
    Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (99999, 9, 3)");
    ASSERT_EQ(NewKey(1, "0201", "", kPeriod, nullptr, nullptr, 0, 0, &cardNo), 0);
    EXPECT_EQ(cardNo, 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyIssueTest, EveryEngine(), EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, DecimalModelTest, EveryEngine(), EngineName);

// While a card is being written, the lock database changes under it: another
// desk records a newer stay's card for the room, or the lock software checks
// the room out. A new stay's card recorded last is the room's valid one; a
// check-out, and a copy retired by a newer stay, are never undone.
// A copy is only for the room's current stay: after a new stay for Bob, a
// copy for Alice's departed stay is refused with a code of its own and
// leaves nothing valid, while a copy for Bob, for a companion with no
// history in the room, or one that names no guest, is issued as before.
TEST_P(KeyIssueTest, ACopyForAStayAnotherStayReplacedIsRefused) {
    Start();
    const auto issue = [&](bool copy, const char* holder, int32_t& cardNo) {
        SetEncoder("Card", "Data", "");
        SetEncoder("Card", "Id", "0");
        cardNo = 0;
        return (copy ? DupKey : NewKey)(1, "0202", "0000", kPeriod, holder, nullptr, 0, 1, &cardNo);
    };
    int32_t alice = 0, bob = 0, card = 0;
    ASSERT_EQ(issue(false, "Alice", alice), 0);
    ASSERT_EQ(issue(false, "Bob", bob), 0);
    const std::string rowsBefore = Value("SELECT count(*) FROM CardInfo");
    EXPECT_EQ(issue(true, "Alice", card), WARDLEN_STAY_SUPERSEDED);
    EXPECT_EQ(card, 0);
    EXPECT_EQ(Encoder("Card", "Data"), "") << "nothing written to the card";
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), rowsBefore) << "no row left behind";
    EXPECT_EQ(Value("SELECT group_concat(HOLDER) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM "
                    "CardLock WHERE LOCKNO='0202')"),
              "Bob");
    for (const char* holder : {"Bob", "Carol", ""}) {
        EXPECT_EQ(issue(true, holder, card), 0) << "a copy for \"" << holder << "\"";
        EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)), "1") << holder;
    }
    EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(bob)), "1") << "copies retire nothing";
}

TEST_P(KeyIssueTest, WhatTheDatabaseRetiredWhileACardWasWrittenStaysRetired) {
    struct Case { bool copy; bool checkOut; const char* status; int32_t result; const char* what; };
    const Case cases[] = {
        {false, false, "1", WARDLEN_OK, "a new stay's card recorded after another desk's newer one"},
        {true, false, "7", WARDLEN_STAY_SUPERSEDED, "a copy for the old stay while the new stay's card is recorded"},
        {true, true, "8", WARDLEN_NO_VALID_CARD_FOR_LOCK, "a copy while the room is checked out"},
        {false, true, "8", WARDLEN_NO_VALID_CARD_FOR_LOCK, "a new card while the room is checked out"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("DELETE FROM CardLock");
        Sql("DELETE FROM CardInfo");
        const int32_t stay = Issue("0202");
        SetEncoder("Card", "Data", "");
        SetEncoder("SlowAfter", "IssueKey", "800");
        auto issue = std::async(std::launch::async, [&] {
            int32_t cardNo = 0;
            // A copy for the stay's own guest; the new card for another.
            return c.copy ? DupKey(1, "0202", "0000", kPeriod, "Guest", nullptr, 0, 1, &cardNo)
                          : NewKey(1, "0202", "0000", kPeriod, "客", nullptr, 0, 1, &cardNo);
        });
        // The card is written; its record comes when IssueKey returns.
        for (int i = 0; i < 100 && Value("SELECT count(*) FROM CardInfo WHERE CARDID=0") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string written = Value("SELECT CARDNO FROM CardInfo WHERE CARDID=0");
        if (c.checkOut) {
            Sql("UPDATE CardInfo SET STATUS=8 WHERE STATUS=1");
        } else {
            // Another desk's newer card for the room, recorded: it retires every other valid card.
            Sql("UPDATE CardInfo SET STATUS=7 WHERE STATUS=1");
            Sql("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, BEDNO, HOLDER) VALUES (900, 9, 1, 4242, 1, "
                "'Next Guest')");
            Sql("INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (900, '0202')");
        }
        EXPECT_EQ(issue.get(), c.result);
        SetEncoder("SlowAfter", "IssueKey", "0");
        EXPECT_EQ(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + written), c.status);
        EXPECT_NE(Value("SELECT CARDID FROM CardInfo WHERE CARDNO=" + written), "0") << "recorded with its identifier";
        if (c.result != WARDLEN_OK) {
            EXPECT_EQ(Encoder("Card", "Data"), "") << "a card the lock database retired is not handed out";
        }
        EXPECT_LE(std::stoi(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1")), 1) << "one valid card at most";
        EXPECT_NE(Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(stay)), "1");
    }
}

// The simulated lock software's GetCardNo hands a number out once, whatever
// keys the schema has: two programs asking at the same moment, before either
// has inserted its row, get two numbers.
TEST(SimulatedGetCardNo, HandsANumberOutOnce) {
    testsupport::TempDir dir;
    testsupport::PrepareInstallation(dir.Path());
    wardlen::SqliteEngine first(dir.Path() + "/"), second(dir.Path() + "/");
    ASSERT_TRUE(first.Connect("Lock_IC", ""));
    ASSERT_TRUE(second.Connect("Lock_IC", ""));
    std::set<long long> given;
    for (int i = 0; i < 5; ++i)
        for (auto* engine : {&first, &second}) {
            const auto n = wardlen::sqlite_procedures::GetCardNo(*engine, 917503);
            ASSERT_TRUE(n.has_value());
            EXPECT_TRUE(given.insert(*n).second) << "card number " << *n << " handed out twice";
        }
    EXPECT_EQ(given.size(), 10u);
}
