// The connection to SQL Server cut at every message of one key issue, before
// the server sees the message and after it did: whatever was done, the next
// session start leaves the records and the card on the encoder in agreement.
#include "WardlenFixture.h"

#include "TdsProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Between FreeTDS and tds-sim: passes TDS packets on, and once armed cuts
// both connections at the k-th message the client sends.
class CuttingProxy : public TdsProxy {
public:
    explicit CuttingProxy(std::uint16_t upstream) : TdsProxy(upstream) { Open(); }
    ~CuttingProxy() override { Shut(); }
    // Cut at the k-th client message from now, before it is passed on or just after.
    void Arm(int k, bool afterPassing) {
        std::lock_guard<std::mutex> lock(mutex_);
        remaining_ = k;
        after_ = afterPassing;
        cut_ = false;
    }
    bool CutHappened() {
        std::lock_guard<std::mutex> lock(mutex_);
        remaining_ = 0;
        return cut_;
    }

private:
    // True when the message that ends with this packet is the one to cut at; then `after` says when.
    bool CutsHere(bool& after) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (remaining_ == 0 || --remaining_ != 0) return false;
        cut_ = true;
        after = after_;
        return true;
    }

    void Pump(int client, int server) override {
        std::string pending; // client bytes not yet a whole packet
        char buf[8192];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!Stopping()) {
            if (::poll(fds, 2, 200) < 0) break;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0 || ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                pending.append(buf, static_cast<std::size_t>(n));
                bool cut = false;
                while (!cut) {
                    const std::size_t length = WholePacketAt(pending);
                    if (length == 0) break;
                    const bool endOfMessage = EndsMessage(pending);
                    bool after = false;
                    if (endOfMessage && CutsHere(after)) {
                        if (after) ::send(server, pending.data(), length, MSG_NOSIGNAL);
                        cut = true;
                        break;
                    }
                    if (::send(server, pending.data(), length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
                        cut = true;
                        break;
                    }
                    pending.erase(0, length);
                }
                if (cut) break;
            }
        }
    }

    std::mutex mutex_;
    int remaining_ = 0;
    bool after_ = false;
    bool cut_ = false;
};

class CutConnection : public WardlenTest {
protected:
    void SetUp() override {
        engine = Engine::FreeTds;
        WardlenTest::SetUp();
        // In the clear, so that the proxy sees where each message ends.
        tds = std::make_unique<testsupport::TdsSim>(dir.Path(), "3157", "", "off");
        proxy = std::make_unique<CuttingProxy>(tds->Port());
        testsupport::WriteFile(dir.File("Wardlen.ini"),
                               "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nEncrypt=0\nPort=" + std::to_string(proxy->Port()) + "\n");
    }
    void TearDown() override {
        EndSession();
        proxy.reset();
    }
    bool Agree() {
        return testsupport::Run("READER_SIM_DIR='" + dir.Path() + "/encoder' '" + testsupport::BinDir() +
                                "/lockdb-sim' check '" + dir.Path() + "' >'" + dir.File("check.txt") + "' 2>&1") == 0;
    }
    std::unique_ptr<CuttingProxy> proxy;
};

} // namespace

TEST_F(CutConnection, AtEveryMessageOfAKeyIssueTheRecordsAndTheCardAgreeAfterTheNextStart) {
    Start();
    Issue("0101"); // a valid card on the encoder, for the erase before the write
    ASSERT_EQ(EndSession(), 0);
    int cutPoints = 0;
    for (const bool after : {false, true}) {
        for (int k = 1; k < 80; ++k) {
            ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0) << k;
            proxy->Arm(k, after);
            int32_t cardNo = 0;
            const int32_t result = NewKey(1, "0102", "0000", kPeriod, "Guest", "ID-1", 0, 1, &cardNo);
            EndSession();
            const bool cut = proxy->CutHappened();
            ASSERT_EQ(StartSession_v2(1, 8, nullptr, "Desk"), 0) << "the start after cut " << k;
            EndSession();
            EXPECT_TRUE(Agree()) << (after ? "after" : "before") << " message " << k << ", NewKey gave " << result
                                 << ":\n" << testsupport::ReadFile(dir.File("check.txt"));
            EXPECT_EQ(Value("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND IFNULL(CARDID,0)=0"), "0")
                << (after ? "after" : "before") << " message " << k;
            if (!cut) break; // the issue needed fewer messages
            ++cutPoints;
        }
    }
    EXPECT_GT(cutPoints, 20) << "every message of the issue was cut at, twice";
}
