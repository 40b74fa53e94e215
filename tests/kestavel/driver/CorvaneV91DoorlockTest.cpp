#include "driver/CorvaneV91DoorlockUnit.h"

#include "TestSupport.h"
#include "common/TextUtil.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"

#include <gtest/gtest.h>

using namespace kestavel;

class CorvaneV91DoorlockTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::PrepareInstallation(dir.Path()); }
    std::vector<std::string> LogLines() {
        auto lines = testsupport::SplitLines(testsupport::ReadFile(log.FileName()));
        // Cuts the stamp: 19 characters of date and time and one blank. A shorter line would make
        // substr throw.
        for (auto& l : lines) l = l.substr(20);
        return lines;
    }
    std::string Encoder(const std::string& key) { return testsupport::EncoderValue(dir.Path(), "Card", key); }

    testsupport::TempDir dir;
    TLogFile log{dir.File("test.LOG")};
    TOption option{dir.File("Option.ini")};
    // The driver is built from option and log, so both must be declared before it. Tests change
    // option after this and the next call sees the new value.
    TCorvaneV91Doorlock driver{option, log};
    common::DateTime start = *common::EncodeDateTime({2024, 3, 5, 14, 7, 59, 0});
    common::DateTime end = *common::EncodeDateTime({2024, 3, 7, 12, 0, 0, 0});
};

TEST(PeriodText, SecondsAreDroppedNotRounded) {
    // 14:07:59 is written as 1407, not 1408; start and end take twelve digits each.
    EXPECT_EQ(common::FormatPeriodText(*common::EncodeDateTime({2024, 3, 5, 14, 7, 59, 0}), *common::EncodeDateTime({2024, 3, 7, 12, 0, 0, 0})),
              "202403051407202403071200");
    // The code is shown as its unsigned 32-bit pattern: 4294967296 - 65533 is FFFF0003.
    EXPECT_EQ(common::ResultCodeHex(-65533), "FFFF0003");
    EXPECT_EQ(common::ResultCodeHex(87), "00000057");
}

TEST_F(CorvaneV91DoorlockTest, IssueReadAndEraseThroughTheLibrary) {
    std::int64_t cardNo = 0;
    ASSERT_TRUE(driver.IssueCard("R", "01", "01", "0101", "张三", start, start, end, end, false, cardNo));
    EXPECT_EQ(cardNo, 1);
    EXPECT_EQ(testsupport::EncoderValue(dir.Path(), "Issue", "Time"), "24030514072403071200");
    ASSERT_TRUE(driver.IssueCard("R", "01", "01", "0101", "张三", start, start, end, end, true, cardNo));
    EXPECT_EQ(cardNo, 2);
    std::int64_t read = 0;
    ASSERT_TRUE(driver.ReadCard(read));
    EXPECT_EQ(read, 2);
    ASSERT_TRUE(driver.EraseCard());
    EXPECT_FALSE(driver.EraseCard()) << "a blank card cannot be erased";
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"发卡成功,卡号为:1",
                                                   "Before the issue, the card on the encoder was erased: card 1 of "
                                                   "room 0101 (its record is now erased)",
                                                   "发卡成功,卡号为:2", "读卡成功,卡号为:2",
                                                   "销卡成功", "销卡失败FFFF0003",
                                                   "FFFF0003: the card on the encoder is blank"}));
    EXPECT_EQ(testsupport::LockDbColumn(dir.Path(), "SELECT HOLDER || ISSUER FROM CardInfo WHERE CARDNO=2"),
              std::vector<std::string>{"张三Sys"});
}

TEST_F(CorvaneV91DoorlockTest, AFailedSessionStartIsTheOnlyLine) {
    option.SoftwareName = "DYI";
    // A value no step here would produce shows that failed calls leave the out parameter alone.
    std::int64_t cardNo = 77;
    EXPECT_FALSE(driver.IssueCard("R", "", "", "0101", "G", start, start, end, end, false, cardNo));
    EXPECT_FALSE(driver.ReadCard(cardNo));
    EXPECT_FALSE(driver.EraseCard());
    EXPECT_EQ(cardNo, 77);
    std::vector<std::string> expected;
    // Each of the three calls tries to start the session anew, so the same pair of lines comes
    // three times.
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), {"初始化失败: COM1 00000057",
                                         "00000057: an argument is missing or invalid (edition, lock number, "
                                         "validity, or a guest name or other text too long for its column); "
                                         "Wardlen.log beside Wardlen.ini names the field"});
    EXPECT_EQ(LogLines(), expected) << "each failure line is followed by its code in words";
}

TEST_F(CorvaneV91DoorlockTest, AFailedEraseBeforeIssueStopsTheIssue) {
    // With this card data the erase is refused with FFFF1004, and the issue must not go on.
    testsupport::EncoderSet(dir.Path(), "Card", "Data", "800010");
    std::int64_t cardNo = 5;
    EXPECT_FALSE(driver.IssueCard("R", "", "", "0101", "G", start, start, end, end, false, cardNo));
    EXPECT_EQ(cardNo, 5);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"销卡失败FFFF1004", "FFFF1004: the card on the encoder is not a guest card"}));
    // No row may record a card that was not written.
    EXPECT_EQ(testsupport::LockDbColumn(dir.Path(), "SELECT count(*) FROM CardInfo"), std::vector<std::string>{"0"});
}

TEST_F(CorvaneV91DoorlockTest, AnUnknownRoomFailsWithTheLibrarysCode) {
    std::int64_t cardNo = 0;
    EXPECT_FALSE(driver.IssueCard("R", "", "", "9999", "G", start, start, end, end, false, cardNo));
    EXPECT_EQ(cardNo, 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"发卡失败FFFF1005", "FFFF1005: the lock number is unknown to the lock database"}));
}

TEST_F(CorvaneV91DoorlockTest, APortOutsideTheTableIsRefusedByTheEncoder) {
    // The session still starts with this port; the refusal comes from the read itself, so the line
    // names the read and not the initialisation.
    option.PortName = "COM9";
    std::int64_t cardNo = 0;
    EXPECT_FALSE(driver.ReadCard(cardNo));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"读卡失败FFFF0100", "FFFF0100: encoder: the port cannot be opened (PortName)"}));
}
