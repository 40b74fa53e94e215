// kestavel-screenshots: renders the main window and every dialog to PNG
// files, with the caption drawn above each, so they can be looked at
// without a desktop (run with QT_QPA_PLATFORM=offscreen).
#include "dialogs/AboutFormUnit.h"
#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/CheckPasswordFormUnit.h"
#include "dialogs/DoorlockTestFormUnit.h"
#include "dialogs/OptionFormUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/MainFormUnit.h"
#include "shell/OptionUnit.h"
#include "shell/SysOptionUnit.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

using namespace kestavel;

namespace {

// The window's client area under a plain title bar carrying its caption.
QImage Framed(QWidget& window) {
    // A widget must be shown and its pending events handled before the grab, so that its layout
    // has settled and the picture has its final size.
    window.show();
    QApplication::processEvents();
    const QPixmap client = window.grab();
    const int bar = 26;
    // Leaves one pixel of the fill colour at the left, right and bottom as a border: a client area
    // of 400 x 300 gives an image of 402 x 327, with the client drawn at (1, 26).
    QImage image(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(90, 110, 140));
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont font = QApplication::font();
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(8, 0, image.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    p.drawPixmap(1, bar, client);
    return image;
}

// Prints the path of each file written to standard output, errors to standard error. A failure is
// only returned, so the caller can go on with the other windows.
bool Save(QWidget& window, const QString& folder, const QString& name) {
    const QString path = folder + "/" + name + ".png";
    if (!Framed(window).save(path)) {
        std::fprintf(stderr, "kestavel-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The box has no parent, so the caller owns it and must delete it.
QMessageBox* Box(QMessageBox::Icon icon, const QString& text) {
    return new QMessageBox(icon, "提示", text, QMessageBox::Ok);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The first entry is the program's name. A leading dash is refused so that an option such as
    // --help prints the usage instead of creating a folder of that name.
    if (args.size() != 2 || args[1].startsWith('-')) {
        std::fprintf(stderr, "usage: kestavel-screenshots OUTDIR   (renders every window to OUTDIR/*.png)\n");
        return 64;
    }
    const QString folder = args[1];
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "kestavel-screenshots: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    // Without such a font the Chinese texts would come out as empty boxes in pictures that
    // otherwise look complete, so nothing is rendered at all. The font database needs the
    // QApplication made above.
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) {
        std::fprintf(stderr, "kestavel-screenshots: no font for Chinese text is installed (scripts/install-deps "
                             "installs one)\n");
        return 2;
    }

    // A throw-away installation: nothing here touches a real one.
    QTemporaryDir work;
    // The temporary folder is declared before the objects given paths in it, so it is removed only
    // after they are destroyed.
    const std::string home = work.path().toStdString() + "/";
    TOption option(home + "Option.ini");
    TSysOption sys(home + "Option.ini");
    TLogFile log(home + "screenshots.LOG");
    TBaseDoorlock doorlock;
    sys.DoorlockPortNo = 0; // any free port
    const ServiceContext context{option, sys, log, nullptr, &doorlock};
    SetInterfaceKind(1);

    // Collects the results with &=, which, unlike &&, still calls Save after an earlier failure;
    // one failed picture makes the exit status 1.
    bool ok = true;
    {
        // The two password dialogs are given the main window, so they must be destroyed before it.
        // Being declared after it in the same block ensures that; keep this order.
        TMainForm main(context);
        ok &= Save(main, folder, "main-window");
        TCheckPasswordForm check(sys, &main);
        check.edtPswd->setText("admin");
        ok &= Save(check, folder, "check-password");
        TChangePasswordForm change(sys, &main);
        change.edtPswd->setText("secret");
        ok &= Save(change, folder, "change-password");
    }
    TOptionForm options(option);
    ok &= Save(options, folder, "options");
    TDoorlockTestForm test(context);
    ok &= Save(test, folder, "encoder-test");
    TAboutForm about;
    ok &= Save(about, folder, "about");
    const struct {
        const char* name;
        QMessageBox::Icon icon;
        const char* text;
    } boxes[] = {
        {"message-wrong-password", QMessageBox::Critical, "密码错误 ！"},
        {"message-passwords-differ", QMessageBox::Critical, "您两次输入的密码不一致，请重新输入！"},
        {"message-password-changed", QMessageBox::Information, "管理员密码更改成功！"},
        {"message-restart", QMessageBox::Information, "请重新启动程序,以启用设置的参数！"},
    };
    // Each box is freed before the next is made. The name becomes the file's name, so it must
    // differ from the others or a picture is overwritten.
    for (const auto& b : boxes) {
        std::unique_ptr<QMessageBox> box(Box(b.icon, b.text));
        ok &= Save(*box, folder, b.name);
    }
    return ok ? 0 : 1;
}
