#include "shell/MainFormUnit.h"

#include "ModalScript.h"
#include "TestSupport.h"
#include "dialogs/AboutFormUnit.h"
#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/CheckPasswordFormUnit.h"
#include "dialogs/DoorlockTestFormUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/CommandLineAdmin.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"
#include "shell/SysOptionUnit.h"

#include <QApplication>
#include <QMenuBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestavel;

namespace {

// Shows a separator as "-", so one comparison covers the entries, their order and their grouping.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList out;
    for (auto* a : actions) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

class MainFormTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, hence once for the suite
    // and ahead of any test.
    static void SetUpTestSuite() { testsupport::EnsureApplication(); }
    testsupport::TempDir dir;
    TOption option{dir.File("Option.ini")};
    // Reads the same Option.ini as option. Tests set the port on this object in memory and hand it
    // to the window.
    TSysOption sys{dir.File("Option.ini")};
    TLogFile log{dir.File("t.LOG")};
};

} // namespace

TEST_F(MainFormTest, MenusToolBarAndCaption) {
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm form(ServiceContext{option, sys, log, nullptr, nullptr});
    EXPECT_EQ(form.windowTitle(), QString("SelvarOrin门锁接口"));
    // The memo fills the window between the tool bar and the status bar: no grey bands.
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.InfoMemo->size(), QSize(857, 401));
    const QRect memo(form.InfoMemo->mapTo(&form, QPoint(0, 0)), form.InfoMemo->size());
    EXPECT_EQ(memo.left(), 0);
    EXPECT_EQ(memo.right(), form.width() - 1);
    EXPECT_EQ(memo.top(), form.ToolBar->geometry().bottom() + 1);
    EXPECT_EQ(memo.bottom() + 1, form.statusBar()->geometry().top());
    const auto menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(Texts(menus), (QStringList{"文件(&F)", "工具(&T)", "帮助(&H)"}));
    EXPECT_EQ(Texts(menus[0]->menu()->actions()), QStringList{"退出(&X)"});
    EXPECT_EQ(Texts(menus[1]->menu()->actions()), (QStringList{"选项(&O)...", "测试(&T)", "-", "更改管理员密码(&C)"}));
    EXPECT_EQ(Texts(menus[2]->menu()->actions()), QStringList{"关于(&A)..."});
    EXPECT_EQ(Texts(form.ToolBar->actions()),
              (QStringList{"选项(&O)...", "更改管理员密码(&C)", "-", "关于(&A)...", "-", "退出(&X)"}));
    EXPECT_TRUE(form.StartError().isEmpty());
    EXPECT_TRUE(form.Listening());
    EXPECT_EQ(form.InfoMemo->toPlainText(), QString("门锁接口监听服务器已经启动..."));
}

TEST_F(MainFormTest, APortInUseLeavesTheWindowUpWithoutListening) {
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm first(ServiceContext{option, sys, log, nullptr, nullptr});
    TMainForm second(ServiceContext{option, sys, log, nullptr, nullptr});
    const QString reason = QString("端口 %1 已被其他程序占用").arg(sys.DoorlockPortNo);
    EXPECT_EQ(second.StartError(), reason);
    EXPECT_FALSE(second.Listening());
    EXPECT_EQ(second.InfoMemo->toPlainText(), "门锁接口监听服务器未能启动：" + reason);
    EXPECT_EQ(second.StatusLabel->text(), "未在监听：" + reason);
    EXPECT_TRUE(first.Listening());
    EXPECT_EQ(first.StatusLabel->text(), QString("监听端口: %1").arg(sys.DoorlockPortNo));
}

namespace {

// Overrides only the options call to count it; card operations fall to the base class, whose
// ReadCard reports a failure.
class CountingDoorlock : public TBaseDoorlock {
public:
    int optionsShown = 0;
    void ShowOptions() override { ++optionsShown; }
};

// Starts each test with the password "admin" and a doorlock that counts. The steps below are
// callbacks the script runs on a dialog once it is open.
class GuardedActionsTest : public MainFormTest {
protected:
    void SetUp() override {
        testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\nPassword=admin\n");
        sys.Load();
        // Set after Load, so that loading cannot replace the free port.
        sys.DoorlockPortNo = testsupport::FreePort();
    }
    static std::function<void(TCheckPasswordForm*)> Answer(const QString& text) {
        // Captures the text by value, because the step runs long after the call that made it has
        // returned.
        return [text](TCheckPasswordForm* form) {
            form->edtPswd->setText(text);
            form->btnOK->click();
        };
    }
    static void Cancel(TCheckPasswordForm* form) { form->btnCancel->click(); }
    CountingDoorlock doorlock;
};

} // namespace

