/*
 * Compares whole statements before and after tdssim::ToSqlite, which rewrites a few T-SQL date
 * forms for SQLite and passes everything else through unchanged.
 */
#include "SqlTranslation.h"

#include <gtest/gtest.h>

TEST(SqlTranslation, OnlyTheDateTimeFormsWardlenSendsAreTranslated) {
    struct Case { const char* tsql; const char* sqlite; };
    // Case and spacing inside the forms do not matter. A near miss must come out exactly as it
    // went in: GETDATE without parentheses, or as the tail of a longer name, is no call.
    const Case cases[] = {
        {"UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=GETDATE() WHERE CARDNO=7",
         "UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=datetime('now','localtime') WHERE CARDNO=7"},
        {"VALUES(CONVERT(DATETIME,'2024-03-05 14:07:00',120),convert ( datetime , '2024-03-07 12:00:00' , 120 ))",
         "VALUES('2024-03-05 14:07:00','2024-03-07 12:00:00')"},
        {"SELECT getdate ( )", "SELECT datetime('now','localtime')"},
        {"SELECT 'GETDATE()' AS x", "SELECT 'GETDATE()' AS x"},               // inside a literal: untouched
        {"SELECT MYGETDATE()", "SELECT MYGETDATE()"},                         // another name
        {"SELECT CONVERT(DATETIME,'x',121)", "SELECT CONVERT(DATETIME,'x',121)"}, // another style: SQLite refuses it
        {"SELECT GETDATE", "SELECT GETDATE"},
    };
    for (const auto& c : cases) EXPECT_EQ(tdssim::ToSqlite(c.tsql), c.sqlite) << c.tsql;
}
