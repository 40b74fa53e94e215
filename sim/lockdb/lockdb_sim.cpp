// lockdb-sim: the simulated lock installation (the lock software's database).
#include "Catalog.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE SysPara (DBVER INTEGER, LOCKVER INTEGER, HOTELID INTEGER, GROUPID INTEGER, LIFTPORT INTEGER,
                      KEYFLAG INTEGER, CARDSECTION INTEGER, KEYSTR VARCHAR(12));
CREATE TABLE CardInfo (CARDNO INTEGER PRIMARY KEY, CARDTYPE INTEGER, EDITFLAG INTEGER, CLOCKFLAG INTEGER,
                       HOLDER VARCHAR(50), IDNO VARCHAR(50), ISSUER VARCHAR(50), ISSUETIME DATETIME,
                       ERASER VARCHAR(50), ERASETIME DATETIME, STATUS INTEGER, STARTTIME DATETIME, ENDTIME DATETIME,
                       CARDID INTEGER DEFAULT 0, BEDNO INTEGER, BREAKFAST INTEGER, UNLOCKFLAG INTEGER,
                       TIMEFLAG INTEGER, NOFLAG INTEGER, WEEKORD INTEGER, WEEKFLAG INTEGER);
CREATE TABLE CardLock (CARDNO INTEGER, LOCKNO VARCHAR(20), STATUSFLAG INTEGER);
CREATE TABLE CardDoor (CARDNO INTEGER, DOORCODE VARCHAR(20));
CREATE TABLE CommonDoor (CODE VARCHAR(20), NAME VARCHAR(50), DEFAULTFLAG INTEGER, DOORID INTEGER);
CREATE TABLE CardRight (CARDTYPE INTEGER, UNLOCKFLAG INTEGER, NOFLAG INTEGER);
CREATE TABLE ROOM (LOCKNO VARCHAR(20) PRIMARY KEY, LOCKID INTEGER, FLOOR INTEGER, PARENT VARCHAR(20));
CREATE TABLE Floor (ZONEID INTEGER, NAME VARCHAR(50), LIFTFLAG INTEGER);
CREATE TABLE LiftFloor (FloorId INTEGER, PortBit INTEGER);
CREATE INDEX CardLockByCard ON CardLock(CARDNO);
CREATE INDEX CardLockByLock ON CardLock(LOCKNO);
CREATE INDEX CardDoorByCard ON CardDoor(CARDNO);
-- As the lock software does: a card's locks and doors go with its record.
CREATE TRIGGER CardInfoDeleted AFTER DELETE ON CardInfo BEGIN
  DELETE FROM CardLock WHERE CARDNO = old.CARDNO;
  DELETE FROM CardDoor WHERE CARDNO = old.CARDNO;
END;
)SQL";

constexpr const char* kDemo = R"SQL(
INSERT INTO SysPara VALUES (282, 3, 1234, 1, 0, 4, 1, 'A1B2C3D4E5F6');
INSERT INTO Floor VALUES (1, '1F', 1), (2, '2F', 1);
INSERT INTO LiftFloor VALUES (1, 2), (2, 4);
INSERT INTO ROOM VALUES ('0100', 100, 1, NULL);
INSERT INTO ROOM VALUES ('0101', 1, 1, NULL), ('0102', 2, 1, NULL), ('0103', 3, 1, NULL), ('0104', 4, 1, NULL),
                        ('0105', 5, 1, '0100');
INSERT INTO ROOM VALUES ('0201', 1, 2, NULL), ('0202', 2, 2, NULL), ('0203', 3, 2, NULL), ('0204', 4, 2, NULL),
                        ('0205', 5, 2, NULL);
-- The encoder test dialog's default room, so its write works on the demo as it opens.
INSERT INTO ROOM VALUES ('01', 9, 1, NULL);
INSERT INTO CommonDoor VALUES ('0000', 'Main gate', 0, 2), ('0001', 'Pool', 0, 4), ('0002', 'Gym', 0, 8),
                              ('D001', 'Lobby', 1, 16);
