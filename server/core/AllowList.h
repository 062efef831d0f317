// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SourceAddress.h"

#include <string>
#include <string_view>
#include <vector>

/// The networks clients may connect from. An empty list allows every address.
class AllowList
{
public:
    /// Adds "ADDRESS" (one host) or "ADDRESS/PREFIX", IPv4 or IPv6; an IPv4-mapped IPv6 network
    /// (::ffff:10.0.0.0/104) is the IPv4 network (10.0.0.0/8). Bits after the prefix are ignored.
    /// Returns why the entry cannot be used, or an empty text.
    std::string Add(std::string_view entry);

    bool Allows(const SourceAddress& address) const;
    bool Empty() const { return FNetworks.empty(); }
    /// The entries as they are applied ("10.0.0.0/8, ::1/128"), for the log.
    std::string Describe() const;

private:
    struct Network
    {
        SourceAddress Address;
        unsigned Prefix = 0;
    };
    std::vector<Network> FNetworks;
};
