#include "WardlenFixture.h"

#include <cstring>

namespace {
// The outputs start with values that no card gives, so a test can tell an output left alone from
// one set to empty or zero.
struct ReadBack {
    int32_t result = 0;
    char lockNos[128] = "untouched", doorCodes[128] = "untouched", period[128] = "untouched",
         holder[128] = "untouched", idNo[128] = "untouched";
    int32_t cardNo = -1, status = -1, breakfast = -1;
};
ReadBack Read() {
    ReadBack r;
    r.result = ReadKeyCard(1, r.lockNos, r.doorCodes, r.period, r.holder, r.idNo, &r.cardNo, &r.status, &r.breakfast);
    return r;
}
} // namespace

class CardOperationsTestBase : public WardlenTest {
protected:
    // The status comes back as text, so it is compared with "3" and not with 3.
    std::string Status(int32_t card) { return Value("SELECT STATUS FROM CardInfo WHERE CARDNO=" + std::to_string(card)); }
};
using CardOperationsTest = OverEachEngine<CardOperationsTestBase>;

// Lock 0105 belongs to a suite behind the parent door 0100, as CheckOut below shows. The read must
// name only the room's own lock.
TEST_P(CardOperationsTest, ReadBackShowsTheRoomLockNotTheParent) {
    Start();
    int32_t card = 0;
    // Empty data makes the card on the encoder a blank one for NewKey to write.
    SetEncoder("Card", "Data", "");
    ASSERT_EQ(NewKey(1, "0105", "0000,0001", kPeriod, "张三", "ID-9", 3, 1, &card), 0);
    const auto r = Read();
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.cardNo, card);
    EXPECT_EQ(r.status, 1);
    EXPECT_STREQ(r.lockNos, "0105");
    EXPECT_STREQ(r.doorCodes, "0000,0001");
    EXPECT_STREQ(r.period, kPeriod);
    EXPECT_STREQ(r.holder, "张三");
    EXPECT_STREQ(r.idNo, "ID-9");
    EXPECT_EQ(r.breakfast, 3);

    // Every output may be null.
    EXPECT_EQ(ReadKeyCard(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // Without common doors the text must be set to empty, not left as it was.
    Issue("0101", "");
    EXPECT_STREQ(Read().doorCodes, "");
}

TEST_P(CardOperationsTest, BreakfastReadsZeroBefore275AndLongTextsAreCut) {
    Start();
    int32_t card = 0;
    const std::string longName(200, 'N');
    SetEncoder("Card", "Data", "");
    // An engine with declared column sizes refuses the 200 characters outright, so no card exists
    // to read back and the rest does not apply.
    if (HoldsDeclaredSizes()) {
        EXPECT_EQ(NewKey(1, "0101", "", kPeriod, longName.c_str(), nullptr, 4, 1, &card), 87) << "longer than HOLDER";
        return;
    }
    ASSERT_EQ(NewKey(1, "0101", "", kPeriod, longName.c_str(), nullptr, 4, 1, &card), 0);
    char holder[256];
    // The buffer is twice the promised 128 bytes and filled with Z. The text takes 0 to 126 and
    // the null 127, so a Z at 128 shows that the write stopped in time.
    std::memset(holder, 'Z', sizeof holder);
    ASSERT_EQ(ReadKeyCard(1, nullptr, nullptr, nullptr, holder, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(holder), std::string(127, 'N'));
    EXPECT_EQ(holder[128], 'Z') << "nothing written past the 128-byte buffer";
    // The database version is changed between two sessions, so the new one works with 274, the
    // last version below the limit. The card was issued with 4 breakfasts and now reads 0.
    EndSession();
    Sql("UPDATE SysPara SET DBVER=274");
    Start();
    EXPECT_EQ(Read().breakfast, 0);
}

TEST_P(CardOperationsTest, CardsThatAreNotOursAreRefused) {
    Start();
    // The card's data and identifier, then the results expected from reading and from erasing it.
    struct Case { const char* data; const char* id; int32_t read; int32_t erase; };
    const Case cases[] = {
        {"", "0", WARDLEN_BLANK_CARD, WARDLEN_BLANK_CARD},
        {"F00001", "0", WARDLEN_BLANK_CARD, WARDLEN_BLANK_CARD},
        {"900000", "0", WARDLEN_BLANK_CARD, WARDLEN_BLANK_CARD},
        {"800010", "0", WARDLEN_NOT_GUEST_CARD, WARDLEN_NOT_GUEST_CARD},
        {"500000", "0", WARDLEN_NOT_GUEST_CARD, WARDLEN_NOT_GUEST_CARD}, // a staff card with number 0 is not blank
        {"9ABCDE", "0", WARDLEN_CARD_UNKNOWN, WARDLEN_CARD_UNKNOWN},
    };
    // Reading and erasing must refuse a card alike. 900000 carries number 0 and counts as blank,
    // while 9ABCDE carries a number that no record has and is unknown.
    for (const auto& c : cases) {
        SetEncoder("Card", "Data", c.data);
        SetEncoder("Card", "Id", c.id);
        const auto r = Read();
        EXPECT_EQ(r.result, c.read) << c.data;
        EXPECT_STREQ(r.holder, "untouched");
        EXPECT_EQ(EraseKeyCard(1, 0), c.erase) << c.data;
        EXPECT_EQ(Encoder("Card", "Data"), c.data) << "the card stays as it was";
    }
    SetEncoder("Card", "Present", "0");
    EXPECT_EQ(Read().result, -65535) << "the encoder's own code";
}

TEST_P(CardOperationsTest, EraseMarksTheCardAndBlanksIt) {
    Start();
    const int32_t card = Issue("0101");
    const std::string id = Encoder("Card", "Id");
    // Only the identifier changes. The data still names a valid record, so the refusal shows that
    // a copy of the data on another chip is not accepted.
    SetEncoder("Card", "Id", "12345");
    EXPECT_EQ(Read().result, WARDLEN_CARD_UNKNOWN) << "the identifier differs";
    EXPECT_EQ(EraseKeyCard(1, 0), WARDLEN_CARD_UNKNOWN);
    SetEncoder("Card", "Id", id);

    ASSERT_EQ(EraseKeyCard(1, 0), 0);
    EXPECT_EQ(Status(card), "3");
    EXPECT_EQ(Value("SELECT ERASER||'|'||(ERASETIME IS NOT NULL) FROM CardInfo"), "Desk|1");
    EXPECT_EQ(Encoder("Card", "Data"), "");
    EXPECT_EQ(EraseKeyCard(1, 0), WARDLEN_BLANK_CARD);

    // By number: the encoder is not read, and an unknown number never reaches it.
    SetEncoder("Fail", "EraseKey", "-99");
    EXPECT_EQ(EraseKeyCard(1, 777), WARDLEN_CARD_UNKNOWN);
    EXPECT_EQ(Encoder("Fail", "EraseKey"), "-99");
    EXPECT_EQ(EraseKeyCard(1, card), -99);
    EXPECT_EQ(EraseKeyCard(1, card), -65532) << "a blank card is not the card named";
}

TEST_P(CardOperationsTest, LongChineseTextsAreCutBetweenCharacters) {
    Start();
    std::string name;
    for (int i = 0; i < 43; ++i) name += "张"; // 129 bytes in UTF-8
    int32_t card = 0;
    SetEncoder("Card", "Data", "");
    if (HoldsDeclaredSizes()) {
        EXPECT_EQ(NewKey(1, "0101", "", kPeriod, name.c_str(), nullptr, 0, 1, &card), 87) << "longer than HOLDER";
        return;
    }
    ASSERT_EQ(NewKey(1, "0101", "", kPeriod, name.c_str(), nullptr, 0, 1, &card), 0);
    const auto r = Read();
    ASSERT_EQ(r.result, 0);
    // 127 bytes fit before the null, which is 42 whole characters (126 bytes) and one byte of the
    // next. That byte must be dropped, or the text would end in broken UTF-8.
    EXPECT_EQ(std::string(r.holder), name.substr(0, 42 * 3));
}

// An encoder card erased while its record still says valid, or a record
// erased while the card still opens the door: neither may be left behind.
TEST_P(CardOperationsTest, EraseChangesTheRecordFirstAndUndoesItWhenTheEncoderFails) {
    Start();
    const int32_t card = Issue("0101");
    const std::string data = Encoder("Card", "Data");
    // The trigger makes every change of STATUS fail. The card keeping its data then shows that the
    // record is written before the encoder is called.
    Sql("CREATE TRIGGER frozen BEFORE UPDATE OF STATUS ON CardInfo BEGIN SELECT RAISE(ABORT,'read-only'); END");
    EXPECT_EQ(EraseKeyCard(1, 0), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(Encoder("Card", "Data"), data) << "the card is not erased when its record cannot change";
    EXPECT_EQ(Status(card), "1");
    Sql("DROP TRIGGER frozen");

    SetEncoder("Fail", "EraseKey", "-4242");
    EXPECT_EQ(EraseKeyCard(1, 0), -4242);
    // In SQL, joining text with NULL gives NULL, so IFNULL is needed to see each column by itself.
    EXPECT_EQ(Value("SELECT STATUS||'|'||IFNULL(ERASER,'null')||'|'||IFNULL(ERASETIME,'null') FROM CardInfo"),
              "1|null|null")
        << "the record is set back as it was, NULL as NULL, when the encoder cannot erase";
    EXPECT_EQ(Encoder("Card", "Data"), data);

    // An erased card still on the encoder keeps its earlier erasure when a second erase fails.
    ASSERT_EQ(EraseKeyCard(1, card), 0);
    const std::string erased = Value("SELECT ERASER||'|'||ERASETIME FROM CardInfo");
    // Putting the old data back makes a card whose record is already erased. The user is changed
    // too, so that an overwritten ERASER would show as Night.
    SetEncoder("Card", "Data", data);
    ASSERT_EQ(ChangeLogUser("Night"), 0);
    SetEncoder("Fail", "EraseKey", "-4242");
    EXPECT_EQ(EraseKeyCard(1, card), -4242);
    // Undoing means going back to the values from before the call: status 3 with its first eraser
    // and time, not status 1.
    EXPECT_EQ(Value("SELECT STATUS||'|'||ERASER||'|'||ERASETIME FROM CardInfo"), "3|" + erased);
}

TEST_P(CardOperationsTest, CheckOut) {
    Start();
    const int32_t a = Issue("0101");
    const int32_t b = Issue("0101", "0000", 2);
    const int32_t c = Issue("0101", "0000", 1);
    const int32_t suite = Issue("0105");
    const int32_t other = Issue("0102");
    ASSERT_EQ(CheckOut("0101", 0), 0);
    for (int32_t card : {a, b, c}) EXPECT_EQ(Status(card), "8");
    EXPECT_EQ(Status(other), "1");
    EXPECT_EQ(CheckOut("0101", 0), WARDLEN_NO_VALID_CARD_FOR_LOCK);
    EXPECT_EQ(CheckOut("0100", other), WARDLEN_NO_VALID_CARD_FOR_LOCK);
    EXPECT_EQ(CheckOut("0100", 0), 0) << "the parent door's lock reaches the suite's card";
    EXPECT_EQ(Status(suite), "8");
    EXPECT_EQ(CheckOut(nullptr, 0), 87);
    // A lock the database does not know is not a check-out with nothing to do.
    EXPECT_EQ(CheckOut("x' OR '1'='1", 0), WARDLEN_UNKNOWN_LOCK);
    EXPECT_EQ(CheckOut("9999", 0), WARDLEN_UNKNOWN_LOCK);
}

// The session is checked before the arguments: even a null user name gives WARDLEN_NO_SESSION
// here.
TEST_P(CardOperationsTest, NothingWithoutASession) {
    char buf[128];
    int32_t n = 0;
    EXPECT_EQ(ReadKeyCard(1, buf, buf, buf, buf, buf, &n, &n, &n), WARDLEN_NO_SESSION);
    EXPECT_EQ(EraseKeyCard(1, 0), WARDLEN_NO_SESSION);
    EXPECT_EQ(CheckOut("0101", 0), WARDLEN_NO_SESSION);
    EXPECT_EQ(AddKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &n), WARDLEN_NO_SESSION);
    EXPECT_EQ(ChangeLogUser(nullptr), WARDLEN_NO_SESSION);
}

// The TEST_P bodies above run only through this line, once for each engine that EveryEngine()
// gives, with EngineName supplying the name shown for it.
INSTANTIATE_TEST_SUITE_P(Engines, CardOperationsTest, EveryEngine(), EngineName);
