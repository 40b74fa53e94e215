// The ODBC engine through the real unixODBC driver manager. SQL Server is not
// here, so the SQLite3 ODBC driver stands in for reads: the session start and
// the reads of a card recorded beforehand. (Statements that need T-SQL, such as
// GETDATE() and the stored procedures, fail there, as they should.)
#include "WardlenFixture.h"

#include <filesystem>
#include <unistd.h>

class OdbcEngineTest : public WardlenTest {
protected:
    void UseOdbc() {
        // The SQLite3 driver opens DATABASE relative to the working folder.
        std::filesystem::copy_file(dir.File("Lock_IC.db"), dir.File("Lock_IC"));
        testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\n");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    void TearDown() override {
        WardlenTest::TearDown();
        if (!previous.empty()) std::filesystem::current_path(previous);
    }
    std::filesystem::path previous;
};

TEST_F(OdbcEngineTest, SessionStartAndReadsGoThroughTheDriverManager) {
    Start();
    const int32_t card = Issue("0105", "0000,0001");
    EndSession();
    UseOdbc();

    ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
    EXPECT_EQ(Encoder("Setup", "SystemKey"), "A1B2C3D4E5F6");
    char locks[128], doors[128], period[128], holder[128], idNo[128];
    int32_t cardNo = 0, status = 0, breakfast = -1;
    ASSERT_EQ(ReadKeyCard(1, locks, doors, period, holder, idNo, &cardNo, &status, &breakfast), 0);
    EXPECT_EQ(cardNo, card);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(locks, "0105");
    EXPECT_STREQ(doors, "0000,0001");
    EXPECT_STREQ(period, kPeriod);
    EXPECT_STREQ(holder, "Guest");

    // A bound text parameter: no card for an unknown lock, and for a known one
    // the rows are found (the status change then needs T-SQL's GETDATE()).
    EXPECT_EQ(CheckOut("9999' OR '1'='1", 0), WARDLEN_NO_VALID_CARD_FOR_LOCK);
    EXPECT_EQ(CheckOut("0105", 0), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(EndSession(), 0);
}

TEST_F(OdbcEngineTest, AnUnknownDriverIsAFailedConnection) {
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=NoSuchDriver\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED);
}
