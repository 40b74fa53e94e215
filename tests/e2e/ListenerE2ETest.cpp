#include "KestavelProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const std::string kReadCard = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
const std::string kAnswerStart = "<DoorResponse><RequestID></RequestID><ResultCode>";

// A log line about a loopback client, whatever port it had: `before` and
// `after` stand beside "127.0.0.1:<port>".
bool LoggedAboutClient(const std::string& log, const std::string& before, const std::string& after) {
    for (auto at = log.find(before + "127.0.0.1:"); at != std::string::npos; at = log.find(before + "127.0.0.1:", at + 1)) {
        auto digits = at + before.size() + 10;
        const auto start = digits;
        while (digits < log.size() && std::isdigit(static_cast<unsigned char>(log[digits]))) ++digits;
        if (digits > start && log.compare(digits, after.size(), after) == 0) return true;
    }
    return false;
}
} // namespace

class ListenerE2E : public ::testing::Test {
protected:
    void SetUp() override { kestavel.Start(); }
    void TearDown() override { EXPECT_EQ(kestavel.Stop(), 0); }
    KestavelProcess kestavel;
};

TEST_F(ListenerE2E, FramingLimitsAndTrailingBytes) {
    // A request padded with a comment to exactly 16384 bytes is handled; one byte more is not.
    const std::string head = "<DoorRequest type=\"ReadCard\"><!--";
    const std::string tail = "--></DoorRequest>";
    const std::string exact = head + std::string(16384 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), 16384u);
    EXPECT_EQ(kestavel.SendBytes(exact + '\0').rfind(kAnswerStart, 0), 0u);
    const std::string over = head + std::string(16385 - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(kestavel.SendBytes(over + '\0'), "");

    const std::string answer = kestavel.SendBytes(kReadCard + '\0' + "<r type=\"EraseCard\"/>" + '\0');
    EXPECT_EQ(answer.rfind(kAnswerStart, 0), 0u);
    EXPECT_EQ(answer.find("注销"), std::string::npos) << "bytes after the terminator are never handled";
    EXPECT_EQ(answer.back(), '\0');
    EXPECT_EQ(answer.find('\0'), answer.size() - 1) << "one text and one zero byte";
}

TEST_F(ListenerE2E, TextThatIsNotUtf8BecomesEmptyAndGetsNoAnswer) {
    const std::string gbk = IssueRequest("0101", "2026-01-05 14:00", "2036-01-07 12:00", false, "\xD6\xD0");
    EXPECT_EQ(kestavel.SendBytes(gbk + '\0'), "");
    EXPECT_EQ(kestavel.SendBytes(std::string(1, '\0')), "");
    const auto lines = kestavel.RequestLogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "收到消息: ");
    EXPECT_EQ(lines[lines.size() - 3], "");
    EXPECT_EQ(lines[lines.size() - 2], "收到消息: ");
    EXPECT_EQ(lines[lines.size() - 1], "");
}

TEST_F(ListenerE2E, TwoClientsAtOnceBothGetTheirAnswers) {
    auto a = std::async(std::launch::async, [&] { return kestavel.Send(kReadCard); });
    auto b = std::async(std::launch::async, [&] { return kestavel.Send("<r type=\"EraseCard\"/>"); });
    EXPECT_NE(a.get().find("读卡失败"), std::string::npos);
    EXPECT_NE(b.get().find("注销卡失败 "), std::string::npos);
    // The two operations ran one after the other: each block of lines is whole.
    const auto lines = kestavel.LogLines();
    int open = 0, most = 0;
    for (const auto& l : lines) {
        if (l == "执行操作->") most = std::max(most, ++open);
        if (l == "完成一次操作") --open;
    }
    EXPECT_EQ(most, 1);
}

TEST(ListenerAllowList, OtherHostsAreClosedWithoutAnAnswer) {
    KestavelProcess kestavel("[SysOption]\r\nAllowedClients=10.0.0.1, 192.168.0.0/16\r\n");
    kestavel.Start();
    EXPECT_EQ(kestavel.Send(kReadCard), "");
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("收到消息"), std::string::npos);
}

