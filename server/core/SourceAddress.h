// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// A client's address as the access rules see it, in network byte order. An IPv4-mapped IPv6
/// address (::ffff:a.b.c.d, an IPv4 client on a socket listening on "::") is the IPv4 address.
struct SourceAddress
{
    bool V6 = false;
    std::array<std::uint8_t, 16> Bytes{}; // IPv4 uses the first 4 bytes, the rest stay zero

    static SourceAddress FromV4(const std::array<std::uint8_t, 4>& bytes);
    /// An IPv4-mapped address becomes the IPv4 address.
    static SourceAddress FromV6(const std::array<std::uint8_t, 16>& bytes);
    /// A numeric IPv4 or IPv6 address; nothing for anything else (names are not looked up).
    static std::optional<SourceAddress> Parse(std::string_view text);

    unsigned Bits() const { return V6 ? 128 : 32; }
    /// True when the first prefix bits equal those of network (and the families match).
    bool InNetwork(const SourceAddress& network, unsigned prefix) const;
    /// This address with every bit after the first prefix bits cleared.
    SourceAddress Masked(unsigned prefix) const;
    /// The address under which limits and penalties count: an IPv4 address itself, an IPv6
    /// address by its /64, which one machine usually holds whole.
    SourceAddress Group() const { return V6 ? Masked(64) : *this; }
    std::string ToString() const;

    bool operator==(const SourceAddress& other) const { return V6 == other.V6 && Bytes == other.Bytes; }
    bool operator<(const SourceAddress& other) const
    {
        return V6 != other.V6 ? V6 < other.V6 : Bytes < other.Bytes;
    }
};
