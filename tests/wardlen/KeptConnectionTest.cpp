// A session's connection is kept for the next session start soon after; the
// next start must still behave as if it had connected afresh: a restarted
// server, a cut connection, a changed Wardlen.ini or a replaced lock
// database file never fail the card and are never read through the old one.
#include "WardlenFixture.h"

#include "TdsProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Passes everything on; counts connections (each one a login and, with
// encryption, a TLS handshake) and can cut every connection open.
class PassingProxy : public TdsProxy {
public:
    explicit PassingProxy(std::uint16_t upstream) : TdsProxy(upstream) { Open(); }
    ~PassingProxy() override { Shut(); }
    void CutAll() { ++cuts_; }

private:
    void Pump(int client, int server) override {
        const int cutsAtStart = cuts_;
        char buf[8192];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!Stopping() && cuts_ == cutsAtStart) {
            if (::poll(fds, 2, 50) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }
    std::atomic<int> cuts_{0};
};

class KeptConnection : public WardlenTest {
protected:
    void SetUp() override {
        engine = Engine::FreeTds;
        WardlenTest::SetUp();
        proxy = std::make_unique<PassingProxy>(tds->Port());
        WriteIni("");
    }
    void TearDown() override {
        EndSession();
        proxy.reset();
    }
    void WriteIni(const std::string& more) {
        testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                            std::to_string(proxy->Port()) + "\n" + more);
    }
    // One card in a session of its own, as Kestavel makes each.
    int32_t CardInASession(const char* room) {
        EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0);
        const int32_t cardNo = Issue(room);
        EXPECT_EQ(EndSession(), 0);
        return cardNo;
    }
    std::unique_ptr<PassingProxy> proxy;
};

} // namespace

TEST_F(KeptConnection, SessionsSoonAfterEachOtherShareOneLogin) {
    for (const char* room : {"0101", "0102", "0103"}) EXPECT_GT(CardInASession(room), 0) << room;
    EXPECT_EQ(proxy->Connections(), 1);
    EXPECT_EQ(testsupport::ReadFile(dir.File("Wardlen.log")).find("no longer answers"), std::string::npos);
}

TEST_F(KeptConnection, ARestartedServerOrACutConnectionIsReplacedWithoutFailingTheCard) {
    ASSERT_GT(CardInASession("0101"), 0);

    // The server stops and another starts on the same lock database.
    ASSERT_EQ(tds->Stop(), 0);
    tds = std::make_unique<testsupport::TdsSim>(dir.Path());
    proxy->Redirect(tds->Port());
    EXPECT_GT(CardInASession("0102"), 0) << testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_EQ(proxy->Connections(), 2);

    proxy->CutAll();
    EXPECT_GT(CardInASession("0103"), 0) << testsupport::ReadFile(dir.File("Wardlen.log"));
    EXPECT_EQ(proxy->Connections(), 3);

    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDID<>0"), "3");
    EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.log")).find("The connection kept from the last session no "
                                                                  "longer answers"),
              std::string::npos);
}

TEST_F(KeptConnection, AChangedWardlenIniCountsFromTheNextCard) {
    ASSERT_GT(CardInASession("0101"), 0);
    WriteIni("QueryTimeout=3\n");
    ASSERT_GT(CardInASession("0102"), 0);
    EXPECT_EQ(proxy->Connections(), 2) << "a setting changed: a connection of its own";
    WriteIni("Password=wrong\n");
    EXPECT_NE(StartSession_v2(1, 8, nullptr, "Desk"), 0) << "a wrong password is refused, kept connection or not";
}

// A changed freetds.conf (a new "ca file" for a renewed server certificate,
// say) counts from the next card too: it is read only when connecting.
TEST_F(KeptConnection, AChangedDriverConfigurationCountsFromTheNextCard) {
    const std::string conf = dir.File("freetds.conf");
    testsupport::WriteFile(conf, testsupport::ReadFile(testsupport::TestTlsDir() + "/freetds.conf"));
    testsupport::ScopedEnvironment useIt("FREETDSCONF", conf);
    ASSERT_GT(CardInASession("0101"), 0);
    ASSERT_GT(CardInASession("0102"), 0);
    EXPECT_EQ(proxy->Connections(), 1) << "nothing changed: one login";
    testsupport::WriteFile(conf, testsupport::ReadFile(conf) + "; the authority renewed\n");
    ASSERT_GT(CardInASession("0103"), 0);
    EXPECT_EQ(proxy->Connections(), 2) << "freetds.conf changed: a connection of its own";
}

// The simulated installation's file replaced between two cards (a restore
// from a backup, say): the next card goes into the file now in its place,
// not into the one the kept connection still holds open.
TEST_F(WardlenTest, AReplacedLockDatabaseFileIsOpenedAgain) {
    Start();
    Issue("0101");
    ASSERT_EQ(EndSession(), 0);
    const std::string db = dir.File("Lock_IC.db");
    testsupport::SqliteScalar(db, "VACUUM INTO '" + db + ".new'");
    testsupport::LockDbExec(dir.Path(), "DELETE FROM CardInfo");
    ASSERT_EQ(std::rename((db + ".new").c_str(), db.c_str()), 0);
    // A restored file goes without the old one's write-ahead log, which
    // SQLite would otherwise replay into it.
    std::remove((db + "-wal").c_str());
    std::remove((db + "-shm").c_str());
    Start();
    Issue("0102");
    ASSERT_EQ(EndSession(), 0);
    EXPECT_EQ(Value("SELECT count(*) FROM CardInfo"), "2") << "both cards in the file in place now";
}
