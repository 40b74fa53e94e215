/*
 * Drives the card test dialog by setting its fields and clicking its buttons, and checks what
 * reaches the lock driver, the local database and the log. Most tests put a recording driver
 * behind the dialog, which keeps the arguments and notes whether the door operation lock is held;
 * the last two use the real driver on a simulated installation. The fixture replaces the clock
 * with its own now, so that default and shifted times can be worked out exactly. Settings are
 * changed before the form is built.
 */
#include "DoorLockProbe.h"
#include "ModalScript.h"
#include "TestSupport.h"
#include "dialogs/DoorlockTestFormUnit.h"
#include "door/DoorlockRecordManagerUnit.h"
#include "driver/CorvaneV91DoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"
#include "shell/SysOptionUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace kestavel;
using common::DateTime;

namespace {

DateTime At(int y, int mo, int d, int h, int mi, int s = 0) { return *common::EncodeDateTime({y, mo, d, h, mi, s, 0}); }

using testsupport::DoorOperationLockIsHeld;

// A lock driver that records what it is asked, and whether the door
// operation lock was held at the time.
class RecordingDoorlock : public TBaseDoorlock {
public:
    std::vector<std::string> calls;
    bool allUnderLock = true;
    bool succeed = true;
    std::int64_t cardNo = 42;
    DateTime start = 0, start2 = 0, end = 0, end2 = 0;
    // Starts as ?, so that an empty RegisterId passed by the dialog can be told from no call at
    // all.
    std::string registerId = "?", building, floor, room, guest;
    bool isCopy = false;

    bool OpenPort() override { return Record("OpenPort"); }
    void Beep() override { Record("Beep"); }
    bool ClosePort() override { return Record("ClosePort"); }
    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode, const std::string& FloorCode,
                   const std::string& RoomNo, const std::string& GuestName, DateTime StartTime, DateTime StartTime2,
                   DateTime EndTime, DateTime EndTime2, bool IsCopy, std::int64_t& CardNo) override {
        registerId = RegisterId, building = BuildingCode, floor = FloorCode, room = RoomNo, guest = GuestName;
        start = StartTime, start2 = StartTime2, end = EndTime, end2 = EndTime2, isCopy = IsCopy;
        // A failing driver leaves CardNo as the caller had it, so a 0 on the form or in the
        // journal comes from the caller's side, not from here.
        if (succeed) CardNo = cardNo;
        return Record("IssueCard");
    }
    bool ReadCard(std::int64_t& CardNo) override {
        if (succeed) CardNo = cardNo;
        return Record("ReadCard");
    }
    bool EraseCard() override { return Record("EraseCard"); }

private:
    bool Record(const std::string& call) {
        calls.push_back(call);
        // Once false it stays false, so a single call without the lock is still seen at the end of
        // the test.
        allUnderLock = allUnderLock && DoorOperationLockIsHeld();
        return succeed;
    }
};

class DoorlockTestFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        // The lambda reads now through the fixture when asked, so a test can move the time between
        // clicks. TearDown must take it out, since the fixture it points to is gone afterwards.
        common::SetClockForTesting([this] { return now; });
        records.Open();
    }
    void TearDown() override { common::SetClockForTesting(nullptr); }
    ServiceContext Context(TBaseDoorlock& driver) { return ServiceContext{option, sys, log, &records, &driver}; }
    // Gives a record as one string, such as |42|010205 |Test|0. IFNULL is needed because joining
    // NULL with || gives NULL for the whole row; a missing and an empty RegisterId therefore look
    // alike.
    std::vector<std::string> Journal() {
        return testsupport::SqliteColumn(dir.File("Client.mdb"),
                                         "SELECT IFNULL(RegisterId,'') || '|' || CardNo || '|' || RoomNo || '|' || "
                                         "GuestName || '|' || IsCopy FROM T_IssueCardRecord");
    }
    std::vector<std::string> Rooms() {
        return testsupport::SqliteColumn(dir.File("Client.mdb"), "SELECT RoomNo FROM T_Room");
    }

    DateTime now = At(2024, 3, 5, 14, 7, 59);
    // dir precedes whatever keeps a file in it, and log precedes records, which is given it;
    // members are built in this order and destroyed in reverse.
    testsupport::TempDir dir;
    TLogFile log{dir.File("t.LOG")};
    TOption option{dir.File("Option.ini")};
    TSysOption sys{dir.File("Option.ini")};
    TDoorlockRecordManager records{log, dir.File("Client.mdb")};
    RecordingDoorlock driver;
};

} // namespace

