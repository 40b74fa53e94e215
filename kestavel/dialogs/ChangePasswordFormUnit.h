// Sets a new administrator password (the caller asks for the current one first).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestavel {

class TSysOption;

class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    TChangePasswordForm(TSysOption& sysOption, QWidget* owner);

    QLineEdit* edtPswd = nullptr;
    QLineEdit* edtConfirmPswd = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Image1 = nullptr;

private:
    void btnOKClick();
    TSysOption& sysOption_;
};

// Shows the change dialog modally over `owner`.
void ChangeAdminPassword(TSysOption& sysOption, QWidget* owner);

} // namespace kestavel
