// The main window: menus, tool bar, the information memo, and the front
// doors (the XML listener, the FIAS link), which serve exactly as long as the
// window is open.
#pragma once

#include <functional>

#include "door/DoorServices.h"
#include "door/FrontDoors.h"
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

    // Whether the first door (the XML listener) listens.
    bool Listening() const;
    // Why the first door could not open, in Chinese for the window; empty when listening.
    QString StartError() const;
    // The same as the system reported it, for the log.
    std::string StartErrorDetail() const;

public slots:
    // The system stops the service: close without the password prompt, and
    // end the event loops of any dialog that is open.
    void GoDownBySignal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    // Where connection threads leave the last operation for the status bar.
    OperationSink LastOperationSink();
    // Closes the doors and waits for the request under way to be answered.
    void StopListener();
    bool FormCloseQuery();
    // CheckAdminPassword with the password taken from Option.ini again (one
    // set with --set-password counts at once), logging a first password.
    bool AdminConfirmed();
    // The same with the password as last read.
    bool AdminConfirmedAsRead();
    // The password from Option.ini again; a plain one over the stored one is logged and passed over.
    void ReloadPassword();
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
    std::unique_ptr<FrontDoors> doors_;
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
