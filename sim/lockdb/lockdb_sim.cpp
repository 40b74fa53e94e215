// lockdb-sim: the simulated lock installation (the lock software's database).
#include "Catalog.h"
#include "Encodings.h"
#include "JournalFormat.h"
#include "common/DurableFile.h"
#include "common/IniDocument.h"

#include <algorithm>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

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
-- The valid cards of a room are found among the valid cards, not its history.
CREATE INDEX CardInfoByStatus ON CardInfo(STATUS);
-- As the lock software does: a card's locks and doors go with its record.
CREATE TRIGGER CardInfoDeleted AFTER DELETE ON CardInfo BEGIN
  DELETE FROM CardLock WHERE CARDNO = old.CARDNO;
  DELETE FROM CardDoor WHERE CARDNO = old.CARDNO;
END;
)SQL";

// The same tables as a real installation has them: fixed-width CHAR lock
// numbers and door codes (SQL Server pads them with blanks), NOT NULL
// columns, and a card's locks tied to its record by a foreign key.
std::string InstallationSchema() {
    std::string schema = kSchema;
    // Each piece carries enough of its surroundings to hit one table: CARDTYPE INTEGER also stands
    // in CardRight, but only CardInfo has EDITFLAG after it.
    const std::pair<const char*, const char*> changes[] = {
        {"CARDTYPE INTEGER, EDITFLAG", "CARDTYPE INTEGER NOT NULL, EDITFLAG"},
        {"STATUS INTEGER, STARTTIME", "STATUS INTEGER NOT NULL, STARTTIME"},
        {"CREATE TABLE CardLock (CARDNO INTEGER, LOCKNO VARCHAR(20),",
         "CREATE TABLE CardLock (CARDNO INTEGER NOT NULL REFERENCES CardInfo(CARDNO), LOCKNO CHAR(20) NOT NULL,"},
        {"CREATE TABLE CardDoor (CARDNO INTEGER, DOORCODE VARCHAR(20))",
         "CREATE TABLE CardDoor (CARDNO INTEGER NOT NULL, DOORCODE CHAR(20) NOT NULL)"},
        {"CREATE TABLE CommonDoor (CODE VARCHAR(20),", "CREATE TABLE CommonDoor (CODE CHAR(20) NOT NULL,"},
        {"ROOM (LOCKNO VARCHAR(20) PRIMARY KEY", "ROOM (LOCKNO CHAR(20) PRIMARY KEY"},
        {"PARENT VARCHAR(20)", "PARENT CHAR(20)"},
    };
    // Only the first match of a piece is replaced, and a piece that is not found is passed over
    // without a word, leaving that column in its loose form.
    for (const auto& [from, to] : changes) {
        const auto at = schema.find(from);
        if (at != std::string::npos) schema.replace(at, std::string(from).size(), to);
    }
    return schema;
}

// The rows name no columns, so their values follow the column order of kSchema. InstallationSchema
// keeps that order, which lets the same rows fill both forms. Room 0105 has 0100 as its parent, so
// the demo also holds a case of the parent rooms that Check leaves out of its search for mixed
// stays.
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

// `utf8` padded with blanks to `columns` terminal columns: a Chinese
// character takes two, so the columns after a name stay in line.
std::string PaddedToColumns(const std::string& utf8, int columns) {
    int width = 0;
    // Steps from character to character, not byte to byte; the increment is the length found from
    // the lead byte.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // A stray continuation byte (0x80 to 0xBF) counts as one byte, so the loop moves on even
        // in text that is not valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        width += length >= 3 ? 2 : 1; // CJK and the other wide characters lie at and above U+0800
        i += length;
    }
    // One three-byte character and one ASCII letter make a width of 3, so 16 columns need 13
    // blanks. Text wider than the column is returned uncut; without the max, its negative
    // difference would turn into a huge size.
    return utf8 + std::string(static_cast<std::size_t>(std::max(0, columns - width)), ' ');
}

