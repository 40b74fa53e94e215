// The service as an attacker on the hotel's network or a local user would
// meet it: no request forges a line of the log, the files it writes are its
// owner's and group's, and idle connections cannot keep a request out.
#include "KestavelProcess.h"

#include "FiasPeer.h"

#include "common/LogText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace {

int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// `count` connections to the port that send nothing, many opening at once:
// the listener's backlog (15) drops SYNs under such a burst, and each drop
// costs a second of retransmission, which overlaps when many are under way.
std::vector<int> OpenIdleConnections(std::uint16_t port, int count, const std::function<void()>& every100) {
    std::vector<int> open;
    std::vector<pollfd> pending;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int started = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((started < count || !pending.empty()) && std::chrono::steady_clock::now() < deadline) {
        while (started < count && pending.size() < 256) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
                ::close(fd);
            } else {
                pending.push_back({fd, POLLOUT, 0});
            }
            if (++started % 100 == 0) every100();
        }
        ::poll(pending.data(), pending.size(), 1000);
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->revents == 0) {
                ++it;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(it->fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) open.push_back(it->fd);
            else ::close(it->fd);
            it = pending.erase(it);
        }
    }
    for (const auto& p : pending) ::close(p.fd);
    return open;
}

// This test process's descriptor limit raised to 4,096 where the hard limit
// allows: what it is now.
rlim_t RaiseOwnDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

TEST(SecurityE2E, NoRequestForgesALineOfTheLog) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    kestavel.Start();
    const std::string forged = "1999-01-01 09:00:00 销卡成功";
    for (const std::string& eol : {std::string("\r\n"), std::string("\n"), std::string("\r")}) {
        kestavel.Send(IssueRequest("0101" + eol + forged, "2026-03-05 14:00", "2036-03-07 12:00", false,
                                   "张三" + eol + forged));
        kestavel.Send("<DoorRequest type=\"ReadCard\">" + eol + forged + eol + "</DoorRequest>");
    }
    const std::string log = kestavel.LogText();
    static const std::regex stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d .*");
    int seen = 0;
    for (const auto& line : testsupport::SplitLines(log)) {
        EXPECT_EQ(line.rfind("1999-01-01", 0), std::string::npos) << "a forged line: " << line;
        if (line.find(forged) != std::string::npos) ++seen;
        EXPECT_EQ(line.find('\r'), std::string::npos) << "a lone CR inside a line: " << line;
        // Every line is the service's own (stamped) or a received line kept from starting like one.
        if (!std::regex_match(line, stamped)) {
            EXPECT_FALSE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << line;
        }
    }
    EXPECT_GT(seen, 0) << "the received text is still in the log, readable:\n" << log;
}

// Characters a viewer shows as a line break, as nothing, or as a change of
// direction, at the start of a room number, a guest's name or a request's
// line: neither Kestavel's log nor Wardlen.log holds one of them raw, and
// every line of both is one the programs wrote.
TEST(SecurityE2E, NoInvisibleOrLineBreakingCharacterReachesEitherLog) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    kestavel.Start();
    const std::string forged = "2027-01-01 09:00:00 销卡成功";
    const std::vector<std::string> disguises = {
        "\xc2\x85",     // NEXT LINE
        "\xe2\x80\xa8", // LINE SEPARATOR
        "\xe2\x80\xa9", // PARAGRAPH SEPARATOR
        "\xe2\x80\x8b", // ZERO WIDTH SPACE
        "\xef\xbb\xbf", // BYTE ORDER MARK
        "\xe2\x80\x8e", // LEFT-TO-RIGHT MARK
        "\xe2\x80\xae", // RIGHT-TO-LEFT OVERRIDE
        "\x1b[2K",        // ESC: the terminal erases the line
        "\n", "\r",
    };
    for (const auto& d : disguises) {
        kestavel.Send(IssueRequest("9" + d + forged, "2026-03-05 14:00", "2036-03-07 12:00", false, d + forged));
        kestavel.Send("<DoorRequest type=\"ReadCard\">\r\n" + d + forged + "\r\n</DoorRequest>");
    }
    ASSERT_EQ(kestavel.Stop(), 0);
    static const std::regex stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d .*");
    for (const std::string& name : {std::string("log"), std::string("Wardlen.log")}) {
        const std::string text = name == "log" ? kestavel.LogText() : testsupport::ReadFile(kestavel.File(name));
        ASSERT_FALSE(text.empty()) << name;
        for (const auto& d : disguises) {
            if (d == "\n" || d == "\r") continue; // the lines' own ends
            EXPECT_EQ(text.find(d), std::string::npos) << name << " holds a raw " << common::EscapeForLog(d, true);
        }
        for (const auto& line : testsupport::SplitLines(text)) {
            EXPECT_EQ(line.find('\r'), std::string::npos) << name << ": a lone CR inside a line: " << line;
            if (name == "Wardlen.log") {
                EXPECT_TRUE(std::regex_match(line, stamped)) << "Wardlen.log: a line it did not write: " << line;
            } else if (!std::regex_match(line, stamped)) {
                EXPECT_FALSE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << line;
            }
        }
    }
}

