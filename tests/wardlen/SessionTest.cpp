/*
 * Drives the library's exported calls as a host program would and checks what they leave behind:
 * the return code, the values given to the encoder, rows in the lock database and text in
 * Wardlen.log. NewKey and ChangeLogUser need a session opened by StartSession or StartSession_v2,
 * and EndSession closes it. The SessionTest cases repeat for each engine, while the others run
 * once. Where a test needs a second session or a driver folder of its own, LibraryCopy loads
 * another copy of the library next to the linked one.
 */
#include "WardlenFixture.h"

#include "common/IniDocument.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <dlfcn.h>
#include <thread>

// The session rules through every engine; the SQLite engine alone for the rest.
using SessionTest = OverEachEngine<WardlenTest>;
INSTANTIATE_TEST_SUITE_P(Engines, SessionTest, EveryEngine(), EngineName);

TEST_P(SessionTest, StartSetsUpTheEncoderFromSysPara) {
    Start();
    EXPECT_EQ(Encoder("Setup", "HotelId"), "1234");
    EXPECT_EQ(Encoder("Setup", "GroupId"), "1");
    EXPECT_EQ(Encoder("Setup", "Mode"), "0");
    EXPECT_EQ(Encoder("Setup", "LockVersion"), "3");
    EXPECT_EQ(Encoder("Setup", "KeySection"), "1");
    EXPECT_EQ(Encoder("Setup", "InitKeyMode"), "0");
    EXPECT_EQ(Encoder("Setup", "KeyFlag"), "4");
    EXPECT_EQ(Encoder("Setup", "SystemKey"), "A1B2C3D4E5F6");
    EXPECT_EQ(Encoder("Setup", "SwitchKeyMode"), "1");
    EXPECT_EQ(Encoder("Setup", "SwitchKeyFlag"), "4");
    EXPECT_EQ(Encoder("Setup", "SwitchSystemKey"), "A1B2C3D4E5F6");
}

// The rows pin three separate rules. With DBVER 282 the LOCKVER column is passed on (7); with 280
// the host's version decides, 9 giving 3 and 8 giving 2; DBVER 276 gives 2 even for version 9.
// KEYFLAG 5 is kept, while 6 and 0 become 4. KEYSTR is read as six pairs of hex digits, and a pair
// that is missing or unreadable becomes FF: Z1B2C3D4E5F6 gives FFB2C3D4E5F6, while the lone last
// digit of A1B2C3D4E5F gives 0F.
TEST_P(SessionTest, LockVersionKeyFlagAndSystemKeyRules) {
    struct Case { int dbver; int lockver; int version; int keyflag; const char* keystr; const char* lockVersion;
                  const char* keyFlag; const char* key; };
    const Case cases[] = {
        {276, 9, 9, 5, "'a1b2c3d4e5f6'", "2", "5", "A1B2C3D4E5F6"},
        {280, 9, 9, 6, "'A1B2C3D4E5'", "3", "4", "A1B2C3D4E5FF"},
        {280, 9, 8, 4, "'Z1B2C3D4E5F6'", "2", "4", "FFB2C3D4E5F6"},
        {281, 9, 9, 4, "NULL", "3", "4", "FFFFFFFFFFFF"},
        {282, 7, 8, 4, "'A1B2C3D4E5F'", "7", "4", "A1B2C3D4E50F"},
        {282, 7, 9, 0, "''", "7", "4", "FFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        // keystr goes into the statement as it stands, so each row brings its own SQL quotes and
        // one can store a real NULL.
        Sql("UPDATE SysPara SET DBVER=" + std::to_string(c.dbver) + ", LOCKVER=" + std::to_string(c.lockver) +
            ", KEYFLAG=" + std::to_string(c.keyflag) + ", KEYSTR=" + c.keystr);
        ASSERT_EQ(StartSession_v2(1, c.version, nullptr, nullptr), 0);
        EXPECT_EQ(Encoder("Setup", "LockVersion"), c.lockVersion) << c.dbver << " v" << c.version;
        EXPECT_EQ(Encoder("Setup", "KeyFlag"), c.keyFlag) << c.keyflag;
        EXPECT_EQ(Encoder("Setup", "SystemKey"), c.key) << c.keystr;
        EXPECT_EQ(EndSession(), 0);
    }
}

// LOCKVER is 3 in each database, so the differences come from the software type: type 5 reports
// lock version 2 all the same, types 3 and 6 set InitKeyMode to 1, and type 6 alone uses mode 2.
// Types 3 and 6 share the catalog name Lock_RLE_B.
TEST_F(WardlenTest, EditionsChooseModeInitKeyModeAndLockVersion) {
    struct Case { int type; const char* mode; const char* initKeyMode; const char* lockVersion; };
    const Case cases[] = {{2, "0", "0", "3"}, {3, "0", "1", "3"}, {4, "0", "0", "3"}, {5, "0", "0", "2"}, {6, "2", "1", "3"}};
    for (const auto& c : cases) {
        testsupport::TempDir other;
        testsupport::PrepareInstallation(other.Path(), c.type);
        testsupport::LockDbExec(other.Path(), "UPDATE SysPara SET LOCKVER=3",
                                c.type == 2 ? "Lock_Mifare" : c.type == 4 ? "Lock_WQO" : c.type == 5 ? "Lock_VZU" : "Lock_RLE_B");
        ASSERT_EQ(StartSession(c.type, nullptr, nullptr), 0) << c.type;
        EXPECT_EQ(testsupport::EncoderValue(other.Path(), "Setup", "Mode"), c.mode) << c.type;
        EXPECT_EQ(testsupport::EncoderValue(other.Path(), "Setup", "InitKeyMode"), c.initKeyMode) << c.type;
        EXPECT_EQ(testsupport::EncoderValue(other.Path(), "Setup", "LockVersion"), c.lockVersion) << c.type;
        EXPECT_EQ(EndSession(), 0);
    }
}

// A refused type still closes the session that was open. The first round does that; the later ones
// run without a session and must answer 87 as well.
TEST_P(SessionTest, UnknownSoftwareTypeEndsARunningSession) {
    Start();
    for (int type : {0, 7, 8, 9, 10, -1}) EXPECT_EQ(StartSession_v2(type, 8, nullptr, nullptr), 87) << type;
    int32_t cardNo = 0;
    EXPECT_EQ(NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo), WARDLEN_NO_SESSION);
    EXPECT_EQ(ChangeLogUser("x"), WARDLEN_NO_SESSION);
    EXPECT_EQ(EndSession(), WARDLEN_NO_SESSION);
}

