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

// Passes TDS packets on, rewrites the ENCRYPTION option of the server's
// first answer (PRELOGIN's) to ENCRYPT_NOT_SUP, and keeps what the client sent.
class DowngradingProxy : public TdsProxy {
public:
    explicit DowngradingProxy(std::uint16_t upstream) : TdsProxy(upstream) { Open(); }
    ~DowngradingProxy() override { Shut(); }
    std::string ClientBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fromClient_;
    }
    bool Downgraded() const { return downgraded_; }

private:
    // PRELOGIN's answer: option tokens (token, offset, length), 0xFF, then the values.
    void Downgrade(std::string& packet) {
        if (packet.size() < 9 || static_cast<unsigned char>(packet[0]) != 0x04) return;
        for (std::size_t at = 8; at + 5 <= packet.size() && static_cast<unsigned char>(packet[at]) != 0xFF; at += 5) {
            if (packet[at] != 0x01) continue; // ENCRYPTION
            const std::size_t offset = 8 + (static_cast<unsigned char>(packet[at + 1]) << 8 |
                                            static_cast<unsigned char>(packet[at + 2]));
            if (offset < packet.size()) {
                packet[offset] = 0x02; // ENCRYPT_NOT_SUP
                downgraded_ = true;
            }
        }
    }

    void Pump(int client, int server) override {
        std::string fromServer;
        bool first = true;
        char buf[8192];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!Stopping()) {
            if (::poll(fds, 2, 200) < 0) break;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0) break;
                fromServer.append(buf, static_cast<std::size_t>(n));
                if (first) {
                    const std::size_t length = WholePacketAt(fromServer);
                    if (length == 0) continue;
                    std::string packet = fromServer.substr(0, length);
                    Downgrade(packet);
                    fromServer.replace(0, length, packet);
                    first = false;
                }
                if (::send(client, fromServer.data(), fromServer.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(fromServer.size()))
                    break;
                fromServer.clear();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    fromClient_.append(buf, static_cast<std::size_t>(n));
                }
                if (::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
    }

    std::atomic<bool> downgraded_{false};
    std::mutex mutex_;
    std::string fromClient_;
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
