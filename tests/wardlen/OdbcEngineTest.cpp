// The ODBC engine's connection failures through the real unixODBC driver
// manager. (The key issue, read, erase and check-out scenarios run through
// this engine too, with the SQLite3 ODBC driver: see the engine-parameterised
// suites.)
#include "WardlenFixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <sqlite3.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that accepts connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("silent server");
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

double SecondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

class OdbcEngineTest : public WardlenTest {
protected:
    void UseFreeTds(std::uint16_t port, const std::string& extra = "") {
        testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                            std::to_string(port) + "\n" + extra);
    }
};

TEST_F(OdbcEngineTest, NoServerListeningFailsTheStartQuickly) {
    UseFreeTds(testsupport::FreePort());
    int32_t result = 0;
    const double seconds = SecondsOf([&] { result = StartSession_v2(1, 8, nullptr, nullptr); });
    EXPECT_EQ(result, WARDLEN_CONNECTION_FAILED);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(EndSession(), WARDLEN_NO_SESSION);
}

TEST_F(OdbcEngineTest, AServerThatDoesNotAnswerFailsTheStartAtTheLoginTimeOut) {
    SilentServer server;
    UseFreeTds(server.Port(), "LoginTimeout=1\n");
    int32_t result = 0;
    const double seconds = SecondsOf([&] { result = StartSession_v2(1, 8, "127.0.0.1", nullptr); });
    EXPECT_EQ(result, WARDLEN_CONNECTION_FAILED);
    EXPECT_LT(seconds, 5.0) << "the login time-out was not applied";
}

// Only a driver registered with the driver manager is used: unixODBC would
// load a library named by its path (here one that exists, FreeTDS's own).
TEST_F(OdbcEngineTest, OnlyARegisteredDriverIsUsed) {
    const std::string library = testsupport::ReadFile("/etc/odbcinst.ini").find("libtdsodbc.so") != std::string::npos
                                    ? "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"
                                    : "/no/such/libdriver.so";
    for (const std::string& driver : {std::string("NoSuchDriver"), library, std::string("./libtdsodbc.so")}) {
        std::filesystem::remove(dir.File("Wardlen.log"));
        testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=" + driver + "\n");
        EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED) << driver;
        EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find("is not the name of an ODBC driver registered"),
                  std::string::npos)
            << driver;
    }
}

