#include "ModalScript.h"
#include "TestSupport.h"
#include "common/CodePage.h"
#include "dialogs/ChangePasswordFormUnit.h"
#include "dialogs/CheckPasswordFormUnit.h"
#include "shell/SysOptionUnit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestavel;
using testsupport::ModalScript;
using testsupport::SeenMessage;

namespace {

class PasswordDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        // The password is stored in plain form here and must still be accepted. The port is an
        // unrelated setting that a password change has to leave in place.
        testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\nPassword=admin\nDoorlockPortNo=9001\n");
        sys.Load();
    }
    // Types `text` into the prompt and presses its OK button.
    static std::function<void(TCheckPasswordForm*)> Answer(const QString& text) {
        // The text is captured by value because the step runs later from the script's timer, when
        // Answer has long returned.
        return [text](TCheckPasswordForm* form) {
            form->edtPswd->clear();
            QTest::keyClicks(form->edtPswd, text);
            form->btnOK->click();
        };
    }
    // Declared before `sys`, which builds its path from it during construction.
    testsupport::TempDir dir;
    TSysOption sys{dir.File("Option.ini")};
};

// Compared character by character, including the blank before the exclamation mark.
const SeenMessage kWrongPassword{"提示", "密码错误 ！", QMessageBox::Critical};
const SeenMessage kMismatch{"提示", "您两次输入的密码不一致，请重新输入！", QMessageBox::Critical};
const SeenMessage kChanged{"提示", "管理员密码更改成功！", QMessageBox::Information};

} // namespace

TEST_F(PasswordDialogsTest, WrongPasswordThenCancelIsNoAndEmptiesTheField) {
    QString leftInEdit;
    ModalScript script;
    // "Admin" differs from the stored "admin" only in its first letter, so this also shows that
    // case counts.
    script.Then<TCheckPasswordForm>(Answer("Admin"))
        .ThenMessage()
        .Then<TCheckPasswordForm>([&](TCheckPasswordForm* form) {
            leftInEdit = form->edtPswd->text();
            // The cursor has to be back in the field so that the user can type again at once.
            EXPECT_EQ(form->focusWidget(), form->edtPswd);
            form->btnCancel->click();
        });
    EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(script.Messages(), std::vector<SeenMessage>{kWrongPassword});
    // An untouched QString would compare equal as well; it is the Finished check above that proves
    // the step reading the field ran.
    EXPECT_EQ(leftInEdit, "");
}

// Typed again after the message, as a person does, without selecting first.
TEST_F(PasswordDialogsTest, TheRightPasswordTypedAfterAWrongOneIsYes) {
    // Unlike Answer, this does not clear the field. If the dialog kept the rejected text, the
    // second attempt would read "Adminadmin" and be refused.
    auto type = [](const QString& text) {
        return [text](TCheckPasswordForm* form) {
            QTest::keyClicks(form->edtPswd, text);
            QTest::keyClick(form->edtPswd, Qt::Key_Return);
        };
    };
    ModalScript script;
    script.Then<TCheckPasswordForm>(type("Admin")).ThenMessage().Then<TCheckPasswordForm>(type("admin"));
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(script.Messages(), std::vector<SeenMessage>{kWrongPassword});
}

TEST_F(PasswordDialogsTest, RightPasswordWithBlanksAroundIsYes) {
    ModalScript script;
    script.Then<TCheckPasswordForm>([](TCheckPasswordForm* form) {
        EXPECT_EQ(form->windowTitle(), "请输入管理员密码");
        EXPECT_EQ(form->size(), QSize(306, 140));
        EXPECT_EQ(form->edtPswd->echoMode(), QLineEdit::Password);
        // The stored password is "admin", so the check has to ignore the blanks around the typed
        // text.
        QTest::keyClicks(form->edtPswd, "  admin\t ");
        QTest::keyClick(form->edtPswd, Qt::Key_Return); // the default button
    });
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(script.Messages().empty());
}

TEST_F(PasswordDialogsTest, EscapeIsNo) {
    ModalScript script;
    script.Then<TCheckPasswordForm>([](TCheckPasswordForm* form) { QTest::keyClick(form, Qt::Key_Escape); });
    EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
    // Any box opened here would have no step waiting. The script would close it after more than
    // 400 ticks of 5 ms, about two seconds, and Finished would turn false.
    EXPECT_TRUE(script.Finished()) << script.Report();
}