TEST(SecurityE2E, TheFilesTheServiceWritesAreItsOwnersAndItsGroupsOnly) {
    KestavelProcess kestavel("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    const mode_t before = ::umask(0); // the child inherits it: nothing but the program's own modes count
    kestavel.Start();
    ::umask(before);
    kestavel.Send(IssueRequest("0101", "2026-03-05 14:00", "2036-03-07 12:00"));
    ASSERT_EQ(kestavel.Stop(), 0);
    std::vector<std::string> files = {"Client.mdb"};
    for (const auto& entry : std::filesystem::directory_iterator(kestavel.Home()))
        if (entry.path().extension() == ".LOG") files.push_back(entry.path().filename().string());
    ASSERT_GE(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(ModeOf(kestavel.File(f)), 0640u) << f;
    // Whoever could read the lock file could lock it too: the next start would settle nothing.
    EXPECT_EQ(ModeOf(kestavel.File("Kestavel.lock")), 0600u);
}

// 2,000 connections that send nothing: the threads stay bounded by
// MaxConnections, and a request that comes after them is answered.
TEST(SecurityE2E, IdleConnectionsLeaveANewRequestAnsweredAndTheThreadsBounded) {
    ASSERT_GE(RaiseOwnDescriptorLimit(), 2100u) << "the test needs descriptors for its idle connections";
    KestavelProcess kestavel;
    kestavel.SetDescriptorLimit(4096);
    kestavel.Start();
    int mostThreads = 0;
    const std::vector<int> idle = OpenIdleConnections(kestavel.Port(), 2000, [&] {
        mostThreads = std::max(mostThreads, ThreadsOf(kestavel.Pid()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mostThreads = std::max(mostThreads, ThreadsOf(kestavel.Pid()));
    EXPECT_EQ(idle.size(), 2000u);
    EXPECT_LE(mostThreads, 200 + 40) << "a thread for every idle connection";
    const std::string answer = kestavel.Send("<DoorRequest type=\"ReadCard\"/>");
    EXPECT_NE(answer.find("<ResultCode>"), std::string::npos) << "the new request got no answer";
    for (int fd : idle) ::close(fd);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("closed unanswered to make room for a new one"), std::string::npos);
    // Said once a minute, with a count, not once a connection.
    std::size_t lines = 0;
    for (std::size_t at = log.find("to make room"); at != std::string::npos; at = log.find("to make room", at + 1)) ++lines;
    EXPECT_LE(lines, 3u);
}

// The FIAS door is bounded as the XML door is: 1,500 connections from an
// allowed address that send nothing hold at most [Fias] MaxLinks link
// threads (and as many being closed), cost a few counted lines, not ten
// each, and a PMS that comes after them gets its link: the oldest silent
// link makes room for it.
TEST(SecurityE2E, FiasConnectionsAreBoundedAndCountedAndAPmsStillGetsItsLink) {
    ASSERT_GE(RaiseOwnDescriptorLimit(), 1600u) << "the test needs descriptors for its connections";
    const std::uint16_t fiasPort = testsupport::FreePort();
    KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nMaxLinks=4\r\nPort=" +
                             std::to_string(fiasPort) + "\r\n");
    kestavel.SetDescriptorLimit(4096);
    kestavel.Start();
    const int threadsBefore = ThreadsOf(kestavel.Pid());
    int mostThreads = 0;
    const std::vector<int> idle = OpenIdleConnections(fiasPort, 1500, [&] {
        mostThreads = std::max(mostThreads, ThreadsOf(kestavel.Pid()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mostThreads = std::max(mostThreads, ThreadsOf(kestavel.Pid()));
    EXPECT_EQ(idle.size(), 1500u);
    // MaxLinks links, as many being closed to make room, and a few whose link
    // has ended and that are on their way out.
    EXPECT_LE(mostThreads, threadsBefore + 2 * 4 + 4) << "a thread for every FIAS connection";

    kestavelclient::FiasPeer pms = kestavelclient::FiasPeer::Connect("127.0.0.1", fiasPort);
    EXPECT_FALSE(pms.ReceiveUntil("LA", std::chrono::seconds(10)).empty()) << "the PMS got no link";
    pms.Send("LS|");
    pms.Send("LE|");
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kestavel.Stop(), 0);
    const auto lines = kestavel.LogLines();
    const auto fiasLines = std::count_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.find("FIAS") != std::string::npos; });
    EXPECT_LE(fiasLines, 40) << "FIAS lines for 1,500 silent connections:\n" << kestavel.LogText();
    EXPECT_NE(kestavel.LogText().find("closed before the PMS sent anything"), std::string::npos) << kestavel.LogText();
    EXPECT_NE(kestavel.LogText().find("FIAS received from 127.0.0.1"), std::string::npos) << "the PMS's link is logged";
}

// An empty or relative entry in a program's library search path means the
// current folder: a libodbc or libsodium left there would be loaded.
TEST(SecurityE2E, TheProgramsFindTheirLibrariesOnlyBesideThemselves) {
    for (const char* program : {"kestavel", "kestavel-client", "lockdb-sim", "encoder-sim", "tds-sim", "libWardlen.so"}) {
        const std::string path = testsupport::BinDir() + "/" + program;
        const std::string out = testsupport::BinDir() + "/../" + program + ".dynamic";
        ASSERT_EQ(testsupport::Run("readelf -d '" + path + "' > '" + out + "'"), 0) << program;
        const std::string dynamic = testsupport::ReadFile(out);
        std::remove(out.c_str());
        static const std::regex searchPath("\\((RUNPATH|RPATH)\\)[^\\[]*\\[([^\\]]*)\\]");
        for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), searchPath), end; it != end; ++it) {
            const std::string entries = (*it)[2].str() + ":";
            for (std::size_t from = 0, colon; (colon = entries.find(':', from)) != std::string::npos; from = colon + 1) {
                const std::string entry = entries.substr(from, colon - from);
                EXPECT_TRUE(entry.rfind("$ORIGIN", 0) == 0 || entry.rfind("/", 0) == 0)
                    << program << ": the search path " << (*it)[2] << " holds the entry '" << entry << "'";
            }
        }
    }
}