TEST_P(SessionTest, EndSessionTwice) {
    Start();
    EXPECT_EQ(EndSession(), 0);
    EXPECT_EQ(EndSession(), WARDLEN_NO_SESSION);
}

// The steps take the same database apart further each time, so their order matters: SysPara is
// empty, then gone, then back with too few columns. An empty table has a code of its own; a
// missing table and missing columns share WARDLEN_DATABASE_FAILED.
TEST_P(SessionTest, FailedStartsReportTheirCodes) {
    Sql("DELETE FROM SysPara");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_NO_SYSTEM_PARAMETERS);
    EXPECT_EQ(EndSession(), WARDLEN_NO_SESSION);

    EXPECT_EQ(StartSession_v2(2, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED) << "no Lock_Mifare.db here";
    EXPECT_FALSE(testsupport::FileExists(dir.File("Lock_Mifare.db"))) << "Wardlen never creates a lock database";

    Sql("DROP TABLE SysPara");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_DATABASE_FAILED);

    Sql("CREATE TABLE SysPara (DBVER INTEGER, HOTELID INTEGER); INSERT INTO SysPara VALUES (282, 1)");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_DATABASE_FAILED) << "missing columns, not a crash";
    EXPECT_EQ(EndSession(), WARDLEN_NO_SESSION);
}

// A null operator gives the name Interface as ISSUER. ChangeLogUser then takes effect inside the
// running session: the same card's row gets Night desk as ERASER with no restart in between.
TEST_F(WardlenTest, StartSessionDefaultsToLocalServerAndInterfaceOperator) {
    testsupport::TempDir mifare;
    testsupport::PrepareInstallation(mifare.Path(), 2);
    ASSERT_EQ(StartSession(2, nullptr, nullptr), 0);
    int32_t cardNo = 0;
    ASSERT_EQ(NewKey(1, "0101", nullptr, kPeriod, nullptr, nullptr, 0, 1, &cardNo), 0);
    EXPECT_EQ(testsupport::LockDbColumn(mifare.Path(), "SELECT ISSUER FROM CardInfo", "Lock_Mifare"),
              std::vector<std::string>{"Interface"});
    ASSERT_EQ(ChangeLogUser("Night desk"), 0);
    ASSERT_EQ(EraseKeyCard(1, 0), 0);
    EXPECT_EQ(testsupport::LockDbColumn(mifare.Path(), "SELECT ERASER FROM CardInfo", "Lock_Mifare"),
              std::vector<std::string>{"Night desk"});
}

