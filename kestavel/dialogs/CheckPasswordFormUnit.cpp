#include "dialogs/CheckPasswordFormUnit.h"

#include "dialogs/DialogSupport.h"
#include "shell/SysOptionUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kestavel {

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner), sysOption_(sysOption) {
    setObjectName("CheckPasswordForm");
    MakeFixedDialog(*this, 306, 140, "请输入管理员密码");

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(KeyPicture(32));
    Place(Image1, 28, 28, 32, 32);
    auto* label = new QLabel("密码：", this);
    label->move(88, 40);

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName("edtPswd");
    MaskWithAsterisks(edtPswd);
    Place(edtPswd, 128, 36, 153, 20);
    btnOK = GlyphButton(this, "确定", true);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    Place(btnOK, 120, 96, 73, 23);
    btnCancel = GlyphButton(this, "取消", false);
    btnCancel->setObjectName("btnCancel");
    Place(btnCancel, 208, 96, 73, 23);
    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick() {
    if (sysOption_.PasswordMatches(ToSystemText(TrimControls(edtPswd->text())))) {
        accept();
        return;
    }
    ShowMessage(this, "密码错误 ！", "提示", QMessageBox::Critical);
    edtPswd->setFocus();
}

bool CheckAdminPassword(const TSysOption& sysOption, QWidget* owner) {
    TCheckPasswordForm form(sysOption, owner);
    return form.exec() == QDialog::Accepted;
}

} // namespace kestavel