TEST_F(DoorlockTestFormTest, OpensWithTheRoomAndAPeriodAroundNow) {
    TDoorlockTestForm form(Context(driver));
    EXPECT_EQ(form.windowTitle(), "测试");
    EXPECT_EQ(form.size(), QSize(599, 394));
    // One hour before now and two days after it: 14:07:59 on the 5th gives 13:07:59 that day and
    // 14:07:59 on the 7th.
    EXPECT_EQ(form.CheckInDateTimeTxt->text(), "2024-03-05 13:07:59");
    EXPECT_EQ(form.CheckOutDateTimeTxt->text(), "2024-03-07 14:07:59");
    EXPECT_EQ(form.RoomBuildingCodeTxt->text() + form.RoomFloorCodeTxt->text() + form.RoomNoTxt->text(), "000101");
    EXPECT_FALSE(form.IsCopyCheckBox->isChecked());
    EXPECT_EQ(form.CardNoTxt->text(), "");
}

TEST_F(DoorlockTestFormTest, SimpleButtonsCallTheDriverUnderTheDoorLock) {
    TDoorlockTestForm form(Context(driver));
    form.OpenPortBtn->click();
    form.beepBtn->click();
    form.EraseCardBtn->click();
    form.ClosePortBtn->click();
    form.ReadCardBtn->click();
    // The exact list also shows that the dialog adds no OpenPort or ClosePort around a button's
    // own call.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"OpenPort", "Beep", "EraseCard", "ClosePort", "ReadCard"}));
    EXPECT_TRUE(driver.allUnderLock);
    EXPECT_EQ(form.CardNoTxt->text(), "42");
    driver.succeed = false;
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoTxt->text(), "0") << "a failed read shows 0";
}

TEST_F(DoorlockTestFormTest, WriteUsesTheTypedTimesUnshiftedWhenRoomTimesAreOff) {
    // Delays that would show if they were applied: 30 minutes off the check-in would give 11:30:30
    // in place of 12:00:30.
    sys.DelayMinutes = 30;
    sys.DelayMinutes2 = 45;
    sys.SaveDoorlockRecord = true;
    TDoorlockTestForm form(Context(driver));
    form.RoomBuildingCodeTxt->setText("01");
    form.RoomFloorCodeTxt->setText("02");
    form.RoomNoTxt->setText("05 ");
    form.CheckInDateTimeTxt->setText("2024-03-05 12:00:30");
    form.CheckOutDateTimeTxt->setText("2024-03-06 12:00:00");
    form.WriteCardBtn->click();

    EXPECT_EQ(driver.calls, std::vector<std::string>{"IssueCard"});
    EXPECT_TRUE(driver.allUnderLock);
    EXPECT_EQ(driver.registerId, "");
    EXPECT_EQ(driver.guest, "Test");
    EXPECT_EQ(driver.room, "05 ") << "texts as they stand";
    EXPECT_EQ(driver.start, At(2024, 3, 5, 12, 0, 30));
    EXPECT_EQ(driver.start2, driver.start);
    EXPECT_EQ(driver.end, At(2024, 3, 6, 12, 0));
    EXPECT_EQ(driver.end2, driver.end);
    // The room is the three texts joined, 01, 02 and 05 with its trailing space; the 0 at the end
    // means that it is no copy.
    EXPECT_EQ(Journal(), std::vector<std::string>{"|42|010205 |Test|0"});
    EXPECT_EQ(form.CardNoTxt->text(), "") << "a write shows nothing";
}