TEST_F(WardlenTest, AFailedStartLeavesNothingSoACorrectedWardlenIniCountsAtOnce) {
    const std::string good = testsupport::ReadFile(dir.File("Wardlen.ini"));
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=sqlite\nFolder=" + dir.File("nowhere") + "\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED);
    testsupport::WriteFile(dir.File("Wardlen.ini"), good);
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), 0) << "the corrected settings are read at the next start";
    EXPECT_EQ(EndSession(), 0);
}

// A host that calls from two threads at once: the calls wait for each other.
TEST_F(WardlenTest, OverlappingCallsFromTwoThreadsAreServedOneAtATime) {
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread sessions([&] {
        for (int i = 0; i < 150; ++i) {
            EndSession();
            if (const int32_t r = StartSession_v2(1, 8, nullptr, "Desk"); r != 0) {
                ADD_FAILURE() << "start " << r;
                ++unexpected;
            }
        }
        stop = true;
    });
    // A plain int is enough, as only the main thread touches it; stop and unexpected are shared
    // and therefore atomic.
    int issued = 0;
    while (!stop) {
        SetEncoder("Card", "Data", "");
        int32_t cardNo = 0;
        // An issue may fall between the other thread's EndSession and its next start, so
        // WARDLEN_NO_SESSION is an expected answer here.
        const int32_t r = NewKey(1, "0101", "", kPeriod, nullptr, nullptr, 0, 1, &cardNo);
        if (r == 0) ++issued;
        else if (r != WARDLEN_NO_SESSION) {
            ADD_FAILURE() << "issue " << r;
            ++unexpected;
        }
    }
    sessions.join();
    EXPECT_EQ(unexpected, 0);
    // An issue that was refused must leave no row, or the count would exceed the successful calls.
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), std::to_string(issued)) << "every card issued is recorded";
}

// Notepad's "UTF-8" (with a byte-order mark) and "Unicode" (UTF-16) both
// count, as they do for the Windows settings functions.
TEST_F(WardlenTest, AWardlenIniSavedAsUnicodeIsRead) {
    const std::string utf8 = "\xEF\xBB\xBF[LockDatabase]\r\nEngine=sqlite\r\n";
    std::string utf16 = "\xFF\xFE";
    // Each character gets a zero byte after it, low byte first as the FF FE mark announces. The
    // text has 31 characters, giving 2 + 62 = 64 bytes here and 3 + 31 = 34 for UTF-8; the failure
    // message prints that size to tell the two apart.
    for (char c : std::string("[LockDatabase]\r\nEngine=sqlite\r\n")) utf16 += {c, '\0'};
    for (const std::string& bytes : {utf8, utf16}) {
        testsupport::WriteFile(dir.File("Wardlen.ini"), bytes);
        EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), 0) << bytes.size();
        EXPECT_EQ(EndSession(), 0);
    }
}