TEST_F(GuardedActionsTest, ClosingAsksForThePasswordAndCancelKeepsServing) {
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    form.show();
    {
        testsupport::ModalScript script;
        script.Then<TCheckPasswordForm>(Answer("wrong")).ThenMessage().Then<TCheckPasswordForm>(Cancel);
        form.ExitAction->trigger();
        EXPECT_TRUE(script.Finished()) << script.Report();
    }
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Listening());
    EXPECT_NE(testsupport::ReadFile(log.FileName()).find("A wrong administrator password was entered at the window"),
              std::string::npos)
        << testsupport::ReadFile(log.FileName());
    EXPECT_NE(testsupport::Exchange(sys.DoorlockPortNo, std::string("<DoorRequest type=\"ReadCard\"/>") + '\0')
                  .find("读卡失败"),
              std::string::npos)
        << "requests are still answered";
    {
        testsupport::ModalScript script;
        script.Then<TCheckPasswordForm>(Answer(" admin "));
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(script.Finished()) << script.Report();
    }
    EXPECT_FALSE(form.isVisible());
}

TEST_F(GuardedActionsTest, ASignalClosesWithoutAPrompt) {
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    form.show();
    testsupport::ModalScript script; // no steps: any prompt would be unexpected
    form.GoDownBySignal();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(script.Finished()) << script.Report();
    // Going down by signal ends event loops, so their state is reset before a later dialog needs a
    // loop.
    testsupport::ResetEventLoops();
}

TEST_F(GuardedActionsTest, ASignalWhileADialogIsOpenEndsItsLoopToo) {
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    form.show();
    {
        // The close prompt is up when the signal comes.
        testsupport::ModalScript script;
        // Runs inside the prompt's own loop, while form.close() below is still waiting. If that
        // loop went on, close() would not return and the test would hang.
        script.Then<TCheckPasswordForm>([&](TCheckPasswordForm*) { form.GoDownBySignal(); });
        form.close();
        EXPECT_TRUE(script.Finished()) << script.Report();
        EXPECT_FALSE(form.isVisible());
        testsupport::ResetEventLoops();
    }
    {
        // An ownerless dialog (the test dialog) is up when the signal comes.
        SetInterfaceKind(1);
        // The window was hidden by the signal in the first half and is shown again for the second.
        form.show();
        testsupport::ModalScript script;
        script.Then<TDoorlockTestForm>([&](TDoorlockTestForm*) { form.GoDownBySignal(); });
        form.TestAction->trigger(); // returns only once the dialog's loop has ended
        EXPECT_TRUE(script.Finished()) << script.Report();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        testsupport::ResetEventLoops();
    }
}

TEST_F(GuardedActionsTest, OptionsAndPasswordChangeOnlyAfterTheRightPassword) {
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    testsupport::ModalScript script;
    // Two prompts for each action: the first is cancelled, the second answered. A right password
    // is not remembered, so the password change asks again although the options were just
    // unlocked. The change dialog may come only after the fourth prompt.
    script.Then<TCheckPasswordForm>(Cancel)
        .Then<TCheckPasswordForm>(Answer("admin"))
        .Then<TCheckPasswordForm>(Cancel)
        .Then<TCheckPasswordForm>(Answer("admin"))
        .Then<TChangePasswordForm>([](TChangePasswordForm* change) { change->btnCancel->click(); });
    form.OptionAction->trigger();
    // Cancelling must end the action before the doorlock is reached.
    EXPECT_EQ(doorlock.optionsShown, 0);
    form.OptionAction->trigger();
    EXPECT_EQ(doorlock.optionsShown, 1);
    form.ChangePasswordAction->trigger();
    form.ChangePasswordAction->trigger();
    EXPECT_TRUE(script.Finished()) << script.Report();
}

TEST_F(GuardedActionsTest, AboutAndTestAskForNoPassword) {
    SetInterfaceKind(1);
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    testsupport::ModalScript script;
    // No password step is in the script, so a prompt from either action would make it fail.
    script.Then<TAboutForm>([](TAboutForm* about) { about->btnOK->click(); })
        .Then<TDoorlockTestForm>([](TDoorlockTestForm* test) { test->close(); });
    form.AboutAction->trigger();
    form.TestAction->trigger();
    EXPECT_TRUE(script.Finished()) << script.Report();
}

namespace {
// Issues succeed here, while erasing keeps the base class's behaviour and fails. One doorlock thus
// gives the status bar both outcomes.
class IssuingDoorlock : public TBaseDoorlock {
public:
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                   common::DateTime, common::DateTime, common::DateTime, common::DateTime, bool,
                   std::int64_t& CardNo) override {
        CardNo = 7;
        return true;
    }
};
} // namespace

