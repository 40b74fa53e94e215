/*
 * Checks the fixed layout of the dialogs without a user: the order in which Tab visits the named
 * controls of four forms, and the texts, size and focus of the about box. The tab test builds its
 * forms and reads their focus chains without showing them, while the about box is really opened,
 * and a script queued beforehand reads and closes it.
 */
#include "ModalScript.h"
#include "TestSupport.h"
#include "dialogs/AboutFormUnit.h"
#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/CheckPasswordFormUnit.h"
#include "dialogs/DoorlockTestFormUnit.h"
#include "dialogs/OptionFormUnit.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"
#include "shell/SysOptionUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace kestavel;

namespace {

// The object names in the order Tab visits them, from `first` round to it.
QStringList TabOrder(QWidget* first) {
    // The focus chain is a ring, so the walk ends when it comes back to first; testing at the top
    // of the loop would stop it before the first step.
    QStringList names;
    QWidget* w = first;
    do {
        // Named controls only: an editable combo box has an edit of its own inside.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty()) names << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    return names;
}

class DialogLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApplication(); }
    // Members are built in the order declared, so dir must come before the objects given a path in
    // it.
    testsupport::TempDir dir;
    TOption option{dir.File("Option.ini")};
    TSysOption sys{dir.File("Option.ini")};
    TLogFile log{dir.File("t.LOG")};
    TBaseDoorlock doorlock;
};

} // namespace

TEST_F(DialogLayoutTest, TabOrders) {
    TCheckPasswordForm check(sys, nullptr);
    EXPECT_EQ(TabOrder(check.edtPswd), (QStringList{"edtPswd", "btnOK", "btnCancel"}));
    TChangePasswordForm change(sys, nullptr);
    EXPECT_EQ(TabOrder(change.edtPswd), (QStringList{"edtPswd", "edtConfirmPswd", "btnOK", "btnCancel"}));
    TOptionForm options(option);
    // Starting from another control would only turn the list round: from ServerEdit, the names
    // PortNameCmb, OKBtn and CancelBtn would come last.
    EXPECT_EQ(TabOrder(options.PortNameCmb), (QStringList{"PortNameCmb", "OKBtn", "CancelBtn", "ServerEdit",
                                                          "SoftwareNameCmb", "CommonGateEdit", "VersionNameCmb"}));
    TDoorlockTestForm test(ServiceContext{option, sys, log, nullptr, &doorlock});
    EXPECT_EQ(TabOrder(test.OpenPortBtn),
              (QStringList{"OpenPortBtn", "ClosePortBtn", "CardNoTxt", "RoomNoTxt", "RoomFloorCodeTxt",
                           "RoomBuildingCodeTxt", "ReadCardBtn", "WriteCardBtn", "EraseCardBtn", "CheckInDateTimeTxt",
                           "CheckOutDateTimeTxt", "beepBtn", "IsCopyCheckBox"}));
}

TEST_F(DialogLayoutTest, AboutBoxOpensWithItsFinalTextsAndAnInertMemo) {
    QString caption, title, version;
    bool memoInert = false, okHasFocus = false;
    testsupport::ModalScript script;
    // ShowAboutForm blocks until the box closes, so the step is queued first. It copies what it
    // sees into locals for the checks after the call.
    script.Then<TAboutForm>([&](TAboutForm* form) {
        caption = form->windowTitle();
        title = form->lblAppTitle->text();
        version = form->lblVersion->text();
        memoInert = form->mmo->toPlainText().isEmpty() && !form->mmo->isEnabled() && form->focusWidget() != form->mmo;
        okHasFocus = form->focusWidget() == form->btnOK;
        EXPECT_EQ(form->size(), QSize(413, 262));
        EXPECT_FALSE(form->lblCopyright->text().isEmpty());
        EXPECT_FALSE(form->lblCompany->text().isEmpty());
        form->btnOK->click();
    });
    ShowAboutForm();
    // If the step did not run, the texts stay empty and the flags false, so this report explains
    // the failures after it.
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(caption, "关于 SelvarOrin门锁接口");
    EXPECT_EQ(title, "SelvarOrin门锁接口");
    EXPECT_EQ(version, "版本 1.0.0.0");
    EXPECT_TRUE(memoInert);
    EXPECT_TRUE(okHasFocus);
}