TEST_F(DoorlockTestFormTest, WriteFollowsTheLastCheckInTimeRuleWithRoomTimesOn) {
    sys.UseNativeDoorlockDb = true;
    sys.SaveDoorlockRecord = true;
    sys.DelayMinutes = 10;
    TDoorlockTestForm form(Context(driver));

    // A copy for a room without a stored time: the room is added before the
    // issue, even though the issue fails; the journal holds card number 0.
    driver.succeed = false;
    form.IsCopyCheckBox->setChecked(true);
    form.WriteCardBtn->click();
    EXPECT_EQ(Rooms(), std::vector<std::string>{"000101"});
    // The start is now less the 10 minutes, 14:07:59 to 13:57:59, not the 13:07:59 standing in the
    // check-in field.
    EXPECT_EQ(driver.start, At(2024, 3, 5, 13, 57, 59));
    EXPECT_EQ(Journal(), std::vector<std::string>{"|0|000101|Test|1"});

    // A new card starts at now less the delay and becomes the room's time;
    // the next copy starts there.
    driver.succeed = true;
    form.IsCopyCheckBox->setChecked(false);
    // The form stays open while the clock moves; the new card takes 15:00 less 10 minutes, which
    // is 14:50.
    now = At(2024, 3, 5, 15, 0);
    form.WriteCardBtn->click();
    EXPECT_EQ(driver.start, At(2024, 3, 5, 14, 50));
    // Worked out afresh, a copy at 16:00 would start at 15:50; 14:50 shows that the room's stored
    // time was used.
    now = At(2024, 3, 5, 16, 0);
    form.IsCopyCheckBox->setChecked(true);
    form.WriteCardBtn->click();
    EXPECT_EQ(driver.start, At(2024, 3, 5, 14, 50));
    EXPECT_EQ(records.GetLastCheckInTime("000101"), At(2024, 3, 5, 14, 50));
    EXPECT_TRUE(driver.allUnderLock);
}

TEST_F(DoorlockTestFormTest, AnUnreadableTimeStopsTheWriteWithAnError) {
    // The steps are queued first because ShowDoorlockTestForm does not return until the last of
    // them closes the dialog.
    testsupport::ModalScript script;
    script.Then<TDoorlockTestForm>([](TDoorlockTestForm* form) {
              form->CheckOutDateTimeTxt->setText("2024-13-40 25:00:00");
              form->WriteCardBtn->click();
          })
        .ThenMessage()
        .Then<TDoorlockTestForm>([](TDoorlockTestForm* form) { form->close(); });
    ShowDoorlockTestForm(Context(driver));
    EXPECT_TRUE(script.Finished()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script.Messages()[0].text, "'2024-13-40 25:00:00' is not a valid date and time");
    // The times are read before the driver is called, so a bad one leaves the card untouched.
    EXPECT_TRUE(driver.calls.empty());
}

// As it opens, the dialog writes a card on the demo installation: its default
// room is one of the demo's rooms.
TEST_F(DoorlockTestFormTest, ItsDefaultRoomIsARoomOfTheDemoInstallation) {
    testsupport::PrepareInstallation(dir.Path());
    TCorvaneV91Doorlock real(option, log);
    TDoorlockTestForm form(Context(real));
    form.WriteCardBtn->click();
    EXPECT_EQ(testsupport::LockDbColumn(dir.Path(), "SELECT LOCKNO FROM CardLock"), std::vector<std::string>{"01"});
}

// The real lock driver, Wardlen and the simulated encoder and installation.
TEST_F(DoorlockTestFormTest, WriteReadAndEraseThroughTheLockLibrary) {
    testsupport::PrepareInstallation(dir.Path());
    option.Server = "(local)";
    TCorvaneV91Doorlock real(option, log);
    TDoorlockTestForm form(Context(real));

    form.ReadCardBtn->click(); // a blank card
    EXPECT_EQ(form.CardNoTxt->text(), "0");
    // A session opened by hand; the write opens and closes its own, so the
    // final close ends a session that is already closed, silently.
    form.OpenPortBtn->click();
    form.RoomNoTxt->setText("0102"); // the lock number of a room of the installation
    form.WriteCardBtn->click();
    form.ClosePortBtn->click();
    form.ReadCardBtn->click();
    // The installation is fresh, so the first card issued gets number 1; the write itself shows
    // nothing, hence the read.
    EXPECT_EQ(form.CardNoTxt->text(), "1");
    form.EraseCardBtn->click();
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoTxt->text(), "0");

    auto lines = testsupport::SplitLines(testsupport::ReadFile(log.FileName()));
    for (auto& l : lines) l = l.substr(20);
    lines.erase(lines.begin()); // Client.mdb was created
    // OpenPort and ClosePort leave no line of their own; a failed read leaves two, the code and
    // then its explanation.
    EXPECT_EQ(lines, (std::vector<std::string>{"读卡失败FFFF0003", "FFFF0003: the card on the encoder is blank",
                                              "发卡成功,卡号为:1", "读卡成功,卡号为:1", "销卡成功", "读卡失败FFFF0003",
                                              "FFFF0003: the card on the encoder is blank"}));
}
