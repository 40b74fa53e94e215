#include "dialogs/OptionFormUnit.h"

#include "dialogs/DialogSupport.h"
#include "shell/DoorOperationLock.h"
#include "shell/OptionUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <stdexcept>

namespace kestavel {

namespace {

QComboBox* ChoiceList(QWidget* parent, const QStringList& entries) {
    auto* box = new QComboBox(parent);
    box->addItems(entries);
    return box;
}

// Selects the entry equal to `text` without regard to case; nothing when there is none.
void SelectIgnoringCase(QComboBox* box, const QString& text) {
    // findText answers -1 when nothing matches, and index -1 clears the selection, so currentText
    // is then empty.
    box->setCurrentIndex(box->findText(text, Qt::MatchFixedString));
}

} // namespace

TOptionForm::TOptionForm(TOption& option, QWidget* owner) : QDialog(owner), option_(option) {
    setObjectName("OptionForm");
    MakeFixedDialog(*this, 277, 237, "DaskelV9.5.5门锁接口配置");

    (new QLabel("服务器：", this))->move(36, 19);
    (new QLabel("门锁软件：", this))->move(36, 51);
    (new QLabel("版本号：", this))->move(40, 88);
    (new QLabel("端    口：", this))->move(36, 115);
    (new QLabel("公共通道:", this))->move(25, 155);

    PortNameCmb = ChoiceList(this, {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"});
    PortNameCmb->setObjectName("PortNameCmb");
    Place(PortNameCmb, 104, 111, 129, 21);
    OKBtn = OkButton(this, "OKBtn", 58, 196);
    CancelBtn = CancelButton(this, "CancelBtn", 162, 196);
    ServerEdit = new QLineEdit(this);
    ServerEdit->setObjectName("ServerEdit");
    Place(ServerEdit, 104, 16, 129, 21);
    SoftwareNameCmb =
        ChoiceList(this, {"KPA", "RLE", "RLE-B", "WQO", "VZU", "RLE-MB", "DYI", "DYI-B", "DYI-N", "DYI-C"});
    SoftwareNameCmb->setObjectName("SoftwareNameCmb");
    Place(SoftwareNameCmb, 104, 47, 129, 21);
    CommonGateEdit = new QLineEdit("0000", this);
    CommonGateEdit->setObjectName("CommonGateEdit");
    Place(CommonGateEdit, 104, 152, 129, 21);
    VersionNameCmb = ChoiceList(this, {"V9", "V8"});
    VersionNameCmb->setObjectName("VersionNameCmb");
    VersionNameCmb->setEditable(true);
    VersionNameCmb->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is stored as typed: no completion to a list entry, whose
    // version rules would then hold for every later card.
    VersionNameCmb->setCompleter(nullptr);
    Place(VersionNameCmb, 104, 80, 129, 21);

    SetTabOrder({PortNameCmb, OKBtn, CancelBtn, ServerEdit, SoftwareNameCmb, CommonGateEdit, VersionNameCmb});

    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    // Has to come after the widgets are created, since FormCreate writes through pointers that are
    // null until then.
    FormCreate();
    PortNameCmb->setFocus();
}

void TOptionForm::FormCreate() {
    ServerEdit->setText(FromSystemText(option_.Server));
    SelectIgnoringCase(SoftwareNameCmb, FromSystemText(option_.SoftwareName));
    // Adding items has already selected the first entry. Clearing it first means the box holds
    // just the stored text, even for a version that is in neither list entry.
    VersionNameCmb->setCurrentIndex(-1);
    VersionNameCmb->setEditText(FromSystemText(option_.VersionName));
    SelectIgnoringCase(PortNameCmb, FromSystemText(option_.PortName));
    CommonGateEdit->setText(FromSystemText(option_.CommonGate));
}

void TOptionForm::OKBtnClick() {
    // A value that cannot be saved as it stands changes nothing, in memory or on disk.
    TOption typed = option_;
    typed.Server = ToSystemText(ServerEdit->text());
    typed.SoftwareName = ToSystemText(SoftwareNameCmb->currentText());
    typed.VersionName = ToSystemText(VersionNameCmb->currentText());
    typed.PortName = ToSystemText(PortNameCmb->currentText());
    typed.CommonGate = ToSystemText(CommonGateEdit->text());
    if (const std::string why = typed.Unfit(); !why.empty()) {
        ShowError(this, std::runtime_error(why));
        return;
    }
    std::optional<std::runtime_error> failure;
    {
        // Card operations never see half-changed settings.
        std::lock_guard<FairMutex> lock(DoorOperationLock());
        option_.Server = ToSystemText(ServerEdit->text());
        option_.SoftwareName = ToSystemText(SoftwareNameCmb->currentText());
        option_.VersionName = ToSystemText(VersionNameCmb->currentText());
        option_.PortName = ToSystemText(PortNameCmb->currentText());
        option_.CommonGate = ToSystemText(CommonGateEdit->text());
        try {
            option_.Save();
        } catch (const std::exception& e) {
            failure.emplace(e.what());
        }
    }
    if (failure) {
        ShowError(this, *failure);
        return;
    }
    ShowMessage(this, "请重新启动程序,以启用设置的参数！", "提示", QMessageBox::Information);
    accept();
}

// The form keeps a reference to the option object, which must therefore outlive exec().
void ShowOptionForm(TOption& option) {
    TOptionForm form(option);
    form.exec();
}

} // namespace kestavel
