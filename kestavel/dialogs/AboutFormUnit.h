// The about box: the interface's name, version, copyright and company.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestavel {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* lblAppTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblCompany = nullptr;
    QPlainTextEdit* mmo = nullptr;
    QPushButton* btnOK = nullptr;

private:
    void FormCreate();
};

// Creates the box without an owner, shows it modally and frees it.
void ShowAboutForm();

} // namespace kestavel
