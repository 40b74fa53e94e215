#include "shell/MainFormUnit.h"

#include "TestSupport.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"
#include "shell/SysOptionUnit.h"

#include <QApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace kestavel;

namespace {

QStringList Texts(const QList<QAction*>& actions) {
    QStringList out;
    for (auto* a : actions) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

class MainFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "main_form_tests";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
    testsupport::TempDir dir;
    TOption option{dir.File("Option.ini")};
    TSysOption sys{dir.File("Option.ini")};
    TLogFile log{dir.File("t.LOG")};
};

} // namespace

TEST_F(MainFormTest, MenusToolBarAndCaption) {
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm form(ServiceContext{option, sys, log, nullptr, nullptr});
    EXPECT_EQ(form.windowTitle(), QString("SelvarOrin门锁接口"));
    EXPECT_EQ(form.size(), QSize(873, 500));
    const auto menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(Texts(menus), (QStringList{"文件(&F)", "工具(&T)", "帮助(&H)"}));
    EXPECT_EQ(Texts(menus[0]->menu()->actions()), QStringList{"退出(&X)"});
    EXPECT_EQ(Texts(menus[1]->menu()->actions()), (QStringList{"选项(&O)...", "测试(&T)", "-", "更改管理员密码(&C)"}));
    EXPECT_EQ(Texts(menus[2]->menu()->actions()), QStringList{"关于(&A)..."});
    EXPECT_EQ(Texts(form.ToolBar->actions()),
              (QStringList{"选项(&O)...", "更改管理员密码(&C)", "-", "关于(&A)...", "-", "退出(&X)"}));
    EXPECT_TRUE(form.StartError().isEmpty());
    EXPECT_TRUE(form.Listener().Active());
    EXPECT_EQ(form.InfoMemo->toPlainText(), QString("门锁接口监听服务器已经启动..."));
}

TEST_F(MainFormTest, APortInUseLeavesTheWindowUpWithoutListening) {
    sys.DoorlockPortNo = testsupport::FreePort();
    TMainForm first(ServiceContext{option, sys, log, nullptr, nullptr});
    TMainForm second(ServiceContext{option, sys, log, nullptr, nullptr});
    EXPECT_FALSE(second.StartError().isEmpty());
    EXPECT_FALSE(second.Listener().Active());
    EXPECT_EQ(second.InfoMemo->toPlainText(), QString("门锁接口监听服务器已经启动..."));
    EXPECT_TRUE(first.Listener().Active());
}
