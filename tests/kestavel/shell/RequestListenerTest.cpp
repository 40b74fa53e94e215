#include "shell/RequestListener.h"

#include "TestSupport.h"
#include "common/CodePage.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kestavel;
using namespace std::chrono_literals;

namespace {

// Answers "echo:" + the text it was given, in UTF-8, and counts what it saw.
struct Recorder {
    std::mutex mutex;
    std::vector<std::u32string> texts;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::chrono::milliseconds hold{0};
    bool throwAfterAnswer = false;
};

class EchoHandler : public IRequestHandler {
public:
    explicit EchoHandler(Recorder& r) : r_(r) {}
    void HandleMessage(TDoorOperations::Turn&, IConnection& connection, const std::u32string& text) override {
        const int now = ++r_.inside;
        int seen = r_.mostInside;
        while (now > seen && !r_.mostInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(r_.hold);
        {
            std::lock_guard<std::mutex> lock(r_.mutex);
            r_.texts.push_back(text);
        }
        connection.Write("echo:" + common::EncodeUtf8(text) + std::string(1, '\0'));
        --r_.inside;
        if (r_.throwAfterAnswer) throw std::runtime_error("handler failed");
    }

private:
    Recorder& r_;
};

class RequestListenerTest : public ::testing::Test {
protected:
    void Start(const std::string& allowed = "127.0.0.1") {
        listener = std::make_unique<RequestListener>([this] { return std::make_unique<EchoHandler>(recorder); }, log,
                                                     door, ClientAllowList::Parse(allowed));
        listener->Start(0);
        port = listener->Port();
    }
    std::string Send(const std::string& bytes) { return testsupport::Exchange(port, bytes); }
    std::size_t Handled() {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.texts.size();
    }

    testsupport::TempDir dir;
    TLogFile log{dir.File("test.LOG")};
    FairMutex doorLock;
    TSysOption sys{dir.File("Option.ini")};
    TDoorOperations door{DoorlockServices{sys, log, nullptr, nullptr}, doorLock};
    Recorder recorder;
    std::unique_ptr<RequestListener> listener;
    std::uint16_t port = 0;
};

} // namespace

TEST(FrameRequest, TheLimitIs16384BytesBeforeTheTerminator) {
    bool tooLong = false;
    EXPECT_EQ(FrameRequest(std::string(16384, 'a') + '\0', tooLong), std::string(16384, 'a'));
    EXPECT_FALSE(tooLong);
    EXPECT_FALSE(FrameRequest(std::string(16385, 'a') + '\0', tooLong));
    EXPECT_TRUE(tooLong);
    // The flag is still true from the call before, so this also shows that each call sets it
    // afresh. 16384 bytes without a terminator may yet become a valid request; one more byte
    // cannot.
    EXPECT_FALSE(FrameRequest(std::string(16384, 'a'), tooLong));
    EXPECT_FALSE(tooLong) << "still waiting for the terminator";
    EXPECT_FALSE(FrameRequest(std::string(16385, 'a'), tooLong));
    EXPECT_TRUE(tooLong);
    // Two requests in one buffer: the first is returned and the rest does not make it too long.
    EXPECT_EQ(FrameRequest(std::string("ab\0cd\0", 6), tooLong), "ab");
}

TEST_F(RequestListenerTest, FramingAndDecoding) {
    Start();
    struct Case { std::string bytes; std::string answer; };
    // Lengths are given because the strings hold NUL bytes: three bytes for the Chinese character,
    // four for the emoji and the terminator make 8, and "echo:" makes 13. Bytes that are not valid
    // UTF-8, including the two-byte form of NUL, still reach the handler, but as an empty text.
    // Requests over the limit get no answer, with or without a terminator.
    const Case cases[] = {
        {std::string("<a/>\0", 5), std::string("echo:<a/>\0", 10)},
        {std::string("\0", 1), std::string("echo:\0", 6)},
        {std::string("first\0second\0", 13), std::string("echo:first\0", 11)},
        {std::string("\xE5\xBC\xA0\xF0\x9F\x98\x80\0", 8), std::string("echo:\xE5\xBC\xA0\xF0\x9F\x98\x80\0", 13)},
        {std::string("bad \xC3\0", 6), std::string("echo:\0", 6)},
        {std::string("gbk \xD6\xD0\0", 7), std::string("echo:\0", 6)},
        {std::string("nul \xC0\x80 smuggled\0", 16), std::string("echo:\0", 6)},
        {std::string(16384, 'x') + '\0', "echo:" + std::string(16384, 'x') + '\0'},
        {std::string(16385, 'x') + '\0', ""},
        {std::string(20000, 'x'), ""},
        {"no terminator", ""},
    };
    for (const auto& c : cases) {
        const std::string sent = c.bytes.size() > 40 ? c.bytes.substr(0, 40) + "..." : c.bytes;
        if (c.bytes == "no terminator") {
            // The client gives up: nothing is handled.
            const std::size_t before = Handled();
            auto f = std::async(std::launch::async, [&] {
                return testsupport::Exchange(port, c.bytes, 500);
            });
            // The listener neither answers nor closes while the terminator is missing, so Exchange
            // runs into its 500 ms time-out and get() rethrows its error here.
            EXPECT_THROW(f.get(), std::runtime_error);
            EXPECT_EQ(Handled(), before);
            continue;
        }
        EXPECT_EQ(Send(c.bytes), c.answer) << sent;
    }
}

TEST_F(RequestListenerTest, OneRequestAtATimeAndSilentClientsDelayNobody) {
    // Long enough for the four requests below to overlap in the handler if nothing kept them
    // apart.
    recorder.hold = 100ms;
    Start();
    // A client that connects and sends nothing.
    auto silent = std::async(std::launch::async, [&] {
        try {
            return testsupport::Exchange(port, "", 3000);
        } catch (const std::exception&) {
            return std::string("still open");
        }
    });
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 4; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] { return Send("r" + std::to_string(i) + '\0'); }));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i].get(), "echo:r" + std::to_string(i) + '\0');
    EXPECT_EQ(recorder.mostInside.load(), 1);
    EXPECT_TRUE(listener->Stop());
    EXPECT_EQ(silent.get(), "") << "the listener's stop disconnects the silent client";
}