namespace {

// A copy of the library in a folder of its own, loaded beside the one the
// tests link: its own session, its own Wardlen.ini and driver folder.
class LibraryCopy {
public:
    // dlopen hands back the library already loaded when it meets the same file again, so a real
    // copy is needed to get separate global state. A failed load throws with dlerror's text.
    explicit LibraryCopy(const std::string& folder) : folder_(folder) {
        std::filesystem::copy_file(testsupport::BinDir() + "/libWardlen.so", folder + "/libWardlen.so");
        handle_ = ::dlopen((folder + "/libWardlen.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(::dlerror());
        start_ = reinterpret_cast<decltype(start_)>(::dlsym(handle_, "StartSession_v2"));
        end_ = reinterpret_cast<decltype(end_)>(::dlsym(handle_, "EndSession"));
    }
    // Ends any session before the code is unloaded; if the test has already called End, the
    // WARDLEN_NO_SESSION answer is simply dropped.
    ~LibraryCopy() {
        end_();
        ::dlclose(handle_);
    }
    int32_t Start() { return start_(1, 8, nullptr, nullptr); }
    int32_t End() { return end_(); }

private:
    std::string folder_;
    void* handle_ = nullptr;
    int32_t (*start_)(int32_t, int32_t, const char*, const char*) = nullptr;
    int32_t (*end_)() = nullptr;
};

} // namespace

// The driver is looked for again at each session start: one put in place (or
// mended) after a failed start counts without restarting the host. Each
// failure says in Wardlen.log what is wrong with the file.
TEST_F(WardlenTest, AnEncoderDriverAddedAfterAFailedStartIsLoadedAtTheNext) {
    testsupport::TempDir lib;
    // Declared after its folder, so it is unloaded before the folder object is destroyed. The same
    // loaded copy serves all five starts below.
    LibraryCopy copy(lib.Path());
    const std::string driver = lib.File("libReader.so");
    // An ELF header of the other word size: what dlopen refuses first.
    std::string otherBitness = std::string("\x7f" "ELF") + '\x01' + '\x01' + '\x01' + std::string(9, '\0') +
                               '\x03' + '\0' + '\x03' + '\0' + std::string(44, '\0');
    struct Case {
        const char* what;
        std::function<void()> place;
        const char* logged;
    };
    // Each row gets further than the one before: no file, a file of the wrong word size, plain
    // text, and a real library that lacks the driver's functions. All four answer the same code,
    // so the logged phrase tells them apart.
    const Case cases[] = {
        {"no driver beside the library", [] {}, "there is no encoder driver"},
        {"a 32-bit driver", [&] { testsupport::WriteFile(driver, otherBitness); }, "is a 32-bit library; this Wardlen is 64-bit"},
        {"not a library at all", [&] { testsupport::WriteFile(driver, "vendor's readme"); }, "is not a shared library"},
        {"a library that is not the driver",
         [&] { std::filesystem::copy_file(testsupport::BinDir() + "/libWardlen.so", driver); },
         "lacks the function(s) SetHotelId, SetMode"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(driver);
        c.place();
        // Only text added after this point is searched, so a message from an earlier row cannot
        // satisfy the check.
        const long before = static_cast<long>(testsupport::ReadFile(dir.File("Wardlen.log")).size());
        EXPECT_EQ(copy.Start(), WARDLEN_CONNECTION_FAILED) << c.what;
        const std::string logged = testsupport::ReadFile(dir.File("Wardlen.log")).substr(before);
        EXPECT_NE(logged.find("The encoder driver cannot be used: "), std::string::npos) << c.what << ": " << logged;
        EXPECT_NE(logged.find(c.logged), std::string::npos) << c.what << ": " << logged;
    }
    std::filesystem::remove(driver);
    std::filesystem::copy_file(testsupport::BinDir() + "/libReader.so", driver);
    EXPECT_EQ(copy.Start(), 0);
    EXPECT_EQ(Encoder("Setup", "HotelId"), "1234") << "the driver set up the encoder";
    EXPECT_EQ(copy.End(), 0);
}

// A Wardlen.ini without a Password key, and no shipped one that has it: the
// deployment's password applies, as it does for SQL Server's login Daskel.
TEST_F(WardlenTest, WithoutAPasswordKeyTheDeploymentsPasswordApplies) {
    testsupport::TdsSim server(dir.Path());
    testsupport::TempDir lib;
    LibraryCopy copy(lib.Path());
    // A missing driver also answers WARDLEN_CONNECTION_FAILED, so it is put in place to leave the
    // login as the thing being tested.
    std::filesystem::copy_file(testsupport::BinDir() + "/libReader.so", lib.File("libReader.so"));
    testsupport::WriteFile(lib.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\n");
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                        std::to_string(server.Port()) + "\n");
    EXPECT_EQ(copy.Start(), 0);
    EXPECT_EQ(copy.End(), 0);
}

// Two programs at the front desk reach SQL Server at once (here two copies of
// the library, each with its own session): neither waits for the other.
TEST_F(WardlenTest, TwoSessionsReachTheSqlServerAtOnce) {
    testsupport::TdsSim server(dir.Path());
    // LoginTimeout=2 makes a second login that is kept waiting fail soon instead of holding up the
    // test.
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nLoginTimeout=2\nPort=" +
                                                        std::to_string(server.Port()) + "\n");
    ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
    testsupport::TempDir lib;
    LibraryCopy copy(lib.Path());
    std::filesystem::copy_file(testsupport::BinDir() + "/libReader.so", lib.File("libReader.so"));
    EXPECT_EQ(copy.Start(), 0) << "the second connection is served while the first is open";
    EXPECT_EQ(copy.End(), 0);
    EXPECT_EQ(EndSession(), 0);
}

// A lock database that is not there answers FFFF3001, and Wardlen.log says
// which file was looked for.
TEST_F(WardlenTest, AMissingSqliteCatalogIsNamedInTheLog) {
    std::filesystem::remove(dir.File("Lock_IC.db"));
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED);
    const std::string logged = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(logged.find("The lock database Lock_IC could not be reached: there is no " + dir.File("Lock_IC.db")),
              std::string::npos)
        << logged;
}
