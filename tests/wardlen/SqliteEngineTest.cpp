// The SQLite engine's kept statements: integer literals bound as parameters,
// statements prepared once and reset after each use, on a real file.
#include "SqliteEngine.h"
#include "SqliteLiterals.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>

namespace {

using wardlen::ParameterizeIntegerLiterals;

TEST(SqliteLiterals, IntegerLiteralsBecomeParametersAfterTheCallersOwn) {
    struct Case {
        const char* sql;
        const char* parameterized; // nullptr: left as it is
        std::vector<long long> literals;
    };
    const Case cases[] = {
        {"SELECT * FROM CardInfo WHERE CARDNO=17", "SELECT * FROM CardInfo WHERE CARDNO=?1", {17}},
        {"INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) VALUES(17,?,1)",
         "INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) VALUES(?2,?1,?3)", {17, 1}},
        {"UPDATE CARDINFO SET CARDID=-5 WHERE CARDNO=17 AND STATUS IN (7,8)",
         "UPDATE CARDINFO SET CARDID=-?1 WHERE CARDNO=?2 AND STATUS IN (?3,?4)", {5, 17, 7, 8}},
        // Text, names and comments keep their digits.
        {"delete FROM T2 WHERE a='17' AND \"c9\"=[x1] AND b=3 -- 4\n AND `d5`=6 /* 7 */",
         "delete FROM T2 WHERE a='17' AND \"c9\"=[x1] AND b=?1 -- 4\n AND `d5`=?2 /* 7 */", {3, 6}},
        {"SELECT 'it''s 5', 6", "SELECT 'it''s 5', ?1", {6}},
        // Reals and hex numbers stay as written.
        {"SELECT 1.5, 2e3, 0x1F, 4", "SELECT 1.5, 2e3, 0x1F, ?1", {4}},
        // After ORDER BY or GROUP BY a number names a column.
        {"SELECT a, count(*) FROM T WHERE b=2 GROUP BY 1 ORDER BY 2 LIMIT 1",
         "SELECT a, count(*) FROM T WHERE b=?1 GROUP BY 1 ORDER BY 2 LIMIT 1", {2}},
        {"SELECT * FROM T ORDER BY 1", nullptr, {}},
        {"SELECT CAST(a AS VARCHAR(50)) FROM T WHERE b=1", nullptr, {}},
        {"SELECT * FROM SysPara", nullptr, {}},
        // Statements other than reads and changes of rows, and other kinds of parameters.
        {"CREATE TABLE T (ID INTEGER CHECK (ID = 1))", nullptr, {}},
        {"PRAGMA busy_timeout = 5000", nullptr, {}},
        {"SELECT * FROM T WHERE a=?2 AND b=1", nullptr, {}},
        {"SELECT * FROM T WHERE a=:a AND b=1", nullptr, {}},
        {"SELECT * FROM T WHERE a=@a AND b=1", nullptr, {}},
        {"SELECT * FROM T WHERE a=$a AND b=1", nullptr, {}},
        // Too large for a 64-bit integer: SQLite reads it as a real.
        {"SELECT 99999999999999999999, 1", "SELECT 99999999999999999999, ?1", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto out = ParameterizeIntegerLiterals(c.sql);
        if (!c.parameterized) {
            EXPECT_FALSE(out.has_value()) << out->sql;
            continue;
        }
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->sql, c.parameterized);
        EXPECT_EQ(out->literals, c.literals);
    }
}

class SqliteEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.File("Lock_IC.db");
        testsupport::WriteFile(db_, "");
        testsupport::SqliteScalar(db_, "CREATE TABLE CardInfo (CARDNO INTEGER, HOLDER VARCHAR(50), CODE TEXT)");
        testsupport::SqliteScalar(db_, "INSERT INTO CardInfo VALUES (17,'Li','017'), (18,'Wang','18'), (-5,'Neg',NULL)");
        ASSERT_TRUE(engine_.Connect("Lock_IC", ""));
    }

    std::string Holder(const std::string& sql, const std::vector<wardlen::Param>& params = {}) {
        wardlen::Rows rows;
        if (!engine_.Query(sql, params, rows)) return "<failed>";
        return rows.Count() == 0 ? "<none>" : rows.Text(0, "HOLDER");
    }

    // How many of this process's descriptors are open on the lock database or its companions.
    int DescriptorsOnTheDatabase() {
        int n = 0;
        DIR* fds = ::opendir("/proc/self/fd");
        while (const dirent* e = ::readdir(fds)) {
            char target[PATH_MAX] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind(db_, 0) == 0)
                ++n;
        }
        ::closedir(fds);
        return n;
    }

    testsupport::TempDir dir_;
    std::string db_;
    wardlen::SqliteEngine engine_{dir_.Path() + "/"};
};

TEST_F(SqliteEngineTest, OneKeptStatementAnswersEachCardNumberAndEachCallersParameter) {
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=17"), "Li");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=18"), "Wang");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=-5"), "Neg");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=19"), "<none>");
    // A quoted number stays text: '017' is not 17.
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CODE='017'"), "Li");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CODE='17'"), "<none>");
    // The caller's parameters and the literals, in either order in the text.
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE HOLDER=? AND CARDNO=18", {std::string("Wang")}), "Wang");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=17 AND HOLDER=?", {std::string("Wang")}), "<none>");
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=17 AND HOLDER=?", {std::string("Li")}), "Li");
    ASSERT_TRUE(engine_.Execute("UPDATE CardInfo SET HOLDER=? WHERE CARDNO=18", {std::string("Zhao")}));
    ASSERT_TRUE(engine_.Execute("UPDATE CardInfo SET HOLDER=? WHERE CARDNO=17", {std::string("Qian")}));
    EXPECT_EQ(testsupport::SqliteScalar(db_, "SELECT group_concat(HOLDER) FROM (SELECT HOLDER FROM CardInfo ORDER BY CARDNO)"),
              "Neg,Qian,Zhao");
}

TEST_F(SqliteEngineTest, AKeptStatementHoldsNoLockAndFollowsAChangedTable) {
    ASSERT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=17"), "Li");
    // Another program may take the whole database at once: nothing is left
    // open by a statement kept for next time.
    EXPECT_NO_THROW(testsupport::LockDbExec(dir_.Path(), "BEGIN EXCLUSIVE; UPDATE CardInfo SET HOLDER='Sun' WHERE CARDNO=17; "
                                                         "COMMIT"));
    EXPECT_EQ(Holder("SELECT * FROM CardInfo WHERE CARDNO=17"), "Sun");
    // A column added by the lock software is in the next answer of the same statement.
    testsupport::LockDbExec(dir_.Path(), "ALTER TABLE CardInfo ADD COLUMN CARDID INTEGER DEFAULT 42");
    wardlen::Rows rows;
    ASSERT_TRUE(engine_.Query("SELECT * FROM CardInfo WHERE CARDNO=18", {}, rows));
    EXPECT_EQ(rows.Int(0, "CARDID"), 42);
}

TEST_F(SqliteEngineTest, ClosingLetsGoOfTheFileWhateverItsStatementsKept) {
    for (int card = 0; card < 100; ++card) // more texts than are kept
        Holder("SELECT * FROM CardInfo WHERE HOLDER='h" + std::to_string(card) + "'");
    Holder("SELECT * FROM CardInfo WHERE CARDNO=17");
    ASSERT_GT(DescriptorsOnTheDatabase(), 0);
    engine_.Close();
    EXPECT_EQ(DescriptorsOnTheDatabase(), 0);
}

} // namespace
