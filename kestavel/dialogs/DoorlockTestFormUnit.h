// The encoder test dialog: drives the lock driver by hand, without the
// hotel-management system. Outcomes go to the log, not to the screen.
#pragma once

#include "shell/ServiceContext.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kestavel {

class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TDoorlockTestForm(ServiceContext context, QWidget* owner = nullptr);

    QPushButton* OpenPortBtn = nullptr;
    QPushButton* ClosePortBtn = nullptr;
    QLineEdit* CardNoTxt = nullptr;
    QLineEdit* RoomNoTxt = nullptr;
    QLineEdit* RoomFloorCodeTxt = nullptr;
    QLineEdit* RoomBuildingCodeTxt = nullptr;
    QPushButton* ReadCardBtn = nullptr;
    QPushButton* WriteCardBtn = nullptr;
    QPushButton* EraseCardBtn = nullptr;
    QLineEdit* CheckInDateTimeTxt = nullptr;
    QLineEdit* CheckOutDateTimeTxt = nullptr;
    QPushButton* beepBtn = nullptr;
    QCheckBox* IsCopyCheckBox = nullptr;

private:
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();
    void WriteCardBtnClick();

    ServiceContext context_;
};

// Creates the dialog without an owner, shows it modally and frees it.
void ShowDoorlockTestForm(ServiceContext context);

} // namespace kestavel
