/*
 * Checks the log file: a stamped line for each call, appended to what is there, with control
 * characters written out so that text cannot break a line. The file is made by the first write,
 * made again if removed, and shared by threads. A fixed clock makes the stamps predictable, so
 * whole lines can be compared.
 */
#include "shell/LogFileUnit.h"

#include "TestSupport.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace kestavel;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock override outlives the test object, so TearDown must take it off or later tests
        // would run at this moment.
        common::SetClockForTesting([] { return *common::EncodeDateTime({2024, 3, 5, 23, 59, 58, 0}); });
    }
    void TearDown() override { common::SetClockForTesting(nullptr); }
    testsupport::TempDir dir;
};

TEST_F(LogFileTest, LinesCarryTheStampAndAreAppended) {
    testsupport::WriteFile(dir.File("20240305.LOG"), "earlier run\r\n");
    TLogFile log(dir.File("20240305.LOG"));
    log.WriteLog("first");
    log.WriteLog("");
    log.WriteLog("two\r\nlines");
    // An empty text still gives a stamped line, and the break inside the third text is written as
    // the characters \r\n, so one call stays one line.
    EXPECT_EQ(testsupport::ReadFile(log.FileName()),
              "earlier run\r\n2024-03-05 23:59:58 first\r\n2024-03-05 23:59:58 \r\n"
              "2024-03-05 23:59:58 two\\r\\nlines\r\n");
}

// Values from a request (a room number, a guest's name) cannot start a line
// that passes for one the service wrote; the received text stays readable.
TEST_F(LogFileTest, NoTextFromOutsideForgesALine) {
    TLogFile log(dir.File("f.LOG"));
    struct Case { const char* value; const char* written; };
    const Case values[] = {
        {"0101\r\n2026-12-18 09:00:00 销卡成功", "0101\\r\\n2026-12-18 09:00:00 销卡成功"},
        {"张三\n2026-12-18 09:00:00 x", "张三\\n2026-12-18 09:00:00 x"},
        {"a\rb\tc\x1b[2Jd\x7f", "a\\rb\\tc\\x1b[2Jd\\x7f"},
    };
    for (const auto& c : values) log.WriteLog(std::string("执行操作->发卡 ") + c.value);
    // Here the text keeps its own line breaks and follows its heading unstamped.
    log.WriteLogWithText("收到消息: ", "<DoorRequest>\r\n2026-12-18 09:00:00 销卡成功\r   2026\n\n<x/>\x01\r\n");
    const auto lines = testsupport::SplitLines(testsupport::ReadFile(log.FileName()));
    // Three single lines, one heading and five lines of text. CR LF, a lone CR and a lone LF each
    // end a line, two LFs leave an empty one, and the final break adds none.
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], std::string("2024-03-05 23:59:58 执行操作->发卡 ") + values[i].written);
    EXPECT_EQ(lines[3], "2024-03-05 23:59:58 收到消息: ");
    EXPECT_EQ(lines[4], "<DoorRequest>");
    // The mark "> " goes only before a line that starts like a stamp; "   2026" below stays as it
    // is.
    EXPECT_EQ(lines[5], "> 2026-12-18 09:00:00 销卡成功") << "a request's line that looks stamped";
    EXPECT_EQ(lines[6], "   2026");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "<x/>\\x01");
}

#ifndef _WIN32
// The log holds guests' names: its owner and group may read it, others not.
TEST_F(LogFileTest, TheFileIsReadableByItsOwnerAndGroupOnly) {
    // With an empty mask the mode found below is the log's own choice and not the result of the
    // process's mask. The mask is process-wide, so it is put back right after the write.
    const mode_t before = ::umask(0);
    TLogFile log(dir.File("m.LOG"));
    log.WriteLog("a");
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(log.FileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#endif

TEST_F(LogFileTest, CreatesNothingUntilTheFirstLineAndRecreatesARemovedFile) {
    TLogFile log(dir.File("x.LOG"));
    EXPECT_FALSE(testsupport::FileExists(log.FileName()));
    log.WriteLog("a");
    // If the log held the file open between lines, the second line would go into the removed file
    // and be lost.
    std::remove(log.FileName().c_str());
    log.WriteLog("b");
    EXPECT_EQ(testsupport::ReadFile(log.FileName()), "2024-03-05 23:59:58 b\r\n");
}

TEST_F(LogFileTest, AnUnwritableFileIsSaidOnStandardError) {
    // The folder does not exist, so the write must fail. A caller is not disturbed by that, and
    // the line survives on standard error with its stamp.
    TLogFile log("/nonexistent-folder-for-kestavel/x.LOG");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log.WriteLog("lost"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("x.LOG cannot be written: 2024-03-05 23:59:58 lost"), std::string::npos) << said;
}

TEST_F(LogFileTest, ConcurrentWritersGiveWholeLines) {
    TLogFile log(dir.File("c.LOG"));
    std::vector<std::thread> threads;
    const std::string text(200, 'x');
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) log.WriteLog(text);
        });
    for (auto& th : threads) th.join();
    const auto lines = testsupport::SplitLines(testsupport::ReadFile(log.FileName()));
    // Four threads of 100 lines each. A lost line changes the count, and a mixed one fails the
    // comparison below.
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) EXPECT_EQ(line, "2024-03-05 23:59:58 " + text);
}
