/*
 * Drives a TDoorlockRecordManager on an SQLite file in a temporary folder and checks it from three
 * sides: the values it returns, SQL run directly on the same file, and the text of the log. A
 * manager has to be opened before use, by Open or by OpenRecordDatabase. The log and the path
 * belong to the fixture, so a test can destroy one manager, change the file and open a second on
 * it. When the file cannot be used, the later calls still return, and the log tells why.
 */
#include "door/DoorlockRecordManagerUnit.h"

#include "TestSupport.h"
#include "shell/LogFileUnit.h"

#include <gtest/gtest.h>

using namespace kestavel;
using testsupport::SqliteColumn;
using testsupport::SqliteScalar;

class RecordManagerTest : public ::testing::Test {
protected:
    std::string Log() { return testsupport::ReadFile(log.FileName()); }
    testsupport::TempDir dir;
    TLogFile log{dir.File("test.LOG")};
    std::string db = dir.File("Client.mdb");
    common::DateTime t1 = *common::EncodeDateTime({2024, 3, 5, 13, 30, 0, 0});
    common::DateTime t2 = *common::EncodeDateTime({2024, 3, 6, 9, 0, 0, 0});
};

TEST_F(RecordManagerTest, CreatesAMissingDatabaseAndKeepsRoomTimes) {
    TDoorlockRecordManager records(log, db);
    OpenRecordDatabase(records, log);
    ASSERT_TRUE(records.IsOpen());
    EXPECT_NE(Log().find(db), std::string::npos) << "one line tells the database was created";

    // A room without a row reads as 0, so 0 means that no check-in is known.
    EXPECT_EQ(records.GetLastCheckInTime("010101"), 0);
    const std::string quiet = Log();
    // The quote would end an SQL string literal, so the row is found again only if the room number
    // reaches SQLite bound or escaped.
    records.UpdateLastCheckInTime("01'0102", t1);
    EXPECT_NE(Log().find("新建房间01'0102\r\n"), std::string::npos);
    EXPECT_EQ(records.GetLastCheckInTime("01'0102"), t1);
    const std::string before = Log();
    records.UpdateLastCheckInTime("01'0102", t2);
    EXPECT_EQ(Log(), before) << "an update of an existing room logs nothing";
    EXPECT_EQ(records.GetLastCheckInTime("01'0102"), t2);
    EXPECT_EQ(SqliteScalar(db, "SELECT LastCheckInTime FROM T_Room"), "2024-03-06 09:00:00");
    // One row after two updates: the first call inserted the room, the second changed that row.
    EXPECT_EQ(SqliteScalar(db, "SELECT count(*) FROM T_Room"), "1");
}

TEST_F(RecordManagerTest, JournalRows) {
    TDoorlockRecordManager records(log, db);
    records.Open();
    records.AddIssueCardRecord("R9", "0", "010101", 1, t1, t1, t2, true, "张三", t2);
    EXPECT_EQ(SqliteColumn(db, "SELECT RegisterId || '|' || CardNo || '|' || RoomNo || '|' || CardType || '|' || "
                               "LastCheckInTime || '|' || CheckInTime || '|' || CheckOutTime || '|' || IsCopy || '|' "
                               "|| GuestName || '|' || OpratingTime FROM T_IssueCardRecord"),
              std::vector<std::string>{"R9|0|010101|1|2024-03-05 13:30:00|2024-03-05 13:30:00|2024-03-06 "
                                       "09:00:00|1|张三|2024-03-06 09:00:00"});
}

TEST_F(RecordManagerTest, AFileThatIsNoDatabaseIsNeverReplaced) {
    testsupport::WriteFile(db, "this is not a database, but somebody's file");
    TDoorlockRecordManager records(log, db);
    OpenRecordDatabase(records, log);
    EXPECT_FALSE(records.IsOpen());
    EXPECT_EQ(records.GetLastCheckInTime("010101"), 0);
    records.AddRoom("010101", t1);
    records.AddIssueCardRecord("R", "1", "010101", 1, t1, t1, t2, false, "G", t2);
    EXPECT_EQ(testsupport::ReadFile(db), "this is not a database, but somebody's file");
    const auto lines = testsupport::SplitLines(Log());
    // One open and three operations match the four lines, each carrying SQLite's reason.
    EXPECT_EQ(lines.size(), 4u) << Log();
    for (const auto& line : lines) EXPECT_NE(line.find("not a database"), std::string::npos) << line;
    EXPECT_EQ(Log().find("新建房间"), std::string::npos);
}

TEST_F(RecordManagerTest, AMissingTableIsLoggedPerOperation) {
    {
        // This manager creates the tables and is gone before the sqlite3 tool drops one.
        TDoorlockRecordManager records(log, db);
        records.Open();
    }
    testsupport::Run("sqlite3 '" + db + "' 'DROP TABLE T_Room'");
    TDoorlockRecordManager records(log, db);
    records.Open();
    EXPECT_EQ(records.GetLastCheckInTime("010101"), 0);
    records.UpdateLastCheckInTime("010101", t1);
    // The line for a new room must not appear when its insert failed.
    EXPECT_EQ(Log().find("新建房间"), std::string::npos);
    EXPECT_NE(Log().find("no such table: T_Room"), std::string::npos) << Log();
}
