#include "dialogs/CheckPasswordFormUnit.h"

#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/DialogSupport.h"
#include "shell/SysOptionUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace kestavel {

TCheckPasswordForm::TCheckPasswordForm(TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong)
    : QDialog(owner), sysOption_(sysOption), onWrong_(std::move(onWrong)) {
    setObjectName("CheckPasswordForm");
    MakeFixedDialog(*this, 306, 140, "请输入管理员密码");

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(KeyPicture(32));
    Place(Image1, 28, 28, 32, 32);
    auto* label = new QLabel("密码：", this);
    label->move(88, 40);

    edtPswd = PasswordEdit(this, "edtPswd", 128, 36, 153, 20);
    btnOK = OkButton(this, "btnOK", 120, 96);
    btnCancel = CancelButton(this, "btnCancel", 208, 96);
    SetTabOrder({edtPswd, btnOK, btnCancel});

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // A dialog opened again right after wrong tries waits as the last one did.
    WaitBeforeTheNextTry();
}

void TCheckPasswordForm::btnOKClick() {
    if (sysOption_.PasswordMatches(ToSystemText(TrimControls(edtPswd->text())))) {
        sysOption_.Throttle.Right();
        accept();
        return;
    }
    sysOption_.Throttle.Wrong();
    if (onWrong_) onWrong_();
    ShowMessage(this, "密码错误 ！", "提示", QMessageBox::Critical);
    // The next try starts afresh instead of appending to the wrong text.
    edtPswd->clear();
    WaitBeforeTheNextTry();
}

void TCheckPasswordForm::WaitBeforeTheNextTry() {
    const auto delay = sysOption_.Throttle.Delay();
    if (delay.count() == 0) {
        edtPswd->setFocus();
        return;
    }
    // Neither typed nor taken meanwhile; Cancel still closes the dialog.
    edtPswd->setEnabled(false);
    btnOK->setEnabled(false);
    QTimer::singleShot(delay, this, [this] {
        edtPswd->setEnabled(true);
        btnOK->setEnabled(true);
        edtPswd->setFocus();
    });
}

bool CheckAdminPassword(TSysOption& sysOption, QWidget* owner, std::function<void()> onWrong) {
    // Nothing could ever match: the first start leads to setting one.
    if (!sysOption.HasPassword()) return SetFirstAdminPassword(sysOption, owner);
    TCheckPasswordForm form(sysOption, owner, std::move(onWrong));
    // Cancel, Esc and the close box all end in Rejected, hence false.
    return form.exec() == QDialog::Accepted;
}

} // namespace kestavel