TEST_F(RequestListenerTest, AHandlerThatFailsEndsOnlyItsOwnConnection) {
    recorder.throwAfterAnswer = true;
    Start();
    EXPECT_EQ(Send(std::string("a\0", 2)), std::string("echo:a\0", 7));
    // A second request is answered, so the exception from the first did not take the listener
    // down.
    EXPECT_EQ(Send(std::string("b\0", 2)), std::string("echo:b\0", 7));
}

TEST_F(RequestListenerTest, HostsOutsideTheAllowListAreClosedAtOnceAndLogged) {
    Start("10.9.8.7, 192.168.0.0/16");
    EXPECT_EQ(Send(std::string("<a/>\0", 5)), "");
    EXPECT_EQ(Handled(), 0u);
    const std::string logText = testsupport::ReadFile(log.FileName());
    EXPECT_NE(logText.find("127.0.0.1"), std::string::npos) << logText;
    EXPECT_EQ(testsupport::SplitLines(logText).size(), 1u);
}

TEST_F(RequestListenerTest, ARequestWaitingForTheDoorLockIsDroppedWhenTheListenerStops) {
    Start();
    std::unique_lock<FairMutex> held(doorLock);
    auto answer = std::async(std::launch::async, [&] { return Send(std::string("late\0", 5)); });
    std::this_thread::sleep_for(200ms); // the request is read and waits for the lock
    auto stopped = std::async(std::launch::async, [&] { return listener->Stop(2000ms); });
    std::this_thread::sleep_for(300ms);
    held.unlock();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(answer.get(), "");
    EXPECT_EQ(Handled(), 0u);
    EXPECT_FALSE(testsupport::CanConnect(port));
}

TEST_F(RequestListenerTest, StopGivesUpWaitingAfterTheBound) {
    recorder.hold = 1500ms;
    Start();
    auto answer = std::async(std::launch::async, [&] { return Send(std::string("slow\0", 5)); });
    std::this_thread::sleep_for(200ms);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener->Stop(500ms));
    // After the 200 ms pause the handler still has about 1300 ms to sleep, so a Stop that waited
    // for it would exceed 1200 ms, while one that gives up after 500 ms stays well below.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1200ms);
    answer.wait();
}

TEST_F(RequestListenerTest, PortInUseIsAnError) {
    Start();
    RequestListener second([this] { return std::make_unique<EchoHandler>(recorder); }, log, door,
                           ClientAllowList::Parse("127.0.0.1"));
    EXPECT_THROW(second.Start(port), std::runtime_error);
    EXPECT_EQ(Send(std::string("x\0", 2)), std::string("echo:x\0", 7));
}
