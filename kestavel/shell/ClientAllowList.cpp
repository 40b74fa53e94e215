/*
 * Decides whether an IPv4 address is within a configured list. Parse turns the text into pairs of
 * network and mask, setting aside the entries it cannot read, and Allows compares an address with
 * the pairs in turn. Text on both sides goes through ParseIpv4, so listed and asked addresses have
 * the same order, first octet highest.
 */
#include "shell/ClientAllowList.h"

#include "common/TextUtil.h"

namespace kestavel {

bool ParseIpv4(std::string_view text, std::uint32_t& out) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        unsigned octet = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            octet = octet * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        // Up to four digits are read, so 1234 is refused here as too long and a longer run cannot
        // overflow octet.
        if (octet > 255 || digits > 3) return false;
        value = (value << 8) | octet;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    out = value;
    return true;
}

ClientAllowList ClientAllowList::Parse(std::string_view text) {
    ClientAllowList list;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string entry = common::TrimControl(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (!entry.empty()) {
            std::string_view address = entry;
            int prefix = 32;
            bool ok = true;
            auto slash = entry.find('/');
            if (slash != std::string::npos) {
                address = std::string_view(entry).substr(0, slash);
                std::string bits = entry.substr(slash + 1);
                // At most two digits, so stoi cannot overflow; 33 to 99 fall to the check after
                // it.
                ok = !bits.empty() && bits.size() <= 2 && bits.find_first_not_of("0123456789") == std::string::npos;
                if (ok) prefix = std::stoi(bits);
                ok = ok && prefix <= 32;
            }
            std::uint32_t network = 0;
            ok = ok && ParseIpv4(address, network);
            if (ok) {
                const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
                list.ranges_.push_back({network & mask, mask});
            } else {
                list.invalid_.push_back(entry);
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return list;
}

bool ClientAllowList::Allows(std::uint32_t address) const {
    for (const auto& r : ranges_)
        if ((address & r.mask) == r.network) return true;
    // A list without ranges ends here too: it allows nobody.
    return false;
}

bool ClientAllowList::Allows(std::string_view dottedAddress) const {
    std::uint32_t value = 0;
    return ParseIpv4(dottedAddress, value) && Allows(value);
}

} // namespace kestavel