INSERT INTO CardRight VALUES (9, 0, 0);
)SQL";

int Usage() {
    std::cerr << "usage: lockdb-sim init [DIR] [--software-type N]   create the lock database and Wardlen.ini in DIR\n"
                 "       lockdb-sim cards [DIR] [--software-type N]  list the cards recorded in it\n"
                 "The installation's folder is DIR (or --dir DIR), else WARDLEN_HOME.\n"
                 "Software types: 1 Lock_IC (default), 2 Lock_Mifare, 3 and 6 Lock_RLE_B, 4 Lock_WQO, 5 Lock_VZU.\n";
    return 2;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int Init(const std::string& dir, const std::string& catalog) {
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + catalog + ".db";
    if (Exists(path)) {
        std::cerr << "lockdb-sim: " << path << " already exists\n";
        return 1;
    }
    sqlite3* db = nullptr;
    char* error = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &error);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kDemo, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::cerr << "lockdb-sim: " << (error ? error : sqlite3_errmsg(db)) << "\n";
        sqlite3_free(error);
        sqlite3_close(db);
        std::remove(path.c_str());
        return 1;
    }
    sqlite3_close(db);
    const std::string ini = dir + "/Wardlen.ini";
    if (!Exists(ini)) {
        std::ofstream out(ini);
        out << "; The simulated lock installation beside this file.\n[LockDatabase]\nEngine=sqlite\n";
    }
    std::cout << "created " << path << "\n";
    return 0;
}

int Cards(const std::string& dir, const std::string& catalog) {
    const std::string path = dir + "/" + catalog + ".db";
    sqlite3* db = nullptr;
    if (!Exists(path) || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "lockdb-sim: cannot open " << path << "\n";
        sqlite3_close(db);
        return 1;
    }
    const char* sql =
        "SELECT CARDNO, STATUS, IFNULL(HOLDER,''), STARTTIME, ENDTIME, "
        "(SELECT group_concat(LOCKNO, ',') FROM CardLock l WHERE l.CARDNO = c.CARDNO), "
        "(SELECT IFNULL(group_concat(DOORCODE, ','), '') FROM CardDoor d WHERE d.CARDNO = c.CARDNO) "
        "FROM CardInfo c ORDER BY CARDNO";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::cerr << "lockdb-sim: " << sqlite3_errmsg(db) << "\n";
        sqlite3_close(db);
        return 1;
    }
    std::printf("%-7s %-6s %-16s %-19s  %-19s  %-12s %s\n", "CARDNO", "STATUS", "HOLDER", "START", "END", "LOCKS",
                "DOORS");
    auto text = [&](int i) {
        const auto* t = sqlite3_column_text(stmt, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    };
    while (sqlite3_step(stmt) == SQLITE_ROW)
        std::printf("%-7s %-6s %-16s %-19s  %-19s  %-12s %s\n", text(0), text(1), text(2), text(3), text(4), text(5),
                    text(6));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        Usage();
        return 0;
    }
    std::string dir;
    int softwareType = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--software-type" || a == "--dir") && i + 1 < argc) {
            if (a == "--dir") dir = argv[++i];
            else softwareType = std::atoi(argv[++i]);
        } else if (dir.empty() && a.rfind("--", 0) != 0) {
            dir = a;
        } else {
            return Usage();
        }
    }
    if (dir.empty()) {
        const char* home = std::getenv("WARDLEN_HOME");
        dir = home ? home : "";
    }
    if (dir.empty()) {
        std::cerr << "lockdb-sim: name the installation's folder (DIR, --dir DIR or WARDLEN_HOME)\n";
        return 2;
    }
    const std::string catalog = wardlen::CatalogOf(softwareType);
    if (catalog.empty()) {
        std::cerr << "lockdb-sim: software type must be 1 to 6\n";
        return 2;
    }
    std::cerr << "installation: " << dir << "\n";
    if (command == "init") return Init(dir, catalog);
    if (command == "cards") return Cards(dir, catalog);
    return Usage();
}
