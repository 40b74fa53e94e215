#include "shell/MainFormUnit.h"

#include "common/CodePage.h"
#include "dialogs/AboutFormUnit.h"
#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/CheckPasswordFormUnit.h"
#include "dialogs/DialogSupport.h"
#include "dialogs/DoorlockTestFormUnit.h"
#include "door/XmlFrontDoor.h"
#include "driver/BaseDoorlockUnit.h"
#include "fias/FiasFrontDoor.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"
#include "shell/TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSessionManager>
#ifdef _WIN32
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#include <unistd.h>
#endif
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <utility>

namespace kestavel {

namespace {
// Stays 0 until RunDoorlockInterface sets 1, the one value at which TestActionExecute opens its
// dialog.
int g_interfaceKind = 0;

// A key: the password, not a tick that reads as a checked option.
QIcon KeyIcon() {
    QPixmap pixmap(16, 16);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(150, 110, 20), 1.6));
    painter.setBrush(QColor(230, 185, 60));
    // The ring of the key ends at x = 8 and the shaft starts at 7.5, so the two join; two teeth of
    // different length hang from the shaft.
    painter.drawEllipse(QRectF(1.5, 4.5, 6.5, 6.5));
    painter.drawRect(QRectF(7.5, 7, 7, 1.6));
    painter.drawRect(QRectF(11.5, 8.5, 1.4, 3));
    painter.drawRect(QRectF(13.5, 8.5, 1.4, 2.2));
    return QIcon(pixmap);
}

} // namespace

int InterfaceKind() { return g_interfaceKind; }
void SetInterfaceKind(int kind) { g_interfaceKind = kind; }

// Actions and widgets have the window, or a widget inside it, as parent: Qt deletes them with it,
// and the destructor frees none itself.
TMainForm::TMainForm(ServiceContext context, QWidget* parent) : QMainWindow(parent), context_(context) {
    setObjectName("MainForm");
    setFont(LayoutFont());
    auto* style = QApplication::style();

    ExitAction = new QAction(style->standardIcon(QStyle::SP_DialogCloseButton), "退出(&X)", this);
    OptionAction = new QAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "选项(&O)...", this);
    ChangePasswordAction = new QAction(KeyIcon(), "更改管理员密码(&C)", this);
    AboutAction = new QAction(style->standardIcon(QStyle::SP_MessageBoxInformation), "关于(&A)...", this);
    TestAction = new QAction("测试(&T)", this);
    ExitAction->setObjectName("ExitAction");
    OptionAction->setObjectName("OptionAction");
    ChangePasswordAction->setObjectName("ChangePasswordAction");
    AboutAction->setObjectName("AboutAction");
    TestAction->setObjectName("TestAction");
    // Each action goes through RunAction, so a std::exception from a handler does not pass into
    // Qt's event loop, which cannot carry it.
    connect(ExitAction, &QAction::triggered, this, [this] { RunAction(&TMainForm::ExitActionExecute); });
    connect(OptionAction, &QAction::triggered, this, [this] { RunAction(&TMainForm::OptionActionExecute); });
    connect(ChangePasswordAction, &QAction::triggered, this, [this] { RunAction(&TMainForm::ChangePasswordActionExecute); });
    connect(AboutAction, &QAction::triggered, this, [this] { RunAction(&TMainForm::AboutActionExecute); });
    connect(TestAction, &QAction::triggered, this, [this] { RunAction(&TMainForm::TestActionExecute); });

    QMenu* file = menuBar()->addMenu("文件(&F)");
    file->addAction(ExitAction);
    QMenu* tools = menuBar()->addMenu("工具(&T)");
    tools->addAction(OptionAction);
    tools->addAction(TestAction);
    tools->addSeparator();
    tools->addAction(ChangePasswordAction);
    QMenu* help = menuBar()->addMenu("帮助(&H)");
    help->addAction(AboutAction);

    ToolBar = addToolBar("ToolBar");
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setFixedHeight(25);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->addAction(OptionAction);
    ToolBar->addAction(ChangePasswordAction);
    ToolBar->addSeparator();
    ToolBar->addAction(AboutAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ExitAction);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    InfoMemo = new QPlainTextEdit(central);
    InfoMemo->setObjectName("InfoMemo");
    InfoMemo->setFixedSize(857, 401);
    InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(InfoMemo, 0, Qt::AlignLeft | Qt::AlignTop);
    setCentralWidget(central);
    statusBar()->setObjectName("StatusBar");
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    statusBar()->addWidget(StatusLabel, 1);
    // A report may come from another thread, where widgets must not be touched. The sink therefore
    // only marks the board, and this timer, on the window's thread, shows the change about 200 ms
    // later at most while the loop is free.
    auto* statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, [this] {
        bool changed;
        {
            // Flag read and cleared under one lock: a report that comes later sets it again and is
            // shown at the next tick. The lock must be let go before ShowStatus, which takes the
            // same mutex.
            std::lock_guard<std::mutex> lock(lastOperation_->mutex);
            changed = std::exchange(lastOperation_->changed, false);
        }
        if (changed) ShowStatus();
    });
    statusTimer->start(200);

    // The window is as large as its parts, so the memo (857 x 401) fills it
    // edge to edge: the original's 873 x 500 is that size with its frame.
    setFixedSize(InfoMemo->width(), menuBar()->sizeHint().height() + ToolBar->height() + InfoMemo->height() +
                                        statusBar()->sizeHint().height());

    if (auto* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Comes last because it writes to InfoMemo and StatusLabel, which must exist by then.
    FormCreate();
}

