/*
 * Checks which client addresses a comma-separated list of IPv4 addresses and ranges lets in.
 */
#include "shell/ClientAllowList.h"

#include <gtest/gtest.h>

using kestavel::ClientAllowList;

TEST(ClientAllowList, AddressesAndRanges) {
    const auto list = ClientAllowList::Parse(" 127.0.0.1 , 192.168.10.0/24,10.1.2.3/32, bogus, 1.2.3.4/33, 300.1.1.1");
    struct Case { const char* address; bool allowed; };
    const Case cases[] = {{"127.0.0.1", true},   {"127.0.0.2", false},   {"192.168.10.77", true},
                          {"192.168.11.1", false}, {"10.1.2.3", true},    {"10.1.2.4", false},
                          {"1.2.3.4", false},    {"not an address", false}};
    for (const auto& c : cases) EXPECT_EQ(list.Allows(c.address), c.allowed) << c.address;
    EXPECT_EQ(list.Invalid(), (std::vector<std::string>{"bogus", "1.2.3.4/33", "300.1.1.1"}));
}

TEST(ClientAllowList, EmptyAdmitsNobodyAndSlashZeroAdmitsEverybody) {
    EXPECT_FALSE(ClientAllowList::Parse("").Allows("127.0.0.1"));
    EXPECT_TRUE(ClientAllowList::Parse("0.0.0.0/0").Allows("8.8.8.8"));
}
