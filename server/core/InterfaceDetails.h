// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a client may learn about an interface besides its counters and address.
struct InterfaceFlags
{
    bool Up = false;
    bool Loopback = false;
    bool Default = false; // holds a default route (IPv4 or IPv6)
};

/// Where the answers to the interface list and the counters request come from: the kernel, or
/// for tests the address list file. Asked only when a logged-in client asks.
class InterfaceDetails
{
public:
    virtual ~InterfaceDetails() = default;
    /// The names of the interfaces that hold a default route.
    virtual std::vector<std::string> DefaultRouteInterfaces() = 0;
    /// Up and loopback (Default is left false: see DefaultRouteInterfaces).
    virtual InterfaceFlags LinkFlags(std::string_view name) = 0;
    /// The machine's boot id; nothing when it cannot be read.
    virtual std::optional<std::string> BootId() = 0;
};

namespace RouteLines {

/// The interface of a line of /proc/net/route when the line is a default route that is up
/// (destination and mask 0); empty otherwise (the header line, other routes).
std::string_view DefaultRouteV4(std::string_view line);

/// The same for a line of /proc/net/ipv6_route: destination ::/0, up, not a reject route (the
/// kernel lists one on lo for unreachable addresses).
std::string_view DefaultRouteV6(std::string_view line);

} // namespace RouteLines

/// "up,loopback,default" in the form an address list file gives flags (comma-separated words
/// "up", "down", "loopback", "default"; others are skipped). Without "down" the interface is up.
InterfaceFlags ParseFlagWords(std::string_view words);

/// The boot id from the text of /proc/sys/kernel/random/boot_id: one line of printable
/// characters without blanks, at most 64 of them; nothing for any other text.
std::optional<std::string> ParseBootId(std::string_view text);
