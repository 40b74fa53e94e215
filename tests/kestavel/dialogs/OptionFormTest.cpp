#include "DoorLockProbe.h"
#include "ModalScript.h"
#include "TestSupport.h"
#include "dialogs/OptionFormUnit.h"
#include "shell/OptionUnit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestavel;
using testsupport::ModalScript;
using testsupport::SeenMessage;

namespace {

// SeenMessage's defaulted comparison covers caption, text and icon together, so a right text with
// a wrong icon still fails.
const SeenMessage kRestart{"提示", "请重新启动程序,以启用设置的参数！", QMessageBox::Information};

// Called from a ThenMessage callback, so it samples the lock while the box is still up and not
// after the dialog has returned.
bool DoorLockIsFree() { return !testsupport::DoorOperationLockIsHeld(); }

class OptionFormTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApplication(); }
    // Every line in `doorlockOption` must end with a newline, or the [SysOption] header would be
    // joined to the last value. The password line belongs to another section and lets a test see
    // whether saving the dialog keeps it.
    void Store(const std::string& doorlockOption) {
        testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\n" + doorlockOption + "[SysOption]\nPassword=x\n");
        option.Load();
    }
    // Must stay above `option`: members are initialised in order of declaration, and `option`
    // takes its path from here.
    testsupport::TempDir dir;
    TOption option{dir.File("Option.ini")};
};

} // namespace

TEST_F(OptionFormTest, ShowsTheStoredSettings) {
    struct Case {
        std::string stored;
        QString server, software, version, port, gate;
    };
    // The first case expects list entries in the list's spelling (com3 becomes COM3). In the
    // second, an unlisted software name or port shows as empty, while missing keys show defaults.
    // The third keeps "v9" in lower case, as the version is free text.
    const Case cases[] = {
        {"Server=db1\nSoftwareName=rle-b\nVersionName=V9\nPortName=com3\nCommonGate=0001\n", "db1", "RLE-B", "V9",
         "COM3", "0001"},
        {"SoftwareName=XYZ\nPortName=USB\n", "(local)", "", "V91", "", "0000"},
        {"SoftwareName=DYI-C\nVersionName=v9\nPortName=COM9\n", "(local)", "DYI-C", "v9", "", "0000"},
    };
    for (const auto& c : cases) {
        // The same `option` is loaded again for each case, so Load has to reset absent keys: the
        // gate "0001" of the first case must be back at "0000" in the second.
        Store(c.stored);
        TOptionForm form(option);
        EXPECT_EQ(form.ServerEdit->text(), c.server) << c.stored;
        EXPECT_EQ(form.SoftwareNameCmb->currentText(), c.software) << c.stored;
        EXPECT_EQ(form.VersionNameCmb->currentText(), c.version) << c.stored;
        EXPECT_EQ(form.PortNameCmb->currentText(), c.port) << c.stored;
        EXPECT_EQ(form.CommonGateEdit->text(), c.gate) << c.stored;
    }
}

TEST_F(OptionFormTest, OkStoresInMemoryAndOnDiskThenAsksForARestart) {
    Store("SoftwareName=kpa\nPortName=USB\n");
    // Starts as false so that a callback that never runs fails the test too.
    bool lockFreeWhileMessageShown = false;
    ModalScript script;
    script
        .Then<TOptionForm>([](TOptionForm* form) {
            EXPECT_EQ(form->windowTitle(), "DaskelV9.5.5门锁接口配置");
            EXPECT_EQ(form->size(), QSize(277, 237));
            form->ServerEdit->setText(" 10.0.0.5\\LOCK ");
            form->VersionNameCmb->setEditText("v9");
            form->CommonGateEdit->setText("0000,0001");
            form->OKBtn->click();
        })
        .ThenMessage([&] { lockFreeWhileMessageShown = DoorLockIsFree(); });
    ShowOptionForm(option);
    // Needs both an empty queue and no window closed as unexpected, so a missing restart message
    // and a surplus one both fail here.
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(script.Messages(), std::vector<SeenMessage>{kRestart});
    EXPECT_TRUE(lockFreeWhileMessageShown);

    // The list's own spelling, the unlisted port as empty, texts as typed.
    EXPECT_EQ(option.Server, " 10.0.0.5\\LOCK ");
    EXPECT_EQ(option.SoftwareName, "KPA");
    EXPECT_EQ(option.VersionName, "v9");
    EXPECT_EQ(option.VersionNo(), 8);
    EXPECT_EQ(option.PortName, "");
    EXPECT_EQ(option.CommonGate, "0000,0001");
    // A second object reads the file from scratch, so these checks cannot be met by values that
    // exist only in memory.
    TOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    EXPECT_EQ(reloaded.Server, "10.0.0.5\\LOCK") << "the settings file keeps no blanks around a value";
    EXPECT_EQ(reloaded.SoftwareName, "KPA");
    EXPECT_EQ(reloaded.PortName, "");
    EXPECT_EQ(reloaded.CommonGate, "0000,0001");
    EXPECT_NE(testsupport::ReadFile(dir.File("Option.ini")).find("Password=x"), std::string::npos);
}

