#include "OdbcEngine.h"
#include "Statements.h"

#include <gtest/gtest.h>

using namespace wardlen;
using namespace wardlen::statements;

// Style 120 reads the literal as year-month-day whatever language the server's login uses; a bare
// string would be open to that setting. SQLite gets the plain text. Single-digit parts are padded:
// month 3 becomes 03.
TEST(Statements, DateTimeLiterals) {
    const auto t = *common::EncodeDateTime({2024, 3, 5, 14, 7, 0, 0});
    EXPECT_EQ(DateTimeLiteral(Dialect::TSql, t), "CONVERT(DATETIME,'2024-03-05 14:07:00',120)");
    EXPECT_EQ(DateTimeLiteral(Dialect::Sqlite, t), "'2024-03-05 14:07:00'");
}

TEST(Statements, TSqlTextsToTheLetter) {
    const std::string s = "CONVERT(DATETIME,'2024-03-05 14:07:00',120)", e = "CONVERT(DATETIME,'2024-03-07 12:00:00',120)";
    const std::pair<std::string, std::string> cases[] = {
        {SelectSysPara(), "SELECT * FROM SysPara"},
        {SelectCardRight(), "SELECT * FROM CardRight WHERE CARDTYPE=9"},
        {InsertCardInfo(17, 274, s, e, 5, 1, 1, 2),
         "INSERT INTO CardInfo(CARDNO,CARDTYPE,EDITFLAG,CLOCKFLAG,HOLDER,IDNO,ISSUER,ISSUETIME,STATUS,STARTTIME,ENDTIME) "
         "VALUES(17,9,0,0,?,?,?,GETDATE(),1," + s + "," + e + ")"},
        {InsertCardInfo(17, 276, s, e, 5, 1, 1, 2),
         "INSERT INTO CardInfo(CARDNO,CARDTYPE,EDITFLAG,CLOCKFLAG,HOLDER,IDNO,ISSUER,ISSUETIME,STATUS,STARTTIME,ENDTIME,"
         "BREAKFAST) VALUES(17,9,0,0,?,?,?,GETDATE(),1," + s + "," + e + ",5)"},
        {InsertCardInfo(17, 277, s, e, 5, 1, 1, 2),
         "INSERT INTO CardInfo(CARDNO,CARDTYPE,EDITFLAG,CLOCKFLAG,HOLDER,IDNO,ISSUER,ISSUETIME,STATUS,STARTTIME,ENDTIME,"
         "UNLOCKFLAG,TIMEFLAG,NOFLAG,WEEKORD,WEEKFLAG,BREAKFAST) VALUES(17,9,0,0,?,?,?,GETDATE(),1," + s + "," + e +
             ",1,1,2,0,0,5)"},
        {DeleteCardInfo(17), "DELETE FROM CardInfo WHERE CARDNO=17"},
        {SelectRoom(), "SELECT * FROM ROOM WHERE LOCKNO=?"},
        {InsertCardLock(17), "INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) VALUES(17,?,1)"},
        {SelectCommonDoor(), "SELECT * FROM CommonDoor WHERE CODE=?"},
        {InsertCardDoor(17), "INSERT INTO CardDoor(CARDNO,DOORCODE) VALUES(17,?)"},
        {SelectDefaultDoors(), "SELECT * FROM CommonDoor WHERE DEFAULTFLAG<>0"},
        {SelectLiftFloors(17), "SELECT * FROM Floor WHERE LIFTFLAG<>0 AND ZONEID IN (SELECT FLOOR FROM ROOM,CardLock "
                               "WHERE ROOM.LOCKNO=CardLock.LOCKNO AND CardLock.CARDNO=17)"},
        {SelectLiftPortBits(17), "SELECT DISTINCT PortBit FROM LiftFloor WHERE FloorId IN (SELECT FLOOR FROM "
                                 "ROOM,CardLock WHERE ROOM.LOCKNO=CardLock.LOCKNO AND CardLock.CARDNO=17)"},
        {UpdateCardId(-5, 17), "UPDATE CARDINFO SET CARDID=-5 WHERE CARDNO=17"},
        {SupersedeCards(7, true, 1, 17),
         "UPDATE CARDINFO SET STATUS=7 WHERE CARDTYPE=9 AND BEDNO=1 AND STATUS=1 AND CARDNO<>17 AND EXISTS (SELECT 1 "
         "FROM CardLock theirs, CardLock mine WHERE theirs.CARDNO=CARDINFO.CARDNO AND mine.CARDNO=17 AND "
         "theirs.LOCKNO=mine.LOCKNO AND mine.LOCKNO NOT IN (SELECT PARENT FROM ROOM WHERE PARENT IS NOT NULL))"},
        {SupersedeCards(8, false, 1, 17),
         "UPDATE CARDINFO SET STATUS=8 WHERE CARDTYPE=9 AND BEDNO<>1 AND STATUS=1 AND CARDNO<>17 AND EXISTS (SELECT 1 "
         "FROM CardLock theirs, CardLock mine WHERE theirs.CARDNO=CARDINFO.CARDNO AND mine.CARDNO=17 AND "
         "theirs.LOCKNO=mine.LOCKNO AND mine.LOCKNO NOT IN (SELECT PARENT FROM ROOM WHERE PARENT IS NOT NULL))"},
        {SelectCardInfo(17), "SELECT * FROM CardInfo WHERE CARDNO=17"},
        {SelectCardLocks(17),
         "SELECT * FROM CardLock WHERE CARDNO=17 AND LOCKNO NOT IN (SELECT PARENT FROM ROOM WHERE PARENT IS NOT NULL) "
         "ORDER BY LOCKNO"},
        {SelectCardDoors(17), "SELECT * FROM CardDoor WHERE CARDNO=17 ORDER BY DOORCODE"},
        {RestoreCardStatus(17), "UPDATE CardInfo SET STATUS=1,ERASER=?,ERASETIME=NULL WHERE CARDNO=17"},
        {ChangeCardStatus(17, 3), "UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=GETDATE() WHERE CARDNO=17"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Markers in an ODBC call are filled by position, so the list of names must have one entry per ?
// in the same order. Passing true puts @MaxBed fourth, which moves @BedNo and @StartTime one place
// on.
TEST(Statements, ProcedureCallsNameEveryParameterInTheProceduresOrder) {
    const auto cardNo = GetCardNoCall();
    EXPECT_EQ(cardNo.text, "{call GetCardNo(?,?)}");
    EXPECT_EQ(cardNo.parameterNames, (std::vector<std::string>{"@MaxNo", "@CardNo"}));
    const auto bedV8 = GetBedNoCall(false);
    EXPECT_EQ(bedV8.text, "{call GetBedNo(?,?,?,?,?)}");
    EXPECT_EQ(bedV8.parameterNames, (std::vector<std::string>{"@CardNo", "@CardType", "@KeyFlag", "@BedNo", "@StartTime"}));
    const auto bedV9 = GetBedNoCall(true);
    EXPECT_EQ(bedV9.text, "{call GetBedNo(?,?,?,?,?,?)}");
    EXPECT_EQ(bedV9.parameterNames,
              (std::vector<std::string>{"@CardNo", "@CardType", "@KeyFlag", "@MaxBed", "@BedNo", "@StartTime"}));
}

// datetime('now') alone would be UTC; 'localtime' makes it the machine's local time, as GETDATE()
// is on SQL Server.
TEST(Statements, TheSqliteDialectAsksSqliteForTheTime) {
    EXPECT_EQ(ChangeCardStatus(17, 3, Dialect::Sqlite),
              "UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=datetime('now','localtime') WHERE CARDNO=17");
    EXPECT_NE(InsertCardInfo(17, 277, "'a'", "'b'", 0, 0, 0, 0, Dialect::Sqlite).find(",datetime('now','localtime'),1,"),
              std::string::npos);
}

// A semicolon ends a value in a connection string, so a value holding one is wrapped in braces and
// a closing brace inside it is doubled: p;w}d becomes {p;w}}d}. In the same way the server name
// db;UID=sa stays one value and does not set a second UID.
TEST(OdbcConnection, ValuesAreBracedSoTheyCannotAddAttributes) {
    LockDatabaseSettings settings;
    settings.password = "p;w}d";
    settings.port = 1433;
    const std::string text = OdbcEngine::ConnectionText(settings, "Lock_IC", "(local)");
    // Position 0 ties down the start of the string; what follows ClientCharset= is left open.
    EXPECT_EQ(text.find("DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=1433;DATABASE=Lock_IC;UID=Daskel;PWD={p;w}}d};"
                        "Encryption=require;Encrypt=yes;TDS_Version=7.4;ClientCharset="),
              0u)
        << "the whole connection encrypted unless Encrypt=0: " << text;
    settings.encrypt = false;
    EXPECT_NE(OdbcEngine::ConnectionText(settings, "Lock_IC", "(local)").find(";Encryption=request;Encrypt=no;"),
              std::string::npos);
    EXPECT_NE(OdbcEngine::ConnectionText(settings, "Lock_IC", "db;UID=sa").find("SERVER={db;UID=sa}"), std::string::npos);
}

TEST(OdbcConnection, MicrosoftsDriversTakeThePortAfterACommaAndNoFreeTdsKeywords) {
    LockDatabaseSettings settings;
    settings.password = "pw";
    settings.port = 1533;
    settings.encrypt = true;
    // Equality over the whole string also shows that PORT, TDS_Version and ClientCharset are
    // absent, and that spaces alone do not bring braces.
    for (const char* driver : {"ODBC Driver 18 for SQL Server", "SQL Server"}) {
        settings.driver = driver;
        EXPECT_EQ(OdbcEngine::ConnectionText(settings, "Lock_IC", "db1"),
                  "DRIVER=" + std::string(driver) + ";SERVER=db1,1533;DATABASE=Lock_IC;UID=Daskel;PWD=pw;Encrypt=yes");
    }
}

// The server names hotels use: this machine in any spelling, a named
// instance found through the SQL Server Browser when no port is set.
TEST(OdbcConnection, ServerNamesAndPorts) {
    struct Case { const char* driver; const char* server; int port; const char* expected; };
    // Port 0 means none is set. FreeTDS then gets 1433 for a plain host but no PORT for a named
    // instance; a set port wins over the instance name, so HOTEL-DB\LOCK with 1500 becomes
    // HOTEL-DB and PORT=1500. Fragments ending in DATABASE= show that nothing stands between the
    // server and the catalog.
    const Case cases[] = {
        {"FreeTDS", "(local)", 0, "SERVER=127.0.0.1;PORT=1433;"},
        {"FreeTDS", "(LOCAL)", 1500, "SERVER=127.0.0.1;PORT=1500;"},
        {"FreeTDS", "(local)\\SQLEXPRESS", 0, "SERVER=127.0.0.1\\SQLEXPRESS;DATABASE="},
        {"FreeTDS", ".\\SQLEXPRESS", 0, "SERVER=127.0.0.1\\SQLEXPRESS;DATABASE="},
        {"FreeTDS", "HOTEL-DB\\LOCK", 0, "SERVER=HOTEL-DB\\LOCK;DATABASE="},
        {"FreeTDS", "HOTEL-DB\\LOCK", 1500, "SERVER=HOTEL-DB;PORT=1500;"},
        {"ODBC Driver 18 for SQL Server", "(Local)\\SQLEXPRESS", 0, "SERVER=127.0.0.1\\SQLEXPRESS;DATABASE="},
        {"ODBC Driver 18 for SQL Server", "db1", 0, "SERVER=db1;DATABASE="},
        {"ODBC Driver 18 for SQL Server", "db1\\LOCK", 1533, "SERVER=db1,1533;DATABASE="},
    };
    for (const auto& c : cases) {
        LockDatabaseSettings settings;
        settings.driver = c.driver;
        settings.port = c.port;
        const std::string text = OdbcEngine::ConnectionText(settings, "Lock_IC", c.server);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.server << " " << c.port << ": " << text;
    }
    LockDatabaseSettings settings;
    settings.driver = "ODBC Driver 18 for SQL Server";
    settings.encrypt = true;
    settings.trustServerCertificate = true;
    settings.hostNameInCertificate = "lock.hotel.local";
    EXPECT_NE(OdbcEngine::ConnectionText(settings, "Lock_IC", "db1")
                  .find(";Encrypt=yes;TrustServerCertificate=yes;HostNameInCertificate=lock.hotel.local"),
              std::string::npos);
    settings.trustServerCertificate = false;
    settings.serverCertificate = "C:\\Kestavel\\lockdb.cer";
    EXPECT_NE(OdbcEngine::ConnectionText(settings, "Lock_IC", "db1").find(";ServerCertificate=C:\\Kestavel\\lockdb.cer"),
              std::string::npos);
}

TEST(OdbcConnection, TheSqliteDialectOpensTheCatalogFileAndNeverCreatesIt) {
    LockDatabaseSettings settings;
    settings.driver = "SQLite3";
    settings.dialect = "sqlite";
    // The semicolon forces braces around the path, and the trailing slash must not be doubled.
    // Password and server name do not appear in the result. NoCreat=1 keeps the driver from
    // creating a missing file.
    settings.folder = "/srv/lock;x/";
    settings.password = "secret";
    const std::string text = OdbcEngine::ConnectionText(settings, "Lock_IC", "(local)");
    EXPECT_EQ(text, "DRIVER=SQLite3;DATABASE={/srv/lock;x/Lock_IC.db};NoCreat=1;Timeout=5000");
}
