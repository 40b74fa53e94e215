// A man in the middle between Wardlen and the lock database's server tells
// the client, in PRELOGIN's answer, that the server cannot encrypt. With the
// shipped settings the session start fails before the login is sent; only an
// installation that turned encryption off sends it (and is told so).
#include "WardlenFixture.h"

#include "TdsProxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// PRELOGIN's ENCRYPTION values.
constexpr char kEncryptOff = 0x00;
constexpr char kEncryptNotSupported = 0x02;

// Passes TDS packets on and rewrites the ENCRYPTION option of one side's
// first message (PRELOGIN): the server's answer (the server "cannot
// encrypt") or the client's request (the client "wants the login
// encrypted only"). Keeps what crossed each way.
class DowngradingProxy : public TdsProxy {
public:
    enum class Side { ServersAnswer, ClientsRequest };
    DowngradingProxy(std::uint16_t upstream, Side side = Side::ServersAnswer, char value = kEncryptNotSupported)
        : TdsProxy(upstream), side_(side), value_(value) {
        Open();
    }
    ~DowngradingProxy() override { Shut(); }
    std::string ClientBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fromClient_;
    }
    std::string ServerBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fromServer_;
    }
    bool Downgraded() const { return downgraded_; }

private:
    // PRELOGIN (0x12 from the client, 0x04 back): option tokens (token,
    // offset, length), 0xFF, then the values.
    void Downgrade(std::string& packet) {
        const unsigned char type = side_ == Side::ServersAnswer ? 0x04 : 0x12;
        if (packet.size() < 9 || static_cast<unsigned char>(packet[0]) != type) return;
        for (std::size_t at = 8; at + 5 <= packet.size() && static_cast<unsigned char>(packet[at]) != 0xFF; at += 5) {
            if (packet[at] != 0x01) continue; // ENCRYPTION
            const std::size_t offset = 8 + (static_cast<unsigned char>(packet[at + 1]) << 8 |
                                            static_cast<unsigned char>(packet[at + 2]));
            if (offset < packet.size()) {
                packet[offset] = value_;
                downgraded_ = true;
            }
        }
    }

    // Passes what `from` has on to `to`, the side's first packet rewritten;
    // false once either end is gone.
    bool Pass(int from, int to, std::string& pending, bool& first, bool rewrite, std::string& kept) {
        char buf[8192];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept.append(buf, static_cast<std::size_t>(n));
        }
        if (first && rewrite) {
            const std::size_t length = WholePacketAt(pending);
            if (length == 0) return true;
            std::string packet = pending.substr(0, length);
            Downgrade(packet);
            pending.replace(0, length, packet);
        }
        first = false;
        const bool sent = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pending.size());
        pending.clear();
        return sent;
    }

    void Pump(int client, int server) override {
        std::string fromClient, fromServer;
        bool clientFirst = true, serverFirst = true;
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!Stopping()) {
            if (::poll(fds, 2, 200) < 0) break;
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !Pass(server, client, fromServer, serverFirst, side_ == Side::ServersAnswer, fromServer_))
                break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !Pass(client, server, fromClient, clientFirst, side_ == Side::ClientsRequest, fromClient_))
                break;
        }
    }

    const Side side_;
    const char value_;
    std::atomic<bool> downgraded_{false};
    std::mutex mutex_;
    std::string fromClient_, fromServer_;
};

// LOGIN7 carries the password in UCS-2, each byte's halves swapped and XORed with 0xA5.
std::string ObfuscatedLoginPassword(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        for (unsigned char b : {static_cast<unsigned char>(c), static_cast<unsigned char>(0)}) {
            const unsigned char swapped = static_cast<unsigned char>((b << 4) | (b >> 4));
            out += static_cast<char>(swapped ^ 0xA5);
        }
    }
    return out;
}

// ASCII text as UCS-2 (little-endian), as nvarchar crosses.
std::string Ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Any TDS packet the client sent of the given type (LOGIN7 is 0x10, SQL batch 0x01).
bool SentPacketOfType(const std::string& bytes, unsigned char type) {
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) == type) return true;
        if (static_cast<unsigned char>(bytes[at]) == 0x17 || static_cast<unsigned char>(bytes[at]) == 0x16)
            return false; // a TLS record: what follows is not readable
        const std::size_t length = static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                   static_cast<unsigned char>(bytes[at + 3]);
        if (length < 8) return false;
        at += length;
    }
    return false;
}

} // namespace

