#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One network interface at one moment: its byte counters and its first IPv4 address.
struct InterfaceState
{
    std::string Name;
    std::uint64_t RxBytes = 0; // cumulative, as the kernel counts them (64-bit)
    std::uint64_t TxBytes = 0;
    std::string Address = "0.0.0.0"; // dotted quad; "0.0.0.0" when the interface has none
};

/// The interfaces of one reading, in the order of the counter source.
struct InterfaceTable
{
    std::vector<InterfaceState> Interfaces;

    /// The interface with exactly this name (byte for byte), or nullptr.
    const InterfaceState* Find(std::string_view name) const;
    InterfaceState* Find(std::string_view name);
};

/// Reads text in the layout of /proc/net/dev: two header lines, then one line per interface,
/// "name: rx-bytes rx-packets ... (8 receive fields) tx-bytes ...". Lines without a colon or with
/// fewer than nine numbers are skipped. Replaces the table's interfaces; every address becomes
/// "0.0.0.0". Returns false when the text holds no interface at all.
bool ParseNetDev(std::string_view text, InterfaceTable& table);

/// Applies an address list: one "name a.b.c.d" per line, the first entry of a name wins,
/// blank lines and lines starting with '#' are skipped. Interfaces not listed keep their address.
void ApplyAddressList(std::string_view text, InterfaceTable& table);