// The version decides the lock-version rules of every later card: what is
// typed is what is stored, never a list entry it happens to resemble.
TEST_F(OptionFormTest, TypedVersionIsStoredAsTyped) {
    // Eight runs share one `option`. An editable QComboBox by default completes from its list
    // without regard to case, so "v9" or a lone "V" could turn into an entry. Return and Tab
    // finish the edit in different ways, hence both are tried.
    for (const bool enter : {false, true}) {
        for (const char* typed : {"v9", "V", "v", "V8 "}) {
            ModalScript script;
            script.Then<TOptionForm>([&](TOptionForm* form) {
                      QLineEdit* edit = form->VersionNameCmb->lineEdit();
                      // Emptying and filling the field by key events makes the completer react as
                      // it does to a user; setting the text directly would bypass it.
                      edit->setFocus();
                      edit->selectAll();
                      QTest::keyClick(edit, Qt::Key_Backspace);
                      QTest::keyClicks(edit, typed);
                      if (enter) {
                          QTest::keyClick(edit, Qt::Key_Return); // the dialog's default button
                      } else {
                          QTest::keyClick(edit, Qt::Key_Tab);
                          form->OKBtn->click();
                      }
                  })
                .ThenMessage();
            ShowOptionForm(option);
            EXPECT_TRUE(script.Finished()) << script.Report();
            EXPECT_EQ(option.VersionName, typed) << (enter ? "Enter" : "Tab and OK");
        }
    }
    // The last run left "V8 ", so the blank at its end must not disturb the number. "v9" gives 8
    // as well in the test above, so the result is not simply the typed digit.
    EXPECT_EQ(option.VersionNo(), 8);
}

TEST_F(OptionFormTest, OkWithNothingChangedStillSavesAndAsks) {
    ModalScript script;
    script.Then<TOptionForm>([](TOptionForm* form) { form->OKBtn->click(); }).ThenMessage();
    // Nothing was stored or loaded, so the object holds its defaults; the port found in the file
    // below shows that OK wrote them out.
    ShowOptionForm(option); // no Option.ini yet
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_EQ(script.Messages(), std::vector<SeenMessage>{kRestart});
    EXPECT_NE(testsupport::ReadFile(dir.File("Option.ini")).find("PortName=COM1"), std::string::npos);
}

TEST_F(OptionFormTest, CancelAndEscapeChangeNothing) {
    Store("Server=db1\n");
    // Kept as raw text, so even a rewrite with equal settings but another layout would count as a
    // change.
    const std::string before = testsupport::ReadFile(dir.File("Option.ini"));
    for (bool escape : {false, true}) {
        ModalScript script;
        script.Then<TOptionForm>([escape](TOptionForm* form) {
            form->ServerEdit->setText("other");
            form->PortNameCmb->setCurrentIndex(4);
            if (escape) QTest::keyClick(form, Qt::Key_Escape);
            else form->CancelBtn->click();
        });
        ShowOptionForm(option);
        EXPECT_TRUE(script.Finished()) << script.Report();
        EXPECT_TRUE(script.Messages().empty());
        EXPECT_EQ(option.Server, "db1");
        EXPECT_EQ(option.PortName, "COM1");
        EXPECT_EQ(testsupport::ReadFile(dir.File("Option.ini")), before);
    }
}

TEST_F(OptionFormTest, ASaveThatFailsShowsTheErrorAndStaysOpen) {
    // The parent folder does not exist, which makes the save fail after the form has accepted the
    // input.
    TOption unwritable(dir.File("no-such-folder/Option.ini"));
    bool stillOpen = false, lockFree = false;
    ModalScript script;
    script
        .Then<TOptionForm>([](TOptionForm* form) {
            form->ServerEdit->setText("db2");
            form->OKBtn->click();
        })
        .ThenMessage([&] { lockFree = DoorLockIsFree(); })
        .Then<TOptionForm>([&](TOptionForm* form) {
            stillOpen = form->isVisible();
            form->CancelBtn->click();
        });
    ShowOptionForm(unwritable);
    EXPECT_TRUE(script.Finished()) << script.Report();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(lockFree);
    // Stops the test on a wrong count, since the next lines index the first message.
    ASSERT_EQ(script.Messages().size(), 1u) << "no restart message";
    EXPECT_EQ(script.Messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(script.Messages()[0].text.startsWith("Unable to write to"));
    // The values reach the object before the write is tried, and the Cancel that follows does not
    // roll them back.
    EXPECT_EQ(unwritable.Server, "db2") << "memory already holds the new values";
}

// What the dialog cannot save as it stands (a Server that would change the
// lock database's connection text, a line break that would start keys of
// its own) is refused with its reason: the form stays open, and neither
// memory nor the file changes.
TEST_F(OptionFormTest, AValueThatCannotBeSavedChangesNothing) {
    Store("Server=db1\n");
    const std::string before = testsupport::ReadFile(dir.File("Option.ini"));
    for (const char* server : {"db1;DRIVER=evil", "{db1}", "db1\n[SysOption]\nAllowedClients=0.0.0.0/0"}) {
        bool stillOpen = false;
        ModalScript script;
        script
            .Then<TOptionForm>([server](TOptionForm* form) {
                form->ServerEdit->setText(QString::fromUtf8(server));
                form->OKBtn->click();
            })
            .ThenMessage([] {})
            .Then<TOptionForm>([&](TOptionForm* form) {
                stillOpen = form->isVisible();
                form->CancelBtn->click();
            });
        ShowOptionForm(option);
        EXPECT_TRUE(script.Finished()) << server << ": " << script.Report();
        EXPECT_TRUE(stillOpen) << server;
        ASSERT_EQ(script.Messages().size(), 1u) << server;
        EXPECT_EQ(script.Messages()[0].icon, QMessageBox::Critical) << server;
        EXPECT_EQ(option.Server, "db1") << server;
        EXPECT_EQ(testsupport::ReadFile(dir.File("Option.ini")), before) << server;
    }
}
