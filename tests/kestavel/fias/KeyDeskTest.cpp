// The FIAS key desk writes its answers once the card operation's turn at the
// door is over: a PMS that reads slowly (or not at all) never holds the door
// operation lock, so the other doors' requests go on.
#include "fias/FiasKeyDesk.h"

#include "TestSupport.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace kestavel::fias {
namespace {

class ReadingDoorlock : public TBaseDoorlock {
public:
    bool ReadCard(std::int64_t& cardNo) override {
        cardNo = 5;
        return true;
    }
};

TEST(KeyDesk, AnAnswerIsWrittenWithoutTheDoorOperationLock) {
    testsupport::TempDir dir;
    TLogFile log(dir.File("fias.LOG"));
    TSysOption sys(dir.File("Option.ini"));
    ReadingDoorlock driver;
    FairMutex doorLock;
    TDoorOperations door(DoorlockServices{sys, log, nullptr, &driver}, doorLock);
    const Settings settings;
    const std::atomic<bool> goingDown{false};
    KeyDesk desk(door, settings, goingDown);
    std::string why;
    const auto request = ParseRecord("KZ|KC1|WS1|", why);
    ASSERT_TRUE(request) << why;

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing{false};
    auto handled = std::async(std::launch::async, [&] {
        desk.Handle("127.0.0.1:1", *request, "KZ|KC1|WS1|",
                    [&](const Record&) {
                        writing = true;
                        released.wait(); // a PMS that does not read
                        return true;
                    },
                    [] { return true; });
    });
    for (int i = 0; i < 500 && !writing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(writing);
    const bool free = doorLock.try_lock();
    if (free) doorLock.unlock();
    release.set_value();
    handled.get();
    EXPECT_TRUE(free) << "the door operation lock was held while the answer was written";
}

} // namespace
} // namespace kestavel::fias
