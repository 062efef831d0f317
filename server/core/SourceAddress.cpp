// SPDX-License-Identifier: GPL-3.0-or-later
#include "SourceAddress.h"

#include <arpa/inet.h>

#include <cstring>

// Keeps IPv4 and IPv6 addresses in one byte array with a V6 flag, reads and prints them, and tests
// whether they belong to a network. An IPv4 address takes the first four bytes.
SourceAddress SourceAddress::FromV4(const std::array<std::uint8_t, 4>& bytes)
{
    SourceAddress address;
    std::memcpy(address.Bytes.data(), bytes.data(), 4);
    return address;
}

SourceAddress SourceAddress::FromV6(const std::array<std::uint8_t, 16>& bytes)
{
    static constexpr std::uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) becomes plain IPv4, so both spellings
    // compare equal and match IPv4 networks.
    if (std::memcmp(bytes.data(), MappedPrefix, sizeof MappedPrefix) == 0)
        return FromV4({bytes[12], bytes[13], bytes[14], bytes[15]});
    SourceAddress address;
    address.V6 = true;
    address.Bytes = bytes;
    return address;
}

std::optional<SourceAddress> SourceAddress::Parse(std::string_view text)
{
    if (text.empty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    // inet_pton needs a terminating zero, which a view does not promise.
    std::string terminated(text);
    std::array<std::uint8_t, 4> v4{};
    if (::inet_pton(AF_INET, terminated.c_str(), v4.data()) == 1)
        return FromV4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, terminated.c_str(), v6.data()) == 1)
        return FromV6(v6);
    return std::nullopt;
}

bool SourceAddress::InNetwork(const SourceAddress& network, unsigned prefix) const
{
    // Both sides are masked, so host bits left in network do not matter. For IPv4 the prefix
    // counts from the first of its four bytes.
    return V6 == network.V6 && Masked(prefix) == network.Masked(prefix);
}

SourceAddress SourceAddress::Masked(unsigned prefix) const
{
    SourceAddress masked = *this;
    for (unsigned byte = 0; byte < masked.Bytes.size(); ++byte) {
        unsigned first = byte * 8;
        if (first + 8 <= prefix)
            continue;
        unsigned kept = prefix > first ? prefix - first : 0;
        // With prefix 20, byte 2 starts at bit 16 and keeps 4 bits: 0xff00 >> 4 is 0xff0, cast to
        // 0xf0. Bytes past the prefix get 0.
        masked.Bytes[byte] &= static_cast<std::uint8_t>(0xff00u >> kept);
    }
    return masked;
}

std::string SourceAddress::ToString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(V6 ? AF_INET6 : AF_INET, Bytes.data(), text, sizeof text);
    return text;
}
