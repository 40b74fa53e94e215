/*
 * Supplies the building blocks of the administration dialogs: text conversion between Qt and the
 * system code page, fixed-size windows, placed buttons and password edits, message boxes and
 * painted pictures. A form first calls MakeFixedDialog, then creates its children at pixel
 * positions and links them with SetTabOrder. Widgets made here belong to the dialog or parent
 * passed in, which deletes them.
 */
#include "dialogs/DialogSupport.h"

#include "common/CodePage.h"

#include <QApplication>
#include <QDialog>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>

namespace kestavel {

// Goes by way of UTF-8: QString to UTF-8, then UTF-8 to the system code page. FromSystemText takes
// the same path back.
std::string ToSystemText(const QString& text) { return common::CodePage::System().FromUtf8(text.toStdString()); }

QString FromSystemText(const std::string& text) {
    return QString::fromStdString(common::CodePage::System().ToUtf8(text));
}

QString TrimControls(const QString& text) {
    // The kept part is [first, last). For a text of blanks alone, first runs up to last and the
    // result is empty.
    qsizetype first = 0, last = text.size();
    while (first < last && text[first].unicode() <= 32) ++first;
    while (last > first && text[last - 1].unicode() <= 32) --last;
    return text.mid(first, last - first);
}

void MakeFixedDialog(QDialog& dialog, int width, int height, const QString& caption) {
    // This replaces the window flags as a whole, and Qt hides a visible widget when its flags
    // change, so call it before the dialog is shown.
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    dialog.setFixedSize(width, height);
    dialog.setWindowTitle(caption);
    // Child widgets inherit this font, so the forms need not set it on each label and edit.
    dialog.setFont(LayoutFont());
}

QFont LayoutFont() {
    // The layouts are laid out in pixels for a small sans-serif font.
    QFont font = QApplication::font();
    // Pixels, not points: a point size would grow with the screen's DPI while the positions stay
    // put, and texts would outgrow their places.
    font.setPixelSize(11);
    return font;
}

void Place(QWidget* widget, int left, int top, int width, int height) { widget->setGeometry(left, top, width, height); }

namespace {
QPushButton* GlyphButton(QDialog* dialog, const char* name, const QString& text, QStyle::StandardPixmap picture,
                         int left, int top) {
    auto* button = new QPushButton(QApplication::style()->standardIcon(picture), text, dialog);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default and would claim Enter when focused. Switched off,
    // Enter goes to the one button set as default.
    button->setAutoDefault(false);
    Place(button, left, top, 73, 23);
    return button;
}
} // namespace

QPushButton* OkButton(QDialog* dialog, const char* name, int left, int top) {
    auto* button = GlyphButton(dialog, name, "确定", QStyle::SP_DialogOkButton, left, top);
    button->setDefault(true);
    return button;
}

QPushButton* CancelButton(QDialog* dialog, const char* name, int left, int top) {
    auto* button = GlyphButton(dialog, name, "取消", QStyle::SP_DialogCancelButton, left, top);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    return button;
}

QLineEdit* PasswordEdit(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    // Overrides the style's own mask character; 42 is the code of '*'.
    edit->setStyleSheet("lineedit-password-character: 42");
    Place(edit, left, top, width, height);
    return edit;
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* const* w = widgets.begin();
    // Links neighbours pairwise: {a, b, c} sets a to b, then b to c. A list of one or none does
    // nothing.
    for (std::size_t i = 1; i < widgets.size(); ++i) QWidget::setTabOrder(w[i - 1], w[i]);
}

void ShowMessage(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    // Chinese as every other text of the windows, not Qt's English default.
    box.button(QMessageBox::Ok)->setText("确定");
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText("是");
    box.button(QMessageBox::No)->setText("否");
    box.setDefaultButton(QMessageBox::No);
    // The escape button also answers for the message box's close box.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ShowError(QWidget* parent, const std::exception& error) {
    // Expects what() in the system code page; an exception thrown with UTF-8 text would show
    // garbled where the two differ.
    ShowMessage(parent, FromSystemText(error.what()), QApplication::applicationName(), QMessageBox::Critical);
}

QPixmap KeyPicture(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32 x 32 grid whatever the size asked for: at size 48 the factor is
    // 1.5, so the 13-unit bow comes out 19.5 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(120, 90, 20), 1.5));
    p.setBrush(QColor(230, 180, 60));
    p.drawEllipse(QRectF(3, 3, 13, 13));
    QPainterPath blade;
    blade.moveTo(13, 13);
    blade.lineTo(28, 28);
    blade.lineTo(25, 30);
    blade.lineTo(23, 28);
    blade.lineTo(21, 30);
    blade.lineTo(19, 28);
    blade.lineTo(11, 15);
    blade.closeSubpath();
    p.drawPath(blade);
    // Painted last, over the bow, to look like the hole in it. It is white, not transparent, so it
    // stays white on any background.
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6, 6, 5, 5));
    return pixmap;
}

QPixmap AboutPicture() {
    QPixmap pixmap(132, 238);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 238);
    sky.setColorAt(0, QColor(22, 60, 110));
    sky.setColorAt(1, QColor(120, 170, 210));
    p.fillRect(pixmap.rect(), sky);
    // A door with its lock.
    p.setPen(QPen(QColor(60, 35, 15), 2));
    p.setBrush(QColor(150, 95, 50));
    // Centred: (132 - 72) / 2 = 30. The key above it likewise, (132 - 32) / 2 = 50.
    p.drawRect(QRectF(30, 60, 72, 150));
    p.setBrush(QColor(230, 190, 80));
    p.drawRoundedRect(QRectF(84, 125, 10, 26), 3, 3);
    p.drawPixmap(50, 16, KeyPicture(32));
    return pixmap;
}

} // namespace kestavel