TEST_F(PasswordDialogsTest, ChangeRefusesAMismatchThenStoresTheTrimmedPasswordHashed) {
    ModalScript script;
    script
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            // The two entries differ only in case, which must already count as a mismatch.
            QTest::keyClicks(form->edtPswd, "secret");
            QTest::keyClicks(form->edtConfirmPswd, "Secret");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            EXPECT_TRUE(form->isVisible()) << "a mismatch leaves the dialog open";
            // Both fields trim to "secret" although their blanks differ, so the comparison has to
            // happen after trimming.
            form->edtPswd->setText(" secret ");
            form->edtConfirmPswd->setText("secret\t");
            form->btnOK->click();
        })
        .ThenMessage();
    ChangeAdminPassword(sys, nullptr);
    EXPECT_TRUE(script.Finished()) << script.Report();
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(script.Messages(), (std::vector<SeenMessage>{kMismatch, kChanged}));

    EXPECT_TRUE(sys.PasswordMatches("secret"));
    EXPECT_FALSE(sys.PasswordMatches("admin"));
    const std::string file = testsupport::ReadFile(dir.File("Option.ini"));
    // The plain password from SetUp is replaced by an Argon2id hash; only the start of the encoded
    // form is checked.
    EXPECT_NE(file.find("Password=$argon2id$"), std::string::npos) << file;
    EXPECT_EQ(file.find("secret"), std::string::npos) << "never stored in the clear";
    EXPECT_NE(file.find("DoorlockPortNo=9001"), std::string::npos) << "the other settings stay";
    // Loading the file into a new object shows that the stored hash can be read back and verified,
    // not just written.
    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    EXPECT_TRUE(reloaded.PasswordMatches("secret"));
}

TEST_F(PasswordDialogsTest, CancelAfterAMismatchStoresNothing) {
    const std::string before = testsupport::ReadFile(dir.File("Option.ini"));
    ModalScript script;
    script
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            // The confirmation stays empty, so "a" is compared with "" and refused.
            form->edtPswd->setText("a");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) { form->btnCancel->click(); });
    ChangeAdminPassword(sys, nullptr);
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(sys.PasswordMatches("admin"));
    EXPECT_EQ(testsupport::ReadFile(dir.File("Option.ini")), before);
}

// An empty password is a password, but only by a deliberate choice: the
// question's default (Enter, as a second Enter after the first one) is "no".
TEST_F(PasswordDialogsTest, AnEmptyPasswordIsAPasswordOnlyWhenChosen) {
    const std::string before = testsupport::ReadFile(dir.File("Option.ini"));
    QString question;
    bool stillOpen = false;
    ModalScript script;
    // Both fields are empty and therefore equal, so Enter gets past the mismatch check and brings
    // up the question.
    script.Then<TChangePasswordForm>([](TChangePasswordForm* form) { QTest::keyClick(form->edtPswd, Qt::Key_Return); })
        .Then<QMessageBox>([&](QMessageBox* box) {
            question = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            // Enter takes the default No, which must lead back to the open form. The second round
            // presses Yes on purpose.
            QTest::keyClick(box, Qt::Key_Return);
        })
        .Then<TChangePasswordForm>([&](TChangePasswordForm* form) {
            stillOpen = form->isVisible();
            form->btnOK->click();
        })
        .Then<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); })
        .ThenMessage()
        .Then<TCheckPasswordForm>([](TCheckPasswordForm* form) { form->btnOK->click(); });
    ChangeAdminPassword(sys, nullptr);
    EXPECT_TRUE(stillOpen) << "Enter, Enter set an empty password";
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(question.startsWith("新密码为空")) << question.toStdString();
    EXPECT_NE(testsupport::ReadFile(dir.File("Option.ini")), before);
}