int Usage() {
    std::cerr << "usage: lockdb-sim init [DIR] [--software-type N] [--installation-schema]\n"
                 "                     [--card-numbers rising|lowest-free]\n"
                 "                                                   create the lock database and Wardlen.ini in DIR;\n"
                 "                                                   --installation-schema: CHAR lock numbers and door\n"
                 "                                                   codes, NOT NULL columns and a foreign key, as a\n"
                 "                                                   real installation's SQL Server has them;\n"
                 "                                                   --card-numbers: how GetCardNo hands numbers out\n"
                 "                                                   (rising, the default: above every number given,\n"
                 "                                                   the lowest free one past @MaxNo; lowest-free:\n"
                 "                                                   always the lowest free one, as a lock software\n"
                 "                                                   may: a new card's number says nothing of its age)\n"
                 "       lockdb-sim cards [DIR] [--software-type N]  list the cards recorded in it\n"
                 "       lockdb-sim check [DIR] [--software-type N]  list where the records (in Wardlen.ini's Folder, else\n"
                 "                                                   DIR), the card on the encoder\n"
                 "                                                   (READER_SIM_DIR, else DIR/encoder) and Wardlen's\n"
                 "                                                   journals disagree (exit status 1), then the\n"
                 "                                                   cards whose outcome a stop left unknown\n"
                 "                                                   (Wardlen.unsettled; exit status 3 when these\n"
                 "                                                   are all there is)\n"
                 "The installation's folder is DIR (or --dir DIR), else WARDLEN_HOME.\n"
                 "Software types: 1 Lock_IC (default), 2 Lock_Mifare, 3 and 6 Lock_RLE_B, 4 Lock_WQO, 5 Lock_VZU.\n";
    return 2;
}

// True for a folder as well as a file. False means that stat failed, whatever the reason.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int Init(const std::string& dir, const std::string& catalog, bool installationSchema, const std::string& cardNumbers) {
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + catalog + ".db";
    if (Exists(path)) {
        std::cerr << "lockdb-sim: " << path << " already exists\n";
        return 1;
    }
    // The file holds the system key (SysPara.KEYSTR) and the guests' names:
    // its owner and group only, whatever the umask. SQLite gives its -wal
    // and -shm files the database file's mode.
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (made < 0) {
        std::cerr << "lockdb-sim: cannot create " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    ::fchmod(made, 0640);
    ::close(made);
    sqlite3* db = nullptr;
    char* error = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    const std::string schema = installationSchema ? InstallationSchema() : kSchema;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kDemo, nullptr, nullptr, &error);
    if (rc == SQLITE_OK && cardNumbers != "rising")
        rc = sqlite3_exec(db, ("CREATE TABLE SimCardNumbers (MODE TEXT NOT NULL); INSERT INTO SimCardNumbers VALUES ('" +
                               cardNumbers + "')").c_str(),
                          nullptr, nullptr, &error);
    // Write-ahead logging, as a database server keeps its log: a commit is one
    // flush of the log instead of a rollback journal made, flushed twice and
    // removed. Kept in the file, so every program that opens it writes so.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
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
        // Wardlen.ini may come to hold the lock database's password: its owner's alone.
        const std::string text = "; The simulated lock installation beside this file.\n[LockDatabase]\nEngine=sqlite\n";
        const int fd = ::open(ini.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                             ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            std::cerr << "lockdb-sim: cannot write " << ini << "\n";
            return 1;
        }
    }
    std::cout << "created " << path << "\n";
    return 0;
}

int Cards(const std::string& dir, const std::string& catalog) {
    const std::string path = dir + "/" + catalog + ".db";
    sqlite3* db = nullptr;
    // Opened read-only, so listing neither creates nor changes a database. When the file is
    // missing db is still null, which sqlite3_close accepts.
    if (!Exists(path) || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "lockdb-sim: cannot open " << path << "\n";
        sqlite3_close(db);
        return 1;
    }
    // Locks and doors are gathered by subqueries so that each card stays one row; joining both
    // tables would turn a card with 2 locks and 3 doors into 6 rows.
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
    // A card without locks has a null there, which must not reach printf's %s. The pointers last
    // only until the next sqlite3_step, so each row is printed before it.
    auto text = [&](int i) {
        const auto* t = sqlite3_column_text(stmt, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    };
    // The holder is padded beforehand because a width such as %-16s counts bytes and would shift
    // the columns after a Chinese name.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        std::printf("%-7s %-6s %s %-19s  %-19s  %-12s %s\n", text(0), text(1), PaddedToColumns(text(2), 16).c_str(),
                    text(3), text(4), text(5), text(6));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // What the numbers mean, apart from the rows a script reads.
    std::fprintf(stderr, "STATUS: 1 valid, 3 erased, 7 superseded by a new card for the same bed, 8 superseded by a "
                         "new card for another bed of the room, or checked out\n");
    return 0;
}

