// The main window: menus, tool bar, the information memo, and the TCP
// listener, which runs exactly as long as the window is open.
#pragma once

#include <functional>

#include "door/DoorlockMessageHandlerUnit.h"
#include "fias/FiasLink.h"
#include "shell/RequestListener.h"
#include "shell/ServiceContext.h"

#include <QMainWindow>
#include <memory>
#include <mutex>
#include <optional>

class QAction;
class QLabel;
class QPlainTextEdit;
class QToolBar;

namespace kestavel {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(ServiceContext context, QWidget* parent = nullptr);
    ~TMainForm() override;

    QAction* ExitAction = nullptr;
    QAction* OptionAction = nullptr;
    QAction* ChangePasswordAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* TestAction = nullptr;
    QToolBar* ToolBar = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    // The listening port and the last operation (time, type, room, outcome).
    QLabel* StatusLabel = nullptr;

    RequestListener& Listener() { return *listener_; }
    // Why StartListener failed, in Chinese for the window; empty when listening.
    const QString& StartError() const { return startError_; }
    // The same as the system reported it, for the log.
    const std::string& StartErrorDetail() const { return startErrorDetail_; }

public slots:
    // The system stops the service: close without the password prompt, and
    // end the event loops of any dialog that is open.
    void GoDownBySignal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void StartListener();
    // The FIAS link beside the listener, when Option.ini's [Fias] asks for one.
    void StartFiasLink();
    // Where connection threads leave the last operation for the status bar.
    OperationSink LastOperationSink();
    // Stops listening and waits for the request under way to be answered.
    void StopListener();
    bool FormCloseQuery();
    // CheckAdminPassword with the password taken from Option.ini again (one
    // set with --set-password counts at once), logging a first password.
    bool AdminConfirmed();
    // The same with the password as last read.
    bool AdminConfirmedAsRead();
    void ExitActionExecute();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void TestActionExecute();
    void RunAction(void (TMainForm::*handler)());
    void ShowStatus();

    // Filled on connection threads, shown on the window's thread.
    struct LastOperation {
        std::mutex mutex;
        std::optional<OperationReport> report;
        bool changed = false;
    };
    std::shared_ptr<LastOperation> lastOperation_ = std::make_shared<LastOperation>();

    ServiceContext context_;
    std::unique_ptr<RequestListener> listener_;
    std::unique_ptr<fias::Link> fias_;
    QString startError_;
    std::string startErrorDetail_;
    bool goingDownBySignal_ = false;
};

// The interface kind of the process: 1 door lock (the only kind Kestavel runs as).
int InterfaceKind();
// Set once by the start routine, before the main window exists.
void SetInterfaceKind(int kind);

// Fixes the interface kind to 1, creates the main window, shows it and runs
// the main loop until the window has closed; frees the window.
// `endOfSession`: run when the user's session is about to end, after the
// request under way is answered and before Windows is told it may end the
// process; the caller's own going down, which must also do no harm when it
// runs again afterwards.
int RunDoorlockInterface(ServiceContext context, std::function<void()> endOfSession = {});

} // namespace kestavel