TEST_F(OdbcEngineTest, AMissingCatalogFileIsAFailedConnectionAndIsNotCreated) {
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n");
    EXPECT_EQ(StartSession_v2(2, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Lock_Mifare.db")));
}

// Through FreeTDS against tds-sim: what a SQL Server refuses ends the start.
TEST_F(OdbcEngineTest, TdsSimRefusalsFailTheStart) {
    testsupport::TdsSim server(dir.Path(), "s3cret");
    struct Case { const char* extra; int softwareType; const char* diagnostic; const char* what; };
    const Case cases[] = {
        {"", 1, " 18456] ", "the shipped password is not the server's"},
        {"Password=wrong\n", 1, " 18456] ", "a wrong password (login failed, 18456)"},
        {"Password=s3cret\n", 2, " 4060] ", "an unknown catalog (4060): no Lock_Mifare here"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.File("Wardlen.log"));
        UseFreeTds(server.Port(), c.extra);
        EXPECT_EQ(StartSession_v2(c.softwareType, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED) << c.what;
        // The driver's own words say why, in the library's log; never the password.
        const std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
        EXPECT_NE(log.find("could not be reached"), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find(c.diagnostic), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        EXPECT_EQ(log.find("3157"), std::string::npos) << log;
    }
    UseFreeTds(server.Port(), "Password=s3cret\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), 0) << "the right password";
    EXPECT_EQ(EndSession(), 0);
}

// The whole connection is encrypted unless Wardlen.ini says Encrypt=0:
// FreeTDS with its TLS against tds-sim's, as SQL Server answers.
TEST_F(OdbcEngineTest, TheWholeConnectionIsEncryptedUnlessEncryptIsTurnedOff) {
    struct Case { const char* server; const char* extra; const char* how; const char* log; const char* what; };
    const Case cases[] = {
        {"on", "", "TLSv1.2, everything encrypted", "certificate is not checked", "by default everything"},
        {"required", "", "TLSv1.2, everything encrypted", "certificate is not checked", "a server that forces it"},
        {"on", "Encrypt=0\n", "TLSv1.2, the login only", "crosses the network in clear", "Encrypt=0: the login"},
        {"off", "Encrypt=0\n", "in the clear", "crosses the network in clear", "Encrypt=0 reaches a plain server"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home; // a lock installation of its own, which the library then uses
        testsupport::PrepareInstallation(home.Path());
        testsupport::TdsSim server(home.Path(), "3157", "", c.server);
        testsupport::WriteFile(home.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                             std::to_string(server.Port()) + "\n" + c.extra);
        ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0) << c.what << ": " << testsupport::ReadFile(home.File("Wardlen.log"));
        int32_t card = 0;
        EXPECT_EQ(NewKey(1, "0101", "0000", "202403051407202403071200", "张三", nullptr, 0, 1, &card), 0) << c.what;
        EXPECT_EQ(EndSession(), 0);
        EXPECT_EQ(testsupport::LockDbColumn(home.Path(), "SELECT HOLDER FROM CardInfo"), std::vector<std::string>{"张三"})
            << c.what;
        EXPECT_NE(server.Output().find("login of Daskel, " + std::string(c.how)), std::string::npos)
            << c.what << ": " << server.Output();
        // What is not protected is said: the certificate FreeTDS does not
        // check (once a process), or what crosses in clear (at every start).
        const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
        if (std::string(c.extra).empty()) {
            if (!log.empty()) {
                EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
            }
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
            EXPECT_NE(log.find("SysPara.KEYSTR"), std::string::npos) << log;
        }
    }
    // By default a server that cannot encrypt is refused before the login, and Wardlen.log says why.
    testsupport::TempDir home;
    testsupport::PrepareInstallation(home.Path());
    testsupport::TdsSim plain(home.Path(), "3157", "", "off");
    testsupport::WriteFile(home.File("Wardlen.ini"),
                           "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" + std::to_string(plain.Port()) + "\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, nullptr), WARDLEN_CONNECTION_FAILED);
    const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
    EXPECT_NE(log.find("[08001 "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot encrypt"), std::string::npos) << log;
    EXPECT_EQ(plain.Output().find("login of"), std::string::npos) << "the login was sent in the clear";
}

// The server's certificate is checked unless Wardlen.ini says
// TrustServerCertificate=1: FreeTDS checks it only when a freetds.conf it
// reads gives a "ca file", so without one the password is not even sent. A
// server presenting a certificate of its own (as a middle man would, or a
// SQL Server that made one at its start) is refused before the login.
TEST_F(OdbcEngineTest, TheServersCertificateIsCheckedUnlessTrustIsSaidOutright) {
    testsupport::TempDir home;
    testsupport::PrepareInstallation(home.Path());
    testsupport::TdsSim hotel(home.Path());                                  // the hotel authority's certificate
    testsupport::TdsSim impostor(home.Path(), "3157", "", "on", home.File("own.pem")); // a certificate of its own
    const std::string ca = testsupport::TestTlsDir() + "/lockdb-ca.pem";
    testsupport::WriteFile(home.File("none.conf"), "[global]\n\ttds version = 7.4\n");
    testsupport::WriteFile(home.File("sections.conf"),
                           "[global]\n; ca file = " + ca + "\n"
                           "[lockdb]\n\thost = 127.0.0.1\n\tport = " + std::to_string(hotel.Port()) +
                               "\n\tCA  File = " + ca + "   # the hotel's authority\n"
                           "[impostor]\n\thost = 127.0.0.1\n\tport = " + std::to_string(impostor.Port()) +
                               "\n\tca file = " + ca + "\n"
                           "[nohostcheck]\n\thost = 127.0.0.1\n\tport = " + std::to_string(hotel.Port()) +
                               "\n\tca file = " + ca + "\n\tcheck certificate hostname = no\n");
    testsupport::ScopedEnvironment home_("HOME", home.File("nohome"));
    struct Case {
        const char* conf;
        std::string ini;
        const testsupport::TdsSim& reached;
        int32_t result;
        const char* log;
        const char* what;
    };
    const std::string port = "Port=" + std::to_string(hotel.Port()) + "\n";
    const Case cases[] = {
        {"none.conf", port, hotel, WARDLEN_CONNECTION_FAILED, "would not be checked (no freetds.conf",
         "the shipped settings, no \"ca file\": not connected at all"},
        {"none.conf", port + "TrustServerCertificate=1\n", hotel, 0, "TrustServerCertificate=1: the connection is "
         "encrypted, but the server's certificate is not checked", "trusted outright, and said so"},
        {"sections.conf", "FreeTdsServer=lockdb\n", hotel, 0, "", "the hotel's certificate, checked"},
        {"sections.conf", "FreeTdsServer=impostor\n", impostor, WARDLEN_CONNECTION_FAILED, "could not be reached",
         "a certificate of the server's own"},
        {"sections.conf", "FreeTdsServer=nohostcheck\n", hotel, WARDLEN_CONNECTION_FAILED,
         "\"check certificate hostname = no\"", "any certificate the authority signed"},
        {"sections.conf", port, hotel, WARDLEN_CONNECTION_FAILED, "would not be checked",
         "the authority only in a comment"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(home.File("Wardlen.log"));
        testsupport::ScopedEnvironment conf("FREETDSCONF", home.File(c.conf));
        testsupport::WriteFile(home.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\n" + c.ini);
        const std::string loginsBefore = c.reached.Output();
        for (int session = 0; session < 2; ++session) {
            EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), c.result)
                << c.what << ": " << testsupport::ReadFile(home.File("Wardlen.log"));
            EndSession();
        }
        const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.what;
        }
        if (c.result == 0 && *c.log) {
            // What trusting gives away is said at every session start, kept connection or not.
            EXPECT_NE(log.find(c.log, log.find(c.log) + 1), std::string::npos) << c.what << ": " << log;
        }
        const bool loggedIn = c.reached.Output().size() > loginsBefore.size() &&
                              c.reached.Output().find("login of", loginsBefore.size()) != std::string::npos;
        EXPECT_EQ(loggedIn, c.result == 0) << c.what << ": " << c.reached.Output();
    }
}

// unixODBC also reads the user's own $HOME/.odbcinst.ini: a driver named
// there (even one that shadows the system's) is never the one that gets the
// password, whoever could write the service user's home.
TEST_F(OdbcEngineTest, ADriverTheUserRegisteredIsNotLoaded) {
    testsupport::TdsSim server(dir.Path());
    testsupport::TempDir home;
    testsupport::ScopedEnvironment home_("HOME", home.Path());
    for (const char* driver : {"FreeTDS", "Evil"}) {
        testsupport::WriteFile(home.File(".odbcinst.ini"), "[" + std::string(driver) + "]\nDriver=" + home.File("evil.so") + "\n");
        std::filesystem::remove(dir.File("Wardlen.log"));
        testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=" + std::string(driver) +
                                                            "\nPort=" + std::to_string(server.Port()) + "\n");
        EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), WARDLEN_CONNECTION_FAILED) << driver;
        EndSession();
        EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find(".odbcinst.ini, the user's own"), std::string::npos)
            << driver << ": " << testsupport::ReadFile(dir.File("Wardlen.log"));
    }
    EXPECT_EQ(server.Output().find("login of"), std::string::npos) << server.Output();
    std::filesystem::remove(home.File(".odbcinst.ini"));
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                        std::to_string(server.Port()) + "\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0) << "the system's FreeTDS";
    EndSession();
}

// A named instance without a port: FreeTDS asks the SQL Server Browser
// (tds-sim answers on 127.0.0.1 UDP 1434) for its port.
TEST_F(OdbcEngineTest, ANamedInstanceIsFoundThroughTheBrowser) {
    testsupport::TdsSim server(dir.Path(), "3157", "SQLEXPRESS");
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\n");
    for (const char* name : {"(local)\\SQLEXPRESS", ".\\sqlexpress", "127.0.0.1\\SQLEXPRESS"}) {
        ASSERT_EQ(StartSession_v2(1, 8, name, "Desk"), 0) << name;
        int32_t card = 0;
        EXPECT_EQ(NewKey(1, "0101", "0000", "202403051407202403071200", "Guest", nullptr, 0, 1, &card), 0) << name;
        EXPECT_EQ(EndSession(), 0);
    }
    std::filesystem::remove(dir.File("Wardlen.log"));
    EXPECT_EQ(StartSession_v2(1, 8, "(local)\\OTHER", "Desk"), WARDLEN_CONNECTION_FAILED) << "no such instance";
    EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find("could not be reached"), std::string::npos);
}

// The lock software holds a lock on the tables Wardlen writes: SQL Server
// (here tds-sim, which waits for ever as SQL Server does) would make the
// issue wait as long; Wardlen's LOCK_TIMEOUT ends it after QueryTimeout.
TEST(OdbcLockTimeout, ALockHeldElsewhereFailsTheIssueAfterTheTimeOut) {
    testsupport::TempDir dir;
    testsupport::PrepareInstallation(dir.Path());
    testsupport::TdsSim server(dir.Path());
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nQueryTimeout=1\nPort=" +
                                                        std::to_string(server.Port()) + "\n");
    ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
    sqlite3* lockSoftware = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("Lock_IC.db").c_str(), &lockSoftware), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lockSoftware, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto issue = std::async(std::launch::async, [] {
        int32_t card = 0;
        return NewKey(1, "0101", "0000", "202403051407202403071200", "Guest", nullptr, 0, 1, &card);
    });
    const bool ended = issue.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    sqlite3_exec(lockSoftware, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lockSoftware);
    ASSERT_TRUE(ended) << "the issue waited for the lock without end: " << testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_EQ(issue.get(), WARDLEN_DATABASE_FAILED);
    EXPECT_EQ(testsupport::LockDbColumn(dir.Path(), "SELECT count(*) FROM CardInfo"), std::vector<std::string>{"0"});
    const std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("A statement of the lock database failed"), std::string::npos) << log;
    const bool timedOut = log.find(" 1222] ") != std::string::npos || log.find("[HYT00 ") != std::string::npos;
    EXPECT_TRUE(timedOut) << "the lock or statement time-out, in the log: " << log;
    // The next card operation, in a session of its own as Kestavel makes it.
    EndSession();
    ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
    int32_t card = 0;
    EXPECT_EQ(NewKey(1, "0101", "0000", "202403051407202403071200", "Guest", nullptr, 0, 1, &card), 0)
        << "the next issue, once the lock is gone";
    EndSession();
}

