#include "dialogs/DoorlockTestFormUnit.h"

#include "common/DateTime.h"
#include "dialogs/DialogSupport.h"
#include "door/GuestCardIssue.h"
#include "door/RequestValues.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/DoorOperationLock.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

namespace kestavel {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // No button of this form is set as default either, so Enter in an edit presses none of them.
    button->setAutoDefault(false);
    Place(button, left, top, 75, 25);
    return button;
}

QLineEdit* Edit(QWidget* parent, const char* name, const QString& text, int left, int top, int width) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    Place(edit, left, top, width, 21);
    return edit;
}

QString DateTimeText(common::DateTime t) { return QString::fromStdString(common::FormatIsoSeconds(t)); }

// A date-time text as the process-wide formats read it; an error otherwise.
common::DateTime ReadDateTimeText(const QString& text) {
    // Converted once and used for both the parse and the error text: ShowError expects system code
    // page bytes and turns them back for display.
    const std::string value = ToSystemText(text);
    const int currentYear = common::DecodeDateTime(common::NowLocal()).year;
    if (auto t = ReadRequestDateTime(value, currentYear)) return *t;
    // WriteCardBtnClick catches this; another caller must do so too, as Qt does not support
    // exceptions leaving an event handler.
    throw std::runtime_error("'" + value + "' is not a valid date and time");
}

} // namespace

// The context is kept by value, but its doorlock is reached through a pointer that has to be set
// and stay valid while the form is open.
TDoorlockTestForm::TDoorlockTestForm(ServiceContext context, QWidget* owner) : QDialog(owner), context_(context) {
    setObjectName("DoorlockTestForm");
    MakeFixedDialog(*this, 599, 394, "测试");

    (new QLabel("楼号:", this))->move(104, 152);
    (new QLabel("楼层:", this))->move(248, 152);
    (new QLabel("房号:", this))->move(392, 152);
    (new QLabel("起始时间：", this))->move(96, 200);
    (new QLabel("到", this))->move(304, 200);
    (new QLabel("卡号", this))->move(104, 312);

    OpenPortBtn = Button(this, "OpenPortBtn", "打开串口", 144, 24);
    ClosePortBtn = Button(this, "ClosePortBtn", "关闭串口", 424, 24);
    CardNoTxt = Edit(this, "CardNoTxt", "", 160, 304, 121);
    RoomNoTxt = Edit(this, "RoomNoTxt", "01", 424, 152, 71);
    RoomFloorCodeTxt = Edit(this, "RoomFloorCodeTxt", "01", 280, 152, 71);
    RoomBuildingCodeTxt = Edit(this, "RoomBuildingCodeTxt", "00", 160, 152, 71);
    ReadCardBtn = Button(this, "ReadCardBtn", "读卡", 320, 304);
    WriteCardBtn = Button(this, "WriteCardBtn", "写卡", 424, 248);
    EraseCardBtn = Button(this, "EraseCardBtn", "销卡", 424, 304);
    CheckInDateTimeTxt = Edit(this, "CheckInDateTimeTxt", "", 160, 200, 121);
    CheckOutDateTimeTxt = Edit(this, "CheckOutDateTimeTxt", "", 336, 200, 121);
    beepBtn = Button(this, "beepBtn", "Beep", 280, 24);
    IsCopyCheckBox = new QCheckBox("复制", this);
    IsCopyCheckBox->setObjectName("IsCopyCheckBox");
    Place(IsCopyCheckBox, 320, 256, 57, 17);

    // The order follows this list, not the positions: Tab goes from the card number to the room,
    // then the floor, then the building, although the building stands leftmost.
    SetTabOrder({OpenPortBtn, ClosePortBtn, CardNoTxt, RoomNoTxt, RoomFloorCodeTxt, RoomBuildingCodeTxt, ReadCardBtn,
                 WriteCardBtn, EraseCardBtn, CheckInDateTimeTxt, CheckOutDateTimeTxt, beepBtn, IsCopyCheckBox});

    connect(OpenPortBtn, &QPushButton::clicked, this, [this] { OpenPortBtnClick(); });
    connect(ClosePortBtn, &QPushButton::clicked, this, [this] { ClosePortBtnClick(); });
    connect(beepBtn, &QPushButton::clicked, this, [this] { beepBtnClick(); });
    connect(ReadCardBtn, &QPushButton::clicked, this, [this] { ReadCardBtnClick(); });
    connect(EraseCardBtn, &QPushButton::clicked, this, [this] { EraseCardBtnClick(); });
    connect(WriteCardBtn, &QPushButton::clicked, this, [this] { WriteCardBtnClick(); });
    // Fills the two date edits, so it has to come after they are created.
    FormCreate();
    OpenPortBtn->setFocus();
}