// The rows of a query, every value as text ("NULL" for null).
std::vector<std::vector<std::string>> Query(sqlite3* db, const std::string& sql) {
    // A statement that cannot be prepared gives no rows, just like a query that finds nothing.
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // SQLite turns numbers into text here, so callers compare with strings such as "1".
            const auto* t = sqlite3_column_text(stmt, i);
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

int Check(const std::string& dir, int softwareType) {
    // The lock database where the installation's Wardlen.ini says it is (Folder=), else beside it.
    std::string folder = common::IniDocument::LoadFile(dir + "/Wardlen.ini").GetString("LockDatabase", "Folder", "");
    if (folder.empty()) folder = dir;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const std::string path = folder + "/" + wardlen::CatalogOf(softwareType) + ".db";
    sqlite3* db = nullptr;
    if (!Exists(path) || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "lockdb-sim: cannot open " << path << "\n";
        sqlite3_close(db);
        return 1;
    }
    int disagreements = 0;
    auto report = [&](const std::string& line) {
        std::cout << line << "\n";
        ++disagreements;
    };
    // Cards whose outcome recovery could not prove: listed apart, they are
    // no disagreement of the records but work for the front desk.
    std::vector<std::string> unknown;
    std::set<std::string> unknownCards;
    if (const auto unsettled = common::ReadWholeFile(dir + "/Wardlen.unsettled")) {
        std::istringstream lines(*unsettled);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto at = line.find(" card ");
            if (at == std::string::npos) continue;
            unknown.push_back(line);
            unknownCards.insert(line.substr(at + 6, line.find(' ', at + 6) - (at + 6)));
        }
    }
    for (const auto& row : Query(db, "SELECT CARDNO FROM CardInfo WHERE CARDTYPE=9 AND STATUS=1 AND IFNULL(CARDID,0)=0"))
        if (!unknownCards.count(row[0]))
            report("card " + row[0] + ": valid in the lock database, but no card was recorded as written (CARDID 0)");

    // A room with valid guest cards of more than one stay: a former guest's
    // card still opens the door. A stay is its guest, as a copy names the
    // same one (its check-out may move); a card without a name, its period.
    for (const auto& row : Query(db, "SELECT l.LOCKNO, group_concat(i.CARDNO), count(DISTINCT CASE WHEN "
                                     "IFNULL(i.HOLDER,'')<>'' THEN 'guest:' || i.HOLDER ELSE 'period:' || "
                                     "IFNULL(i.STARTTIME,'') || '/' || IFNULL(i.ENDTIME,'') END) FROM CardInfo i JOIN "
                                     "CardLock l ON l.CARDNO=i.CARDNO WHERE i.CARDTYPE=9 AND i.STATUS=1 AND l.LOCKNO "
                                     "NOT IN (SELECT PARENT FROM ROOM WHERE PARENT IS NOT NULL) GROUP BY l.LOCKNO "
                                     "HAVING count(DISTINCT CASE WHEN IFNULL(i.HOLDER,'')<>'' THEN 'guest:' || "
                                     "i.HOLDER ELSE 'period:' || IFNULL(i.STARTTIME,'') || '/' || IFNULL(i.ENDTIME,'') "
                                     "END) > 1"))
        report("room " + row[0] + ": valid cards of " + row[2] + " stays (cards " + row[1] +
               "): only the newest stay's cards should open it");

    const char* simDir = std::getenv("READER_SIM_DIR");
    const std::string encoder = std::string(simDir && *simDir ? simDir : dir + "/encoder") + "/encoder.ini";
    const auto state = common::IniDocument::LoadFile(encoder);
    const std::string data = state.GetString("Card", "Data", "");
    const int model = wardlen::ModelCodeOf(softwareType);
    // The chip whose identifier a valid row holds lies on the encoder without that card: the card is gone.
    if (state.GetInteger("Card", "Present", 0) != 0 && state.GetInteger("Card", "Id", 0) != 0) {
        const std::string id = std::to_string(state.GetInteger("Card", "Id", 0));
        const int onChip = wardlen::CardKind(data) == wardlen::kGuestCardKind ? wardlen::CardNumberOf(data, model) : 0;
        for (const auto& row : Query(db, "SELECT CARDNO FROM CardInfo WHERE CARDTYPE=9 AND STATUS=1 AND CARDID=" + id))
            if (row[0] != std::to_string(onChip))
                report("card " + row[0] + ": valid in the lock database, but its chip (identifier " + id +
                       ") lies on the encoder without it: the card no longer exists");
    }
    if (state.GetInteger("Card", "Present", 0) != 0 && wardlen::CardKind(data) == wardlen::kGuestCardKind &&
        wardlen::CardNumberOf(data, model) > 0) {
        const std::string number = std::to_string(wardlen::CardNumberOf(data, model));
        const std::string id = std::to_string(state.GetInteger("Card", "Id", 0));
        const auto rows = Query(db, "SELECT STATUS, IFNULL(CARDID,0) FROM CardInfo WHERE CARDNO=" + number);
        if (rows.empty())
            report("the card on the encoder, card " + number + ", has no record in the lock database");
        else if (rows[0][0] == "7" || rows[0][0] == "8")
            std::cout << "the card on the encoder, card " << number << ", is retired (status " << rows[0][0]
                      << ": a newer stay, or a check-out): its locks no longer open for it\n";
        else if (rows[0][0] != "1")
            report("the card on the encoder, card " + number + ", still holds its data but is recorded with status " +
                   rows[0][0]);
        else if (rows[0][1] != id)
            report("the card on the encoder, card " + number + ", has identifier " + id + "; its record says " +
                   rows[0][1]);
    }
    sqlite3_close(db);

    for (const auto& name : common::FileNamesIn(dir)) {
        if (!wardlen::IsJournalFileName(name)) continue;
        const bool legacy = name == wardlen::kLegacyJournal;
        const auto bytes = common::ReadWholeFile(dir + "/" + name);
        const auto journal = bytes ? wardlen::ParseJournal(*bytes, legacy) : std::nullopt;
        if (!journal) {
            report(name + " is damaged: the next session start keeps it aside and acts on nothing in it");
            continue;
        }
        std::string entries;
        for (const auto& e : journal->entries)
            entries += std::string(entries.empty() ? "" : ", ") + (e.kind == wardlen::Intent::Kind::Issue ? "issue " : "erase ") +
                       std::to_string(e.cardNo) + " at " + (e.step == wardlen::Step::Unknown ? e.stepName : wardlen::StepName(e.step));
        if (!entries.empty())
            report(name + " holds unfinished work (" + entries + "): settled at the next session start once its "
                          "owner has ended");
    }
    if (disagreements == 0) std::cout << "the records, the card on the encoder and the journals agree\n";
    if (!unknown.empty()) {
        std::cout << "unknown outcomes (Wardlen.unsettled; remove a line once the front desk has settled it):\n";
        for (const auto& line : unknown) std::cout << "  " << line << "\n";
    }
    return disagreements > 0 ? 1 : unknown.empty() ? 0 : 3;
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
    bool installationSchema = false;
    std::string cardNumbers = "rising";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--installation-schema") {
            installationSchema = true;
        } else if (a == "--card-numbers" && i + 1 < argc) {
            cardNumbers = argv[++i];
            if (cardNumbers != "rising" && cardNumbers != "lowest-free") return Usage();
        } else if ((a == "--software-type" || a == "--dir") && i + 1 < argc) {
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
    if (command == "init") return Init(dir, catalog, installationSchema, cardNumbers);
    if (command == "cards") return Cards(dir, catalog);
    if (command == "check") return Check(dir, softwareType);
    return Usage();
}