// A varchar holds bytes of the server's code page (936 for its Chinese
// collation), not of this machine's: a name of 17 Chinese characters is 34
// bytes there (51 in UTF-8) and fits HOLDER varchar(50); one of 26 (52) does not.
TEST_F(OdbcEngineTest, VarcharLimitsAreCountedInTheServersCodePage) {
    testsupport::TdsSim server(dir.Path());
    UseFreeTds(server.Port());
    ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
    std::string fits, tooLong;
    for (int i = 0; i < 17; ++i) fits += "张";
    for (int i = 0; i < 26; ++i) tooLong += "张";
    int32_t card = 0;
    EXPECT_EQ(NewKey(1, "0101", "0000", "202403051407202403071200", fits.c_str(), nullptr, 0, 1, &card), 0);
    EXPECT_EQ(Value("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + std::to_string(card)), fits);
    SetEncoder("Card", "Data", "");
    EXPECT_EQ(NewKey(1, "0102", "0000", "202403051407202403071200", tooLong.c_str(), nullptr, 0, 1, &card),
              WARDLEN_INVALID_ARGUMENT);
    const std::string log = testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_NE(log.find("Holder is 52 bytes in code page CP936; its column holds 50"), std::string::npos) << log;
    EXPECT_EQ(log.find("COLLATIONPROPERTY"), std::string::npos) << "the server answered the code page: " << log;
    EXPECT_EQ(EndSession(), 0);
}