// The child widgets are still alive in this body, as the QWidget base deletes them afterwards, so
// StopListener can still write to InfoMemo.
TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::FormCreate() {
    QApplication::setApplicationName("SelvarOrin门锁接口");
    setWindowTitle("SelvarOrin门锁接口");
    // Every door the installation has; a new one is named here and nowhere else in the window.
    doors_ = std::make_unique<FrontDoors>(context_, LastOperationSink(),
                                          std::vector<FrontDoorMaker>{MakeXmlDoor, fias::MakeFiasDoor});
    // Each door opens whether the ones before it could or not.
    for (const std::string& line : doors_->Open()) InfoMemo->appendPlainText(QString::fromUtf8(line));
    ShowStatus();
}

bool TMainForm::Listening() const { return doors_ && doors_->First() && doors_->First()->Listening(); }

std::string TMainForm::StartErrorDetail() const {
    return doors_ && doors_->First() ? doors_->First()->OpenErrorDetail() : std::string();
}

QString TMainForm::StartError() const {
    return doors_ && doors_->First() ? QString::fromUtf8(doors_->First()->OpenError()) : QString();
}

void TMainForm::FormDestroy() { StopListener(); }

// The sink captures the board pointer and not the window. Each report replaces the one before, so
// of several between two ticks only the newest is shown.
OperationSink TMainForm::LastOperationSink() {
    return [board = lastOperation_](const OperationReport& report) {
        std::lock_guard<std::mutex> lock(board->mutex);
        board->report = report;
        board->changed = true;
    };
}

void TMainForm::ShowStatus() {
    QString text = doors_ ? QString::fromUtf8(doors_->Status()) : QString("未在监听");
    std::optional<OperationReport> report;
    {
        std::lock_guard<std::mutex> lock(lastOperation_->mutex);
        report = lastOperation_->report;
    }
    if (report) {
        const QString kind = report->type == "IssueCard"  ? "发卡"
                             : report->type == "ReadCard" ? "读卡"
                             : report->type == "CheckOut" ? "退房"
                                                          : "注销卡";
        text += "    最近操作: " + FromSystemText(common::FormatIsoSeconds(report->when)) + " " + kind;
        if (!report->room.empty()) text += " 房间 " + FromSystemText(report->room);
        text += report->ok ? " 成功" : " 失败";
    }
    StatusLabel->setText(text);
}

void TMainForm::StopListener() {
    if (!doors_) return;
    std::vector<std::string> lines;
    const bool inTime = doors_->Close(lines);
    doors_.reset();
    if (!inTime) {
        std::fputs("Terminate Thread Timeout\n", stderr);
        if (!goingDownBySignal_) QMessageBox::critical(this, QApplication::applicationName(), "Terminate Thread Timeout");
        return;
    }
    for (const std::string& line : lines) InfoMemo->appendPlainText(QString::fromUtf8(line));
}

bool TMainForm::FormCloseQuery() { return AdminConfirmed(); }

bool TMainForm::AdminConfirmed() {
    ReloadPassword();
    return AdminConfirmedAsRead();
}

void TMainForm::ReloadPassword() {
    if (!context_.sysOption.ReloadPassword())
        context_.log.WriteLog("Option.ini's Password was written in the clear over the stored one: it is not taken, "
                              "the stored password stays in force (--set-password sets a new one)");
}

bool TMainForm::AdminConfirmedAsRead() {
    // Noted before the prompt, which can itself set a first password; only the comparison
    // afterwards tells that case from an ordinary confirmation.
    const bool hadPassword = context_.sysOption.HasPassword();
    const bool confirmed = CheckAdminPassword(context_.sysOption, this, [this] {
        context_.log.WriteLog("A wrong administrator password was entered at the window");
    });
    if (confirmed && !hadPassword && context_.sysOption.HasPassword())
        context_.log.WriteLog("The administrator password was set (Option.ini held none)");
    return confirmed;
}

// Every close of the window passes here, so the password is asked for in this one place. The first
// look at the flag skips the prompt altogether when a signal has already come.
void TMainForm::closeEvent(QCloseEvent* event) {
    // A signal may arrive while the prompt is up: it wins over the prompt's answer.
    const bool mayClose = goingDownBySignal_ || FormCloseQuery() || goingDownBySignal_;
    if (mayClose) event->accept();
    else event->ignore();
}

