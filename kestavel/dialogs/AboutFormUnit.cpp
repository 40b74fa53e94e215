/*
 * Builds a fixed-layout box with a picture, four text lines, a disabled text area and an OK
 * button, and runs it modally. The constructor creates the empty labels first; FormCreate then
 * fills them, partly from macros the build may define.
 */
#include "dialogs/AboutFormUnit.h"

#include "dialogs/DialogSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// The deployment's own lines, set when the program is built.
#ifndef KESTAVEL_COPYRIGHT
#define KESTAVEL_COPYRIGHT "Copyright (C) 2026"
#endif
#ifndef KESTAVEL_COMPANY
#define KESTAVEL_COMPANY "SelvarOrin"
#endif

namespace kestavel {

namespace {
// Only moved, not sized: the label has no text yet, and FormCreate fits it later.
QLabel* Line(QWidget* parent, const char* name, int top) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->move(156, top);
    return label;
}
} // namespace

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner) {
    setObjectName("AboutForm");
    MakeFixedDialog(*this, 413, 262, "关于...");

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(AboutPicture());
    Place(Image1, 12, 12, 132, 238);
    lblAppTitle = Line(this, "lblAppTitle", 16);
    lblVersion = Line(this, "lblVersion", 35);
    lblCopyright = Line(this, "lblCopyright", 53);
    lblCompany = Line(this, "lblCompany", 72);
    mmo = new QPlainTextEdit(this);
    mmo->setObjectName("mmo");
    mmo->setEnabled(false);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Place(mmo, 156, 96, 245, 125);
    btnOK = new QPushButton("确定(&O)", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    Place(btnOK, 330, 230, 73, 23);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // Must follow the creation of all four labels, as it writes to them.
    FormCreate();
    btnOK->setFocus();
}

void TAboutForm::FormCreate() {
    setWindowTitle("关于 SelvarOrin门锁接口");
    lblAppTitle->setText("SelvarOrin门锁接口");
    lblVersion->setText("版本 1.0.0.0");
    lblCopyright->setText(QString::fromUtf8(KESTAVEL_COPYRIGHT));
    lblCompany->setText(QString::fromUtf8(KESTAVEL_COMPANY));
    // A label keeps its size when its text changes outside a layout, so without this longer texts
    // would be cut off.
    for (auto* label : {lblAppTitle, lblVersion, lblCopyright, lblCompany}) label->adjustSize();
}

void ShowAboutForm() {
    // On the stack: the widgets are its children and go with it when exec returns.
    TAboutForm form;
    form.exec();
}

} // namespace kestavel