TEST_F(MainFormTest, TheStatusBarShowsThePortAndTheLastOperation) {
    sys.DoorlockPortNo = testsupport::FreePort();
    IssuingDoorlock doorlock;
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    const QString port = QString("监听端口: %1").arg(sys.DoorlockPortNo);
    EXPECT_EQ(form.StatusLabel->text(), port);

    // Children are read by position and not by name: the fifth is the room, then follow the guest,
    // date and time of arrival, date and time of departure, and the copy flag.
    const std::string request =
        "<r type=\"IssueCard\"><a/><b/><c>01</c><d>01</d><e>0102</e><f>x</f><g>2026-01-05</g><h>14:00</h>"
        "<i>2040-01-07</i><j>12:00</j><k>0</k></r>";
    ASSERT_NE(testsupport::Exchange(static_cast<std::uint16_t>(sys.DoorlockPortNo), request + '\0').find("200"),
              std::string::npos);
    // The answer can reach the client before the label changes, so events are processed for up to
    // five seconds until it does.
    QTRY_VERIFY_WITH_TIMEOUT(form.StatusLabel->text() != port, 5000);
    const QString text = form.StatusLabel->text();
    // Only the "20" that opens the year is compared, since this test runs on the real clock.
    EXPECT_TRUE(text.startsWith(port + "    最近操作: 20")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" 发卡 房间 0102 成功")) << text.toStdString();

    ASSERT_NE(testsupport::Exchange(static_cast<std::uint16_t>(sys.DoorlockPortNo),
                                    std::string("<r type=\"EraseCard\"/>") + '\0')
                  .find("500"),
              std::string::npos);
    // An erase names no room, so the result follows the operation directly.
    QTRY_VERIFY_WITH_TIMEOUT(form.StatusLabel->text().endsWith(" 注销卡 失败"), 5000);
}

namespace {

// Fills both fields and presses OK; whether the two texts agree is for the dialog to decide.
void TypeNewPassword(TChangePasswordForm* form, const QString& first, const QString& second) {
    form->edtPswd->setText(first);
    form->edtConfirmPswd->setText(second);
    form->btnOK->click();
}

} // namespace

// A first start (an installer's Option.ini holds no Password) leads to a
// password: asked for twice, saved, logged, and asked for from then on.
TEST_F(MainFormTest, WithoutAPasswordTheFirstAdministrationSetsOne) {
    testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\nDoorlockPortNo=9001\n");
    sys.Load();
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm form(ServiceContext{option, sys, log, nullptr, nullptr});
    form.show();
    QString caption;
    {
        testsupport::ModalScript script;
        script
            .Then<TChangePasswordForm>([&](TChangePasswordForm* change) {
                caption = change->windowTitle();
                TypeNewPassword(change, "desk-one", "desk-two");
            })
            .ThenMessage()
            .Then<TChangePasswordForm>([](TChangePasswordForm* change) { TypeNewPassword(change, "desk-one", "desk-one"); })
            .ThenMessage();
        form.ChangePasswordAction->trigger();
        EXPECT_TRUE(script.Finished()) << script.Report();
        EXPECT_EQ(script.Messages(),
                  (std::vector<testsupport::SeenMessage>{
                      {"提示", "您两次输入的密码不一致，请重新输入！", QMessageBox::Critical},
                      {"提示", "管理员密码设置成功！", QMessageBox::Information}}));
    }
    EXPECT_EQ(caption, "设置管理员密码");
    EXPECT_NE(testsupport::ReadFile(dir.File("Option.ini")).find("Password="), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(dir.File("t.LOG")).find("The administrator password was set"), std::string::npos);
    {
        testsupport::ModalScript script;
        script.Then<TCheckPasswordForm>([](TCheckPasswordForm* check) {
            check->edtPswd->setText("desk-one");
            check->btnOK->click();
        });
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(script.Finished()) << script.Report();
    }
}

// Cancelling the first password keeps the window, and the next close asks again.
TEST_F(MainFormTest, CancellingTheFirstPasswordKeepsTheWindowOpen) {
    testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\n");
    sys.Load();
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm form(ServiceContext{option, sys, log, nullptr, nullptr});
    form.show();
    testsupport::ModalScript script;
    script.Then<TChangePasswordForm>([](TChangePasswordForm* change) { change->btnCancel->click(); });
    // close() returns false when the dialog is cancelled, which means the close event was refused.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(form.isVisible());
    // A cancelled dialog must leave no password behind, or the next close would ask for one nobody
    // chose.
    EXPECT_FALSE(sys.HasPassword());
}

// `kestavel --set-password` beside a running program: its next prompt
// checks against the new password, not the one it started with.
TEST_F(GuardedActionsTest, APasswordSetFromTheCommandLineIsInForceAtOnce) {
    TMainForm form(ServiceContext{option, sys, log, nullptr, &doorlock});
    form.show();
    // A second object on the same file plays the other process. The window's own sys still holds
    // the "admin" it loaded, so the window has to look at the file again before it checks an
    // entry.
    TSysOption commandLine(dir.File("Option.ini"));
    commandLine.Load();
    SetAdministratorPassword(commandLine, "night shift");
    testsupport::ModalScript script;
    // The old password is now refused with a message, and the new one closes the window.
    script.Then<TCheckPasswordForm>(Answer("admin")).ThenMessage().Then<TCheckPasswordForm>(Answer("night shift"));
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(script.Finished()) << script.Report();
}