void TMainForm::GoDownBySignal() {
    // Must be set before the calls below: StopListener then shows no message box, and closeEvent
    // accepts without a password.
    goingDownBySignal_ = true;
    // Now, not when the window goes: at the end of a Windows session the
    // process may be ended as soon as this returns, and the request under
    // way must have its answer by then.
    StopListener();
    close();
    // Ends every event loop, also those of dialogs that are open (a password
    // prompt, the options or the test dialog), so nothing keeps the process up.
    QCoreApplication::exit(0);
}

// The password is asked for in closeEvent, not here.
void TMainForm::ExitActionExecute() { close(); }

// A context without a doorlock is allowed: nothing opens then, even after the right password.
void TMainForm::OptionActionExecute() {
    if (AdminConfirmed() && context_.doorlock) context_.doorlock->ShowOptions();
}

void TMainForm::ChangePasswordActionExecute() {
    ReloadPassword();
    // Without a password the prompt itself asks for a new one: once is enough.
    if (!context_.sysOption.HasPassword()) {
        AdminConfirmedAsRead();
        return;
    }
    if (!AdminConfirmedAsRead()) return;
    const std::string before = context_.sysOption.Password;
    ChangeAdminPassword(context_.sysOption, this);
    if (context_.sysOption.Password != before)
        context_.log.WriteLog(context_.sysOption.PasswordMatches("")
                                  ? "The administrator password was changed: it is now empty, none is asked for"
                                  : "The administrator password was changed");
}

void TMainForm::AboutActionExecute() { ShowAboutForm(); }

void TMainForm::TestActionExecute() {
    if (InterfaceKind() == 1 && context_.doorlock) ShowDoorlockTestForm(context_);
}

void TMainForm::RunAction(void (TMainForm::*handler)()) {
    // An error in an action is shown; the window stays open.
    try {
        (this->*handler)();
    } catch (const std::exception& e) {
        ShowError(this, e);
    }
}

// Needs a QApplication already made by the caller. Returns the event loop's exit code, 0 after a
// signal, or 1 when the listener could not start and the platform shows no windows. endOfSession
// is called only at the end of the user's session.
int RunDoorlockInterface(ServiceContext context, std::function<void()> endOfSession) {
    SetInterfaceKind(1);
    auto form = std::make_unique<TMainForm>(context);
    form->setAttribute(Qt::WA_QuitOnClose, true);
    // A request to stop reaches the window through a handle waited on by
    // this thread, so it can never touch a window that is already gone.
    const TerminationHandle stop = WatchTerminationSignals();
    if (stop != kNoTerminationHandle) {
#ifdef _WIN32
        // The window is the notifier's parent and the connection's context, so both end with it
        // and the raw pointer in the lambda stays valid for as long as it can be used.
        auto* notifier = new QWinEventNotifier(stop, form.get());
        QObject::connect(notifier, &QWinEventNotifier::activated, form.get(),
                         [window = form.get()] { window->GoDownBySignal(); });
#else
        auto* notifier = new QSocketNotifier(stop, QSocketNotifier::Read, form.get());
        QObject::connect(notifier, &QSocketNotifier::activated, form.get(), [stop, window = form.get()] {
            char byte;
            // Reading takes the byte out of the descriptor; left there, it would make the notifier
            // fire again and again. A read that yields nothing is ignored.
            if (::read(stop, &byte, 1) == 1) window->GoDownBySignal();
        });
#endif
    }
    // The end of the user's session stops the service as a signal does: no
    // password asked, the request under way answered. Windows asks first
    // (commitDataRequest) and may end the process at any moment once the
    // question is answered, even before the main loop has returned: so the
    // service goes down completely before answering.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, form.get(),
                     [window = form.get(), endOfSession](QSessionManager&) {
                         window->GoDownBySignal();
                         // May be empty, and calling an empty std::function throws.
                         if (endOfSession) endOfSession();
                     });
    form->show();
    if (!form->StartError().isEmpty()) {
        // The window's wording in the system's encoding, with the exception's own text in
        // brackets, for standard error and the log.
        const std::string error = ToSystemText("门锁接口未在监听：" + form->StartError()) + " (" +
                                  form->StartErrorDetail() + ")";
        std::fprintf(stderr, "%s\n", error.c_str());
        context.log.WriteLog("The listener could not start: " + error);
        // Without a display nobody sees a message box: end, so that systemd
        // or the script that started the service sees the failure.
        const QString platform = QGuiApplication::platformName();
        if (platform == "offscreen" || platform == "minimal") {
            // The FIAS link may be running although the listener is not; destroying the window
            // stops it before the return.
            form.reset();
            return 1;
        }
        auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(),
                                    "门锁接口未在监听：" + form->StartError(), QMessageBox::Ok, form.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open returns at once, where exec would wait here for the answer: the main loop below
        // starts with the box still up. It is therefore on the heap and deletes itself when
        // closed.
        box->open();
    }
    const int rc = QApplication::exec();
    // Destroyed before the return, so link and listener are told to stop while the services the
    // context refers to still belong to a waiting caller.
    form.reset();
    return rc;
}

} // namespace kestavel
