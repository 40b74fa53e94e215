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
    TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong = {});

    QLineEdit* edtPswd = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Image1 = nullptr;

private:
    void btnOKClick();
    const TSysOption& sysOption_;
    std::function<void()> onWrong_;
};

// Shows the prompt modally over `owner`; true exactly when it was confirmed
// with the right password. When none is set, the first one is asked for
// instead, and setting it counts as confirmed.
bool CheckAdminPassword(TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong = {});

} // namespace kestavel
