/*
 * Feeds a RefusalLog made-up times instead of waiting: a line comes back for an address's first
 * refusal and then at most once a minute, while refusals in between are only counted.
 */
#include "shell/RefusalLog.h"

#include <gtest/gtest.h>

using namespace kestavel;

TEST(RefusalLog, OneLineAMinuteForEachAddressWithTheCountInBetween) {
    RefusalLog refusals;
    const auto t0 = RefusalLog::Clock::now();
    using std::chrono::seconds;
    EXPECT_EQ(refusals.Refused("10.1.1.1", t0), "拒绝未允许的客户端连接: 10.1.1.1");
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(refusals.Refused("10.1.1.1", t0 + seconds(i * 10)));
    EXPECT_TRUE(refusals.Refused("10.2.2.2", t0 + seconds(30))) << "each address on its own";
    EXPECT_FALSE(refusals.Refused("10.1.1.1", t0 + seconds(59)));
    // Six were held back: five from the loop, at 0 to 40 seconds, and one at 59.
    EXPECT_EQ(refusals.Refused("10.1.1.1", t0 + seconds(60)),
              "拒绝未允许的客户端连接: 10.1.1.1 (6 more refused since the last line)");
    EXPECT_FALSE(refusals.Refused("10.1.1.1", t0 + seconds(61)));
    EXPECT_EQ(refusals.Refused("10.1.1.1", t0 + seconds(3600)),
              "拒绝未允许的客户端连接: 10.1.1.1 (1 more refused since the last line)");
}
