/*
 * Runs the built programs from outside and checks two things: how text crosses code pages, and
 * which functions pass between the service and its lock library. The code page tests start a real
 * service process under a chosen locale, send it requests, stop it, and then compare its raw log
 * and the lock database with the expected text. The linking tests start no service: they read the
 * dynamic symbol tables through nm and compare the names with a fixed list.
 */
#include "KestavelProcess.h"

#include "common/CodePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

TEST(CodePageE2E, UnderGbkTheLogIsGbkAndUnheldCharactersBecomeQuestionMarks) {
    KestavelProcess kestavel;
    // The locale comes before Start, because the running process takes its code page from it.
    kestavel.SetLocale("zh_CN.GBK");
    kestavel.Start();
    const std::string answer = kestavel.Send(IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00", false,
                                                          "张三\xF0\x9F\x98\x80"));
    EXPECT_NE(answer.find("<ResultMessage>发卡成功</ResultMessage>"), std::string::npos) << "answers stay UTF-8";
    EXPECT_EQ(kestavel.Stop(), 0);
    // Literals in this source are UTF-8, so each expected text is converted to GBK before it is
    // searched for in the log's bytes.
    const common::CodePage gbk("GBK");
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find(gbk.FromUtf8("收到消息: ")), std::string::npos);
    // The four bytes F0 9F 98 80 are one character, so one question mark stands for them, not
    // four.
    EXPECT_NE(log.find(gbk.FromUtf8("<GuestName>张三?</GuestName>")), std::string::npos);
    EXPECT_NE(log.find(gbk.FromUtf8("发卡成功,卡号为:1")), std::string::npos);
    // The lock database holds the name as text, with the character GBK cannot hold lost.
    EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT HOLDER FROM CardInfo"), std::vector<std::string>{"张三?"});
}

// What a PMS may send that a strict reader would refuse: a byte-order mark
// before the root, a bare "&" in a guest name, an attribute without quotes.
// Each is answered, under a UTF-8 and under a Chinese code page.
TEST(CodePageE2E, AByteOrderMarkABareAmpersandAndABareAttributeAreAnswered) {
    // Each pass has its own process and home, which is why the card numbers start at 1 again under
    // the second locale.
    for (const char* lang : {"C.UTF-8", "zh_CN.GBK"}) {
        KestavelProcess kestavel;
        kestavel.SetLocale(lang);
        kestavel.Start();
        const std::string issue = IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00", false, "A & B");
        EXPECT_NE(kestavel.Send("\xEF\xBB\xBF" + issue).find("<ResultMessage>发卡成功</ResultMessage><CardNo>1<"),
                  std::string::npos)
            << lang;
        // The slash directly after the unquoted value must not become part of it, or the type
        // would not be recognised as ReadCard.
        EXPECT_NE(kestavel.Send("\xEF\xBB\xBF<DoorRequest type=ReadCard/>").find("<ResultMessage>读卡成功</ResultMessage>"),
                  std::string::npos)
            << lang;
        // XML does not predefine nbsp, so the reference stays as literal text and reaches HOLDER
        // unchanged.
        EXPECT_NE(kestavel.Send(IssueRequest("0102", "2026-03-05 14:00", "2036-03-07 12:00", false, "A&nbsp;B"))
                      .find("<ResultMessage>发卡成功</ResultMessage><CardNo>2<"),
                  std::string::npos)
            << lang;
        EXPECT_EQ(kestavel.Stop(), 0);
        EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT HOLDER FROM CardInfo ORDER BY CARDNO"),
                  (std::vector<std::string>{"A & B", "A&nbsp;B"}))
            << lang;
        const std::string log = kestavel.LogText();
        // Under GBK a mark carried into the text would become a question mark just before the XML
        // declaration.
        EXPECT_EQ(log.find("?<?xml"), std::string::npos) << "the mark never reaches the text: " << log;
    }
}

// The six of the card operations, and CheckOut for a FIAS check-out (KD without a card).
TEST(Linking, KestavelImportsExactlyTheSevenLibraryFunctions) {
    FILE* pipe = ::popen(("nm -D --undefined-only " + testsupport::BinDir() + "/kestavel").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) symbols += buf;
    ::pclose(pipe);
    std::vector<std::string> imported;
    // The leading space and the newline make the match exact: a line ending in StartSession_v2
    // does not count as StartSession. The result follows this list's order, so it needs no
    // sorting.
    for (const char* name : {"StartSession_v2", "StartSession", "EndSession", "ChangeLogUser", "NewKey", "DupKey",
                             "AddKey", "ReadKeyCard", "EraseKeyCard", "CheckOut"})
        if (symbols.find(" " + std::string(name) + "\n") != std::string::npos) imported.push_back(name);
    EXPECT_EQ(imported, (std::vector<std::string>{"StartSession_v2", "EndSession", "NewKey", "DupKey", "ReadKeyCard",
                                                  "EraseKeyCard", "CheckOut"}));
}

TEST(Linking, WardlenExportsTheTenFunctionsAndNoHelpers) {
    FILE* pipe = ::popen(("nm -D --defined-only " + testsupport::BinDir() + "/libWardlen.so").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) {
        std::string line(buf);
        // The name is whatever follows the last space of an nm line, and still ends in the newline
        // that fgets keeps.
        std::string name = line.substr(line.find_last_of(' ') + 1);
        name.pop_back();
        // Instances of standard-library templates are not the library's own.
        if (name.rfind("_ZNSt", 0) == 0 || name.rfind("_ZZNSt", 0) == 0 || name.rfind("_ZTISt", 0) == 0 || name.rfind("_ZTSSt", 0) == 0 ||
            name.rfind("_ZTVSt", 0) == 0)
            continue;
        exported.push_back(name);
    }
    ::pclose(pipe);
    // Sorted by byte value, so the comparison does not depend on the order nm prints. One extra or
    // absent name fails it.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"AddKey", "ChangeLogUser", "CheckOut", "DupKey", "EndSession",
                                                  "EraseKeyCard", "NewKey", "ReadKeyCard", "StartSession",
                                                  "StartSession_v2"}));
}
