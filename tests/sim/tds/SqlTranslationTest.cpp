#include "SqlTranslation.h"

#include <gtest/gtest.h>

TEST(SqlTranslation, OnlyTheDateTimeFormsWardlenSendsAreTranslated) {
    struct Case { const char* tsql; const char* sqlite; };
    const Case cases[] = {
        {"UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=GETDATE() WHERE CARDNO=7",
         "UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=datetime('now','localtime') WHERE CARDNO=7"},
        {"VALUES(CONVERT(DATETIME,'2024-03-05 14:07:00',120),convert ( datetime , '2024-03-07 12:00:00' , 120 ))",
         "VALUES('2024-03-05 14:07:00','2024-03-07 12:00:00')"},
        {"SELECT getdate ( )", "SELECT datetime('now','localtime')"},
        {"SELECT 'GETDATE()' AS x", "SELECT 'GETDATE()' AS x"},               // inside a literal: untouched
        {"SELECT MYGETDATE()", "SELECT MYGETDATE()"},                         // another name
        {"SELECT CONVERT(DATETIME,'2024-03-05 14:07:00.123',121)", "SELECT '2024-03-05 14:07:00.123'"},
        // Any other CONVERT is the server function's; table hints go.
        {"SELECT CONVERT(VARCHAR(23), GETDATE(), 121)", "SELECT tds_convert('VARCHAR',23, datetime('now','localtime'), 121)"},
        {"SELECT CONVERT(int, '12')", "SELECT tds_convert('INT',0, '12')"},
        {"SELECT HOLDER FROM CardInfo WITH (NOLOCK) WHERE CARDNO=1", "SELECT HOLDER FROM CardInfo  WHERE CARDNO=1"},
        {"SELECT HOLDER FROM CardInfo (nolock)", "SELECT HOLDER FROM CardInfo "},
        {"SELECT HOLDER FROM CardInfo WITH (UPDLOCK, HOLDLOCK)", "SELECT HOLDER FROM CardInfo "},
        {"SELECT GETDATE", "SELECT GETDATE"},
    };
    for (const auto& c : cases) EXPECT_EQ(tdssim::ToSqlite(c.tsql), c.sqlite) << c.tsql;
}
