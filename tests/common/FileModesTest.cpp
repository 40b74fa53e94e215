// The files the programs write hold guests' names and the password's hash:
// whatever the umask, their owner and its group may read them, nobody else.
#include "TestSupport.h"
#include "common/DurableFile.h"
#include "common/FilePath.h"
#include "common/IniDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileModes : public ::testing::Test {
protected:
    void SetUp() override { before_ = ::umask(0); }
    void TearDown() override { ::umask(before_); }
    testsupport::TempDir dir;

private:
    mode_t before_ = 0;
};

} // namespace

TEST_F(FileModes, FilesMadeByTheProgramsAreTheOwnersAndTheGroupsOnly) {
    // The day logs and Wardlen.log (opened for appending), Wardlen.unsettled (appended durably).
    std::FILE* log = common::OpenFile(dir.File("20261218.LOG"), "ab");
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    ASSERT_TRUE(common::AppendLineDurably(dir.File("Wardlen.unsettled"), "a line\r\n"));
    EXPECT_EQ(ModeOf(dir.File("20261218.LOG")), 0640u);
    EXPECT_EQ(ModeOf(dir.File("Wardlen.unsettled")), 0640u);
    // A file opened for reading is only read.
    EXPECT_EQ(common::OpenFile(dir.File("missing"), "rb"), nullptr);
    EXPECT_FALSE(common::PathExists(dir.File("missing")));
}

TEST_F(FileModes, SavingOptionIniTakesAwayWhatOthersMayRead) {
    struct Case { mode_t before; mode_t after; };
    for (const Case c : {Case{0644, 0640}, Case{0666, 0660}, Case{0600, 0600}}) {
        const std::string path = dir.File("Option.ini");
        testsupport::WriteFile(path, "[SysOption]\r\nPassword=x\r\n");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        auto ini = common::IniDocument::LoadFile(path);
        ini.Set("SysOption", "DoorlockPortNo", "8886");
        ASSERT_TRUE(ini.SaveAtomic(path));
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before;
    }
}
