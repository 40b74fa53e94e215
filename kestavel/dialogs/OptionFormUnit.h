// The options dialog: edits the lock settings in memory and saves them to
// Option.ini. Any text is accepted as it stands.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace kestavel {

class TOption;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionForm(TOption& option, QWidget* owner = nullptr);

    QComboBox* PortNameCmb = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QLineEdit* ServerEdit = nullptr;
    QComboBox* SoftwareNameCmb = nullptr;
    QLineEdit* CommonGateEdit = nullptr;
    QComboBox* VersionNameCmb = nullptr;

private:
    void FormCreate();
    void OKBtnClick();
    TOption& option_;
};

// Creates the dialog without an owner, shows it modally and frees it.
void ShowOptionForm(TOption& option);

} // namespace kestavel