TEST(EncryptionDowngrade, AServerSaidToBeUnableToEncryptIsRefusedBeforeTheLogin) {
    const std::string password = "Hotel-Secret-9";
    struct Case { const char* extra; bool leaks; const char* what; };
    const Case cases[] = {
        {"", false, "the shipped settings refuse the downgrade"},
        {"Encrypt=0\n", true, "Encrypt=0 sends the login in the clear (the attack this guards against)"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        testsupport::PrepareInstallation(home.Path());
        testsupport::TdsSim server(home.Path(), password, "", "on"); // a server that can encrypt
        DowngradingProxy proxy(server.Port());
        testsupport::WriteFile(home.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPassword=" +
                                                             password + "\nPort=" + std::to_string(proxy.Port()) +
                                                             "\n" + c.extra);
        const int32_t result = StartSession_v2(1, 8, nullptr, "Desk");
        EndSession();
        const std::string sent = proxy.ClientBytes();
        const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
        EXPECT_TRUE(proxy.Downgraded()) << c.what;
        EXPECT_EQ(sent.find(ObfuscatedLoginPassword(password)) != std::string::npos, c.leaks) << c.what;
        EXPECT_EQ(SentPacketOfType(sent, 0x10), c.leaks) << c.what << ": a LOGIN7 in the clear";
        if (c.leaks) {
            EXPECT_NE(log.find("crosses the network in clear"), std::string::npos) << log;
        } else {
            EXPECT_EQ(result, WARDLEN_CONNECTION_FAILED) << c.what;
            EXPECT_EQ(server.Output().find("login of"), std::string::npos) << server.Output();
            EXPECT_NE(log.find("cannot encrypt"), std::string::npos) << log;
            EXPECT_NE(log.find("the password was not sent"), std::string::npos) << log;
        }
    }
}

// A middle man who tells the server that the client wants only its login
// encrypted: a server that does not force encryption agrees, and the driver
// (which asked for everything) goes on in clear without a word. Wardlen asks
// the server how the connection is encrypted before it reads any lock data,
// and refuses the session; a server that forces encryption is not fooled.
TEST(EncryptionDowngrade, ALoginOnlyConnectionIsRefusedBeforeAnyLockDataCrosses) {
    const std::string password = "Hotel-Secret-9";
    struct Case { const char* server; int32_t result; const char* what; };
    const Case cases[] = {
        {"on", WARDLEN_CONNECTION_FAILED, "a server without Force Encryption encrypts the login only"},
        {"required", 0, "a server with Force Encryption encrypts everything whatever it is told"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        testsupport::PrepareInstallation(home.Path());
        const std::string systemKey = testsupport::LockDbValue(home.Path(), "SELECT KEYSTR FROM SysPara");
        ASSERT_GE(systemKey.size(), 8u);
        testsupport::TdsSim server(home.Path(), password, "", c.server);
        DowngradingProxy proxy(server.Port(), DowngradingProxy::Side::ClientsRequest, kEncryptOff);
        testsupport::WriteFile(home.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPassword=" +
                                                             password + "\nPort=" + std::to_string(proxy.Port()) + "\n");
        EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), c.result) << c.what;
        int32_t card = 0;
        const int32_t issued = NewKey(1, "0101", "0000", "202403051407202403071200", "Ada Lovelace", nullptr, 0, 1, &card);
        EndSession();
        EXPECT_TRUE(proxy.Downgraded()) << c.what;
        const std::string crossed = proxy.ClientBytes() + proxy.ServerBytes();
        const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
        for (const std::string& secret : {systemKey, std::string("Ada Lovelace")}) {
            EXPECT_EQ(crossed.find(secret), std::string::npos) << c.what << ": " << secret << " crossed in clear";
            EXPECT_EQ(crossed.find(Ucs2(secret)), std::string::npos) << c.what << ": " << secret << " crossed in clear";
        }
        EXPECT_EQ(crossed.find(ObfuscatedLoginPassword(password)), std::string::npos) << c.what << ": the password";
        if (c.result == 0) {
            EXPECT_EQ(issued, 0) << c.what << ": " << log;
            EXPECT_NE(server.Output().find("everything encrypted"), std::string::npos) << server.Output();
        } else {
            EXPECT_NE(issued, 0) << c.what;
            EXPECT_NE(server.Output().find("the login only"), std::string::npos) << server.Output();
            EXPECT_NE(log.find("the server says this connection is not encrypted (encrypt_option FALSE)"),
                      std::string::npos) << log;
            EXPECT_NE(log.find("Force Encryption"), std::string::npos) << log;
        }
    }
}

// A login that may not read the server's word on its connection gets no
// session: the check is not skipped because the answer is missing.
TEST(EncryptionDowngrade, ALoginWithoutViewServerStateIsRefusedAndTheLogSaysWhy) {
    testsupport::TempDir home;
    testsupport::PrepareInstallation(home.Path());
    testsupport::TdsSim server(home.Path(), "Hotel-Secret-9", "", "required", "", {"--no-view-server-state"});
    testsupport::WriteFile(home.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPassword=Hotel-Secret-9"
                                                     "\nPort=" + std::to_string(server.Port()) + "\n");
    EXPECT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), WARDLEN_CONNECTION_FAILED);
    EndSession();
    const std::string log = testsupport::ReadFile(home.File("Wardlen.log"));
    EXPECT_NE(log.find("VIEW SERVER STATE permission was denied"), std::string::npos) << log;
    EXPECT_NE(log.find("needs VIEW SERVER STATE to read sys.dm_exec_connections"), std::string::npos) << log;
}