void TDoorlockTestForm::FormCreate() {
    const common::DateTime now = common::NowLocal();
    // Default stay from an hour ago to two days ahead (2 * 24 * 60 = 2880 minutes): opened on 1
    // May at 10:00, it offers 1 May 09:00 to 3 May 10:00. The times are set once and do not move
    // on while the form stays open.
    CheckInDateTimeTxt->setText(DateTimeText(common::AddMinutes(now, -60)));
    CheckOutDateTimeTxt->setText(DateTimeText(common::AddMinutes(now, 2 * 24 * 60)));
    // setText leaves the cursor at the end, which would scroll a text wider than the edit; at 0
    // its beginning shows.
    CheckInDateTimeTxt->setCursorPosition(0);
    CheckOutDateTimeTxt->setCursorPosition(0);
}

// Each button's work runs under the door operation lock, so it never
// interleaves with a request; the driver logs every outcome.
void TDoorlockTestForm::OpenPortBtnClick() {
    std::lock_guard<FairMutex> lock(DoorOperationLock());
    context_.doorlock->OpenPort();
}

void TDoorlockTestForm::ClosePortBtnClick() {
    std::lock_guard<FairMutex> lock(DoorOperationLock());
    context_.doorlock->ClosePort();
}

void TDoorlockTestForm::beepBtnClick() {
    std::lock_guard<FairMutex> lock(DoorOperationLock());
    context_.doorlock->Beep();
}

void TDoorlockTestForm::EraseCardBtnClick() {
    std::lock_guard<FairMutex> lock(DoorOperationLock());
    context_.doorlock->EraseCard();
}

void TDoorlockTestForm::ReadCardBtnClick() {
    std::int64_t CardNo = 0;
    {
        std::lock_guard<FairMutex> lock(DoorOperationLock());
        context_.doorlock->ReadCard(CardNo);
    }
    CardNoTxt->setText(QString::number(CardNo));
}

void TDoorlockTestForm::WriteCardBtnClick() {
    GuestCardRequest request;
    request.BuildingCode = ToSystemText(RoomBuildingCodeTxt->text());
    request.FloorCode = ToSystemText(RoomFloorCodeTxt->text());
    request.RoomNo = ToSystemText(RoomNoTxt->text());
    try {
        // Used as typed: no delay shifts here.
        request.CheckInTime = ReadDateTimeText(CheckInDateTimeTxt->text());
        request.CheckOutTime = ReadDateTimeText(CheckOutDateTimeTxt->text());
    } catch (const std::exception& e) {
        ShowError(this, e);
        return;
    }
    request.IsCopy = IsCopyCheckBox->isChecked();
    request.GuestName = "Test";

    std::int64_t CardNo = 0;
    std::lock_guard<FairMutex> lock(DoorOperationLock());
    IssueGuestCard(DoorlockServices{context_.sysOption, context_.log, context_.records, context_.doorlock}, request,
                   CardNo);
}

void ShowDoorlockTestForm(ServiceContext context) {
    TDoorlockTestForm form(context);
    form.exec();
}

} // namespace kestavel
