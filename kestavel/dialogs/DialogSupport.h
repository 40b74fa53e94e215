// What the administration dialogs share: fixed layouts in pixels, texts in
// the system code page, message boxes, and the pictures they show.
#pragma once

#include <QFont>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <exception>
#include <initializer_list>
#include <string>

class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kestavel {

// Settings and the lock driver keep texts in the system code page.
std::string ToSystemText(const QString& text);
QString FromSystemText(const std::string& text);

// Leading and trailing characters with codes up to 32 removed.
QString TrimControls(const QString& text);

// A fixed-size dialog of the given client area, with only a close box.
void MakeFixedDialog(QDialog& dialog, int width, int height, const QString& caption);
// The font the pixel layouts are made for.
QFont LayoutFont();
void Place(QWidget* widget, int left, int top, int width, int height);
// The dialog's default button "确定" and its cancel button "取消" (which
// rejects), 73 x 23 with the standard OK and Cancel pictures.
QPushButton* OkButton(QDialog* dialog, const char* name, int left, int top);
QPushButton* CancelButton(QDialog* dialog, const char* name, int left, int top);
// An edit that shows every character as '*'.
QLineEdit* PasswordEdit(QWidget* parent, const char* name, int left, int top, int width, int height);
// Tab visits the widgets in this order.
void SetTabOrder(std::initializer_list<QWidget*> widgets);

// A modal message box with one OK button.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon);
// A modal question with the buttons "是" and "否"; "否" is the default (Enter)
// and the answer of Esc, so only a deliberate "是" says yes.
bool AskYesNo(QWidget* parent, const QString& text, const QString& caption);
// An error that ends an event handler, shown as the platform shows errors.
void ShowError(QWidget* parent, const std::exception& error);

// The key picture of the password dialogs and the about box's picture.
QPixmap KeyPicture(int size);
QPixmap AboutPicture();

} // namespace kestavel