// The first password, set at the window when Option.ini has none, is never empty.
TEST_F(PasswordDialogsTest, TheFirstPasswordCannotBeEmpty) {
    testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\nDoorlockPortNo=9001\n");
    TSysOption none(dir.File("Option.ini"));
    none.Load();
    ASSERT_FALSE(none.HasPassword());
    ModalScript script;
    script.Then<TChangePasswordForm>([](TChangePasswordForm* form) {
              EXPECT_EQ(form->windowTitle(), "设置管理员密码");
              form->btnOK->click();
          })
        .ThenMessage()
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            form->edtPswd->setText("  \t");
            form->edtConfirmPswd->setText(" ");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            form->edtPswd->setText("desk-01");
            form->edtConfirmPswd->setText("desk-01");
            form->btnOK->click();
        })
        .ThenMessage();
    EXPECT_TRUE(CheckAdminPassword(none, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    const SeenMessage empty{"提示", "管理员密码不能为空，请输入密码！", QMessageBox::Critical};
    EXPECT_EQ(script.Messages(),
              (std::vector<SeenMessage>{empty, empty, {"提示", "管理员密码设置成功！", QMessageBox::Information}}));
    EXPECT_TRUE(none.PasswordMatches("desk-01"));
    EXPECT_FALSE(none.PasswordMatches(""));
}

TEST_F(PasswordDialogsTest, ASaveThatFailsKeepsTheDialogOpenAndThePasswordOnlyInMemory) {
    TSysOption unwritable(dir.File("no-such-folder/Option.ini"));
    unwritable.SetPassword("admin");
    bool stillOpen = false;
    ModalScript script;
    script
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            form->edtPswd->setText("new-secret");
            form->edtConfirmPswd->setText("new-secret");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TChangePasswordForm>([&](TChangePasswordForm* form) {
            stillOpen = form->isVisible();
            form->btnCancel->click();
        });
    ChangeAdminPassword(unwritable, nullptr);
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(script.Messages()[0].text.startsWith("Unable to write to")) << script.Messages()[0].text.toStdString();
    EXPECT_TRUE(unwritable.PasswordMatches("new-secret"));
}

// A new password has at least six characters (an empty one stays a
// deliberate choice of its own).
TEST_F(PasswordDialogsTest, ANewPasswordHasAtLeastSixCharacters) {
    TSysOption sys(dir.File("Option.ini"));
    sys.SetPassword("admin-old");
    ModalScript script;
    script
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            form->edtPswd->setText("前台12");
            form->edtConfirmPswd->setText("前台12");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TChangePasswordForm>([](TChangePasswordForm* form) {
            form->edtPswd->setText("前台1234");
            form->edtConfirmPswd->setText("前台1234");
            form->btnOK->click();
        })
        .ThenMessage();
    ChangeAdminPassword(sys, nullptr);
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(script.Messages(),
              (std::vector<SeenMessage>{{"提示", "管理员密码至少需要 6 个字符，请重新输入！", QMessageBox::Critical},
                                        {"提示", "管理员密码更改成功！", QMessageBox::Information}}));
    EXPECT_TRUE(sys.PasswordMatches(common::Sys("前台1234")));
}

// After the second wrong try in a row the next one waits, longer each time
// (Cancel still closes): the field and OK are off until then, in a dialog
// opened again too, and the right password resets it.
TEST_F(PasswordDialogsTest, WrongTriesMakeTheNextOneWait) {
    TSysOption sys(dir.File("Option.ini"));
    sys.SetPassword("right-one");
    std::vector<bool> okAfterEachTry;
    bool okInANewDialog = true;
    ModalScript script;
    script.Then<TCheckPasswordForm>(Answer("wrong"))
        .ThenMessage()
        .Then<TCheckPasswordForm>([&](TCheckPasswordForm* form) {
            okAfterEachTry.push_back(form->btnOK->isEnabled());
            form->edtPswd->setText("wrong again");
            form->btnOK->click();
        })
        .ThenMessage()
        .Then<TCheckPasswordForm>([&](TCheckPasswordForm* form) {
            okAfterEachTry.push_back(form->btnOK->isEnabled() || form->edtPswd->isEnabled());
            form->btnCancel->click();
        })
        .Then<TCheckPasswordForm>([&](TCheckPasswordForm* form) {
            okInANewDialog = form->btnOK->isEnabled();
            form->btnCancel->click();
        });
    EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
    EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(okAfterEachTry, (std::vector<bool>{true, false})) << "a slip costs nothing; the second wrong try does";
    EXPECT_FALSE(okInANewDialog);
    struct Step { int wrong; long long ms; };
    PasswordThrottle throttle;
    const Step steps[] = {{1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {6, 16000}, {7, 30000}, {20, 30000}};
    int done = 0;
    for (const auto& step : steps) {
        for (; done < step.wrong; ++done) throttle.Wrong();
        EXPECT_EQ(throttle.Delay().count(), step.ms) << step.wrong << " wrong tries";
    }
    throttle.Right();
    EXPECT_EQ(throttle.Delay().count(), 0);
}

// The message boxes speak Chinese as the dialogs do: their button too.
TEST_F(PasswordDialogsTest, TheMessageBoxButtonIsChinese) {
    QString button;
    ModalScript script;
    script.Then<TCheckPasswordForm>(Answer("wrong"))
        .ThenMessage([&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                button = box->button(QMessageBox::Ok)->text();
        })
        .Then<TCheckPasswordForm>([](TCheckPasswordForm* form) { form->btnCancel->click(); });
    EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(button, "确定");
}
