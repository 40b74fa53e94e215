#include "shell/LogFileUnit.h"

#include "TestSupport.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kestavel;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(testsupport::ReadFile(log.FileName()),
              "earlier run\r\n2024-03-05 23:59:58 first\r\n2024-03-05 23:59:58 \r\n"
              "2024-03-05 23:59:58 two\r\nlines\r\n");
}

TEST_F(LogFileTest, CreatesNothingUntilTheFirstLineAndRecreatesARemovedFile) {
    TLogFile log(dir.File("x.LOG"));
    EXPECT_FALSE(testsupport::FileExists(log.FileName()));
    log.WriteLog("a");
    std::remove(log.FileName().c_str());
    log.WriteLog("b");
    EXPECT_EQ(testsupport::ReadFile(log.FileName()), "2024-03-05 23:59:58 b\r\n");
}

TEST_F(LogFileTest, UnwritableFolderLosesLinesQuietly) {
    TLogFile log("/nonexistent-folder-for-kestavel/x.LOG");
    EXPECT_NO_THROW(log.WriteLog("lost"));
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
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) EXPECT_EQ(line, "2024-03-05 23:59:58 " + text);
}
