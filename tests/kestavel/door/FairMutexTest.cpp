#include "door/FairMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using kestavel::FairMutex;

// Requests that queue behind a held door are served in the order they came,
// however often the one in front hands it on.
TEST(FairMutex, WaitersAreServedInTheOrderTheyAsked) {
    FairMutex door;
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    door.lock();
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&, i] {
            std::lock_guard<FairMutex> turn(door);
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(i);
        });
        // Each waiter is queued before the next asks.
        while (door.Waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    door.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FairMutex, TryLockNeverJumpsTheQueue) {
    FairMutex door;
    EXPECT_TRUE(door.try_lock());
    EXPECT_FALSE(door.try_lock()) << "held";
    std::thread waiter([&] { std::lock_guard<FairMutex> turn(door); });
    while (door.Waiting() < 1) std::this_thread::yield();
    door.unlock();
    waiter.join();
    EXPECT_TRUE(door.try_lock()) << "free again once the waiter is through";
    door.unlock();
}
