#include "dialogs/ChangePasswordFormUnit.h"

#include "dialogs/DialogSupport.h"
#include "shell/PasswordThrottle.h"
#include "shell/SysOptionUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kestavel {

// Keeps a reference to sysOption, which must therefore outlive the form.
TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner, Purpose purpose)
    : QDialog(owner), sysOption_(sysOption), purpose_(purpose) {
    setObjectName("ChangePasswordForm");
    MakeFixedDialog(*this, 346, 163, purpose == Purpose::First ? "设置管理员密码" : "更改管理员密码");

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(KeyPicture(48));
    Place(Image1, 28, 24, 48, 48);
    (new QLabel("新密码：", this))->move(124, 32);
    (new QLabel("新密码确认：", this))->move(100, 68);

    edtPswd = PasswordEdit(this, "edtPswd", 176, 28, 137, 20);
    edtConfirmPswd = PasswordEdit(this, "edtConfirmPswd", 176, 64, 137, 20);
    btnOK = OkButton(this, "btnOK", 154, 116);
    btnCancel = CancelButton(this, "btnCancel", 242, 116);
    SetTabOrder({edtPswd, edtConfirmPswd, btnOK, btnCancel});

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    edtPswd->setFocus();
}

void TChangePasswordForm::btnOKClick() {
    const QString password = TrimControls(edtPswd->text());
    if (password != TrimControls(edtConfirmPswd->text())) {
        ShowMessage(this, "您两次输入的密码不一致，请重新输入！", "提示", QMessageBox::Critical);
        return;
    }
    // The first password guards a folder nobody has guarded yet: never empty.
    if (password.isEmpty() && purpose_ == Purpose::First) {
        ShowMessage(this, "管理员密码不能为空，请输入密码！", "提示", QMessageBox::Critical);
        edtPswd->setFocus();
        return;
    }
    if (!password.isEmpty() && password.toUcs4().size() < kShortestPassword) {
        ShowMessage(this, QString("管理员密码至少需要 %1 个字符，请重新输入！").arg(kShortestPassword), "提示",
                    QMessageBox::Critical);
        edtPswd->setFocus();
        return;
    }
    // An empty password is a password, but only by a deliberate choice.
    if (password.isEmpty() &&
        !AskYesNo(this, "新密码为空：此后不输入密码即可打开选项、更改密码和关闭程序。确定不设密码吗？", "提示")) {
        edtPswd->setFocus();
        return;
    }
    try {
        sysOption_.SetPassword(ToSystemText(password));
        sysOption_.Save();
    } catch (const std::exception& e) {
        // In force in memory, not on disk; the dialog stays open.
        ShowError(this, e);
        return;
    }
    ShowMessage(this, purpose_ == Purpose::First ? "管理员密码设置成功！" : "管理员密码更改成功！", "提示",
                QMessageBox::Information);
    accept();
}

void ChangeAdminPassword(TSysOption& sysOption, QWidget* owner) {
    TChangePasswordForm form(sysOption, owner);
    form.exec();
}

bool SetFirstAdminPassword(TSysOption& sysOption, QWidget* owner) {
    TChangePasswordForm form(sysOption, owner, TChangePasswordForm::Purpose::First);
    // Accepted is reached only once Save has returned without throwing; a cancel gives false.
    return form.exec() == QDialog::Accepted;
}

} // namespace kestavel