TEST_F(ListenerE2E, ManyIdleConnectionsDoNotStopTheService) {
    std::vector<int> idle;
    for (int i = 0; i < 60; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(kestavel.Port());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) idle.push_back(fd);
        else ::close(fd);
    }
    EXPECT_EQ(idle.size(), 60u);
    EXPECT_NE(kestavel.Send(kReadCard).find("读卡失败"), std::string::npos) << "served meanwhile";
    for (int fd : idle) ::close(fd);
    EXPECT_NE(kestavel.Send(kReadCard).find("读卡失败"), std::string::npos);
}

TEST_F(ListenerE2E, TwoRootElementsAreNotWellFormedAndGetNoAnswer) {
    EXPECT_EQ(kestavel.Send("<r type=\"ReadCard\"/><r type=\"EraseCard\"/>"), "");
    EXPECT_EQ(kestavel.Send("<r type=\"ReadCard\"/>\r\n<!-- the end -->").rfind(kAnswerStart, 0), 0u)
        << "comments after the root are fine";
}

// Requests queued behind a slow encoder: a client that reset its connection
// has gone and gets no card; one that only shut its sending side may still
// wait for the answer, so it is served, and the log says so.
TEST(ListenerQueue, AResetClientIsNotServedAndAHalfClosedOneIsServedAndLogged) {
    KestavelProcess kestavel;
    testsupport::EncoderSet(kestavel.Home(), "Slow", "ReadKey", "1500");
    kestavel.Start();
    auto first = std::async(std::launch::async, [&] { return kestavel.Send(kReadCard); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto queue = [&](const std::string& room, const std::string& after) {
        const int fd = testsupport::ConnectLoopback(kestavel.Port());
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testsupport::SendAll(fd, IssueRequest(room, "2026-01-05 14:00", "2036-01-07 12:00") + '\0' + after));
        return fd;
    };
    const int gone = queue("0102", "");
    // A stray byte after the zero byte still lies unread when the client resets.
    const int goneWithStrayByte = queue("0104", "\n");
    const int halfClosed = queue("0103", "x");
    ::shutdown(halfClosed, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testsupport::CloseWithReset(gone);
    testsupport::CloseWithReset(goneWithStrayByte);
    testsupport::EncoderSet(kestavel.Home(), "Slow", "ReadKey", "0"); // waits for the first request's read

    EXPECT_NE(first.get().find("读卡失败"), std::string::npos);
    const std::string answer = testsupport::ReadUntilClosed(halfClosed);
    ::close(halfClosed);
    EXPECT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
    EXPECT_EQ(kestavel.Stop(), 0);

    EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT LOCKNO FROM CardLock"), std::vector<std::string>{"0103"})
        << "no card for the clients that had gone";
    const std::string log = kestavel.LogText();
    for (const char* room : {"0102", "0104"})
        EXPECT_TRUE(LoggedAboutClient(log, "Request from ",
                                      std::string(" (IssueCard, room ") + room +
                                          ") not carried out: the client reset the connection while it waited"))
            << room << "\n" << log;
    EXPECT_TRUE(LoggedAboutClient(log, "The client ",
                                  " had closed its side before its IssueCard request was carried out (room 0103)"))
        << log;
    EXPECT_EQ(log.find("房间(0102)"), std::string::npos);
    EXPECT_EQ(log.find("房间(0104)"), std::string::npos);
}

// Going down with requests queued: the one being carried out answers, the
// ones still waiting are dropped, each with a line that names it.
TEST(ListenerQueue, RequestsStillWaitingAtAStopAreLogged) {
    KestavelProcess kestavel;
    testsupport::EncoderSet(kestavel.Home(), "Slow", "ReadKey", "1500");
    kestavel.Start();
    auto first = std::async(std::launch::async, [&] { return kestavel.Send(kReadCard); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto waiting = std::async(std::launch::async,
                              [&] { return kestavel.Send(IssueRequest("0105", "2026-01-05 14:00", "2036-01-07 12:00")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_NE(first.get().find("读卡失败"), std::string::npos) << "the request in progress answers";
    EXPECT_EQ(waiting.get(), "");
    EXPECT_TRUE(LoggedAboutClient(kestavel.LogText(), "Request from ",
                                  " (IssueCard, room 0105) got no answer: the service went down while it waited"))
        << kestavel.LogText();
}

// The client resets while its card is being written: the card exists, the
// answer cannot reach the PMS, and the log says which card that was.
TEST(ListenerQueue, AnAnswerThatCannotBeSentIsLoggedWithItsCard) {
    KestavelProcess kestavel;
    testsupport::EncoderSet(kestavel.Home(), "Slow", "IssueKey", "1000");
    kestavel.Start();
    const int fd = testsupport::ConnectLoopback(kestavel.Port());
    ASSERT_TRUE(testsupport::SendAll(fd, IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00") + '\0'));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    testsupport::CloseWithReset(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT CARDNO FROM CardInfo"), std::vector<std::string>{"1"});
    EXPECT_TRUE(LoggedAboutClient(kestavel.LogText(), "The answer to ", " (IssueCard, room 0101) could not be sent: "))
        << kestavel.LogText();
    EXPECT_NE(kestavel.LogText().find("; it said 200, card 1"), std::string::npos) << kestavel.LogText();
}

// Started with the usual soft limit of 1024 descriptors, the service still
// serves the PMS beside more idle connections than that.
TEST(ListenerDescriptors, MoreIdleConnectionsThanTheUsualSoftLimitLeaveThePmsServed) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit here is " << own.rlim_max;
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);

    KestavelProcess kestavel;
    kestavel.SetDescriptorLimit(1024);
    kestavel.Start();
    const std::string limits = testsupport::ReadFile("/proc/" + std::to_string(kestavel.Pid()) + "/limits");
    EXPECT_NE(limits.find("Max open files            " + std::to_string(own.rlim_max)), std::string::npos) << limits;

    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        const int fd = testsupport::ConnectLoopback(kestavel.Port());
        if (fd < 0) break;
        idle.push_back(fd);
        // Paced, so the short listen backlog never overflows into the kernel's 1 s retry.
        if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(idle.size(), 1100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // each one accepted and waiting
    EXPECT_NE(kestavel.Send(kReadCard).find("读卡失败"), std::string::npos) << "served beside them";
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(kestavel.Stop(), 0);
}

// Every request that gets no answer leaves its reason in the log, beside the
// sender's address.
TEST_F(ListenerE2E, TheLogSaysWhyARequestGotNoAnswer) {
    const std::string issue = IssueRequest("0101", "2026-01-05 14:00", "2036-01-07 12:00");
    struct Case { std::string bytes; std::string reason; };
    const Case cases[] = {
        {IssueRequest("0101", "2026-01-05 14:00", "2036-01-07 12:00", false, "\xD6\xD0") + '\0',
         "its bytes are not UTF-8"},
        {std::string(16400, 'x'), "longer than 16384 bytes before its terminating zero byte"},
        {std::string("<r type=\"ReadCard\"><a></r>") + '\0', "not well-formed XML ("},
        {std::string("<r type=\"IssueCard\"><a/><b/><c/></r>") + '\0', "the request has no element at position 3"},
        {IssueRequest("0101", "2026-02-30 14:00", "2036-03-07 12:00") + '\0', "'2026-02-30 14:00' is not a valid date and time"},
        {std::string("<r type=\"EraseCard\" type=\"ReadCard\"/>") + '\0', "attribute 'type' given twice"},
        {std::string("<r type=\"Checkout\"/>") + '\0', "got no answer: unknown type 'Checkout'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestavel.SendBytes(c.bytes), "") << c.reason;
        const std::string log = kestavel.LogText();
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.reason << "\n" << log;
    }

    // Closed before the zero byte, after part of a request or after nothing.
    for (const std::string& part : {std::string("<r type=\"IssueCard\"><a/>"), std::string()}) {
        const int fd = testsupport::ConnectLoopback(kestavel.Port());
        ASSERT_TRUE(testsupport::SendAll(fd, part));
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(testsupport::ReadUntilClosed(fd), "");
        ::close(fd);
    }
    const std::string log = kestavel.LogText();
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ", " got no answer: its bytes are not UTF-8")) << log;
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ", " got no answer: unknown type 'Checkout'")) << log;
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ", " got no answer: longer than 16384 bytes")) << log;
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ", ", " + std::to_string(issue.size()) + " bytes")) << log;
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ",
                                  " got no answer: the connection closed before its terminating zero byte (24 bytes received)"))
        << log;
    EXPECT_TRUE(LoggedAboutClient(log, "Request from ",
                                  " got no answer: the connection closed before its terminating zero byte (0 bytes received)"))
        << log;
}

// A client that sends part of a request and then nothing is closed after
// the idle time, and the log says so.
TEST(ListenerIdle, AConnectionThatFallsSilentIsClosedAfterTheIdleTime) {
    KestavelProcess kestavel("[SysOption]\r\nIdleTimeoutSeconds=1\r\n");
    kestavel.Start();
    const int silent = testsupport::ConnectLoopback(kestavel.Port());
    ASSERT_TRUE(testsupport::SendAll(silent, "<r type="));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::ReadUntilClosed(silent, 10000), "");
    const auto waited = std::chrono::steady_clock::now() - before;
    ::close(silent);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(8)) << "closed by the service, not by the reader's time-out";
    EXPECT_NE(kestavel.Send(kReadCard).find("读卡失败"), std::string::npos) << "others are still served";
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_TRUE(LoggedAboutClient(kestavel.LogText(), "Connection from ",
                                  " closed: nothing received for 1 s, 8 bytes without a terminating zero byte; no answer"))
        << kestavel.LogText();
}

// A client that sends a byte now and then never falls silent, but the
// whole request has the idle time too: it is closed, and the log says so.
TEST(ListenerIdle, ARequestSentAByteAtATimeIsClosedAtTheDeadline) {
    KestavelProcess kestavel("[SysOption]\r\nIdleTimeoutSeconds=2\r\n");
    kestavel.Start();
    const int slow = testsupport::ConnectLoopback(kestavel.Port());
    const std::string request = kReadCard;
    const auto before = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (; sent < request.size() && std::chrono::steady_clock::now() - before < std::chrono::seconds(6); ++sent) {
        if (!testsupport::SendAll(slow, request.substr(sent, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    EXPECT_EQ(testsupport::ReadUntilClosed(slow, 10000), "");
    ::close(slow);
    EXPECT_LT(sent, request.size()) << "closed before the whole request had come";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_TRUE(LoggedAboutClient(kestavel.LogText(), "Request from ", " got no answer: not complete within 2 s ("))
        << kestavel.LogText();
}

TEST(ListenerAllowList, ABurstOfRefusedConnectionsIsLoggedOnce) {
    KestavelProcess kestavel("[SysOption]\r\nAllowedClients=10.0.0.1\r\n");
    kestavel.Start();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(kestavel.Send(kReadCard), "");
    EXPECT_EQ(kestavel.Stop(), 0);
    const auto lines = kestavel.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "拒绝未允许的客户端连接: 127.0.0.1"), 1);
}

// With every descriptor in use a new connection is refused at once, with a
// line that names it, instead of waiting unseen; the PMS is served again
// as soon as descriptors are free.
TEST(ListenerDescriptors, AConnectionRefusedForWantOfADescriptorIsLogged) {
    KestavelProcess kestavel;
    kestavel.SetDescriptorLimit(96, 96);
    kestavel.Start();
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) {
        const int fd = testsupport::ConnectLoopback(kestavel.Port());
        if (fd < 0) break;
        idle.push_back(fd);
        if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(kestavel.Send(kReadCard).find("读卡失败"), std::string::npos);
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_TRUE(LoggedAboutClient(kestavel.LogText(), "Connection from ",
                                  " refused: no descriptor free (Too many open files); the client got no answer"))
        << kestavel.LogText();
    // Once a minute, with a count, not once a connection.
    const std::string log = kestavel.LogText();
    std::size_t lines = 0;
    for (auto at = log.find("no descriptor free"); at != std::string::npos; at = log.find("no descriptor free", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}
