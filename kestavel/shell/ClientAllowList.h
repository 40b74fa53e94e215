// Which hosts may send door requests: IPv4 addresses and CIDR ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestavel {

class ClientAllowList {
public:
    // "a.b.c.d" and "a.b.c.d/n" separated by ","; entries that are neither
    // are collected in Invalid() and admit nobody.
    static ClientAllowList Parse(std::string_view text);

    bool Allows(std::uint32_t ipv4HostOrder) const;
    bool Allows(std::string_view dottedAddress) const;
    const std::vector<std::string>& Invalid() const { return invalid_; }

private:
    struct Range { std::uint32_t network; std::uint32_t mask; };
    std::vector<Range> ranges_;
    std::vector<std::string> invalid_;
};

bool ParseIpv4(std::string_view text, std::uint32_t& out);

} // namespace kestavel
