// The administrator password prompt: answers whether the user knows the
// administrator password. It stays open until a right password or a cancel.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestavel {

class TSysOption;

class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    // `onWrong`, when given, is told of each wrong password (never the text typed).
    // After wrong tries the next is taken only once the sysOption's Throttle says so.
    TCheckPasswordForm(TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong = {});

    QLineEdit* edtPswd = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Image1 = nullptr;

private:
    void btnOKClick();
    // Keeps the field and OK off for the throttle's delay.
    void WaitBeforeTheNextTry();
    TSysOption& sysOption_;
    std::function<void()> onWrong_;
};

// Shows the prompt modally over `owner`; true exactly when it was confirmed
// with the right password. When none is set, the first one is asked for
// instead, and setting it counts as confirmed.
bool CheckAdminPassword(TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong = {});

} // namespace kestavel
