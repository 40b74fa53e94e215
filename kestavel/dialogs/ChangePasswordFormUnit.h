// Sets a new administrator password (the caller asks for the current one
// first), or the first one when Option.ini holds none.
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
    enum class Purpose { Change, First };
    TChangePasswordForm(TSysOption& sysOption, QWidget* owner, Purpose purpose = Purpose::Change);

    QLineEdit* edtPswd = nullptr;
    QLineEdit* edtConfirmPswd = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Image1 = nullptr;

private:
    void btnOKClick();
    TSysOption& sysOption_;
    Purpose purpose_;
};

// Shows the change dialog modally over `owner`. An empty new password is
// taken only after a question that a second Enter answers "no".
void ChangeAdminPassword(TSysOption& sysOption, QWidget* owner);
// Asks for the first administrator password (twice, not empty); true when one was set and saved.
bool SetFirstAdminPassword(TSysOption& sysOption, QWidget* owner);

} // namespace kestavel
