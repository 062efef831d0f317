// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// One network interface at one moment: its byte counters and its first IPv4 address.
struct InterfaceState
{
    std::string Name;
    std::uint64_t RxBytes = 0; // cumulative, as the kernel counts them (64-bit)
    std::uint64_t TxBytes = 0;
    mutable std::string Address = "0.0.0.0"; // dotted quad; "0.0.0.0" when the interface has none
    mutable bool AddressKnown = true;        // false until the table's AddressLookup filled it in
};

/// The interfaces of one reading, in the order of the counter source.
struct InterfaceTable
{
    std::vector<InterfaceState> Interfaces;
    /// Finds the address of an interface whose address is not known yet; it is asked only for
    /// the interfaces that clients look at, once per reading.
    std::function<std::string(std::string_view name)> AddressLookup;

    /// The interface with exactly this name (byte for byte), or nullptr.
    const InterfaceState* Find(std::string_view name) const;
    InterfaceState* Find(std::string_view name);
    /// The same, trying the interface at hint first (readings keep their order, so the place
    /// found last time is nearly always right); hint becomes the place found.
    const InterfaceState* Find(std::string_view name, std::size_t& hint) const;

    /// The interface's address, asked of AddressLookup when not known yet.
    const std::string& AddressOf(const InterfaceState& state) const;
};

/// Reads text in the layout of /proc/net/dev in pieces of any size, with memory bounded by the
/// table and one line: two header lines, then one line per interface, "name: rx-bytes rx-packets
/// ... (8 receive fields) tx-bytes ...". Lines without a colon, with fewer than nine numbers or
/// longer than MaxLine bytes are skipped.
class NetDevParser
{
public:
    static constexpr std::size_t MaxLine = 1024; // kernel lines are about 130 bytes

    /// Starts a reading into table, replacing its interfaces; every address becomes "0.0.0.0".
    explicit NetDevParser(InterfaceTable& table);
    void Feed(std::string_view piece);
    /// Ends the reading; false when it held no interface at all.
    bool Finish();

private:
    void TakeLine(std::string_view line);

    InterfaceTable& FTable;
    std::string FLine;     // the unfinished line of the last piece
    bool FTooLong = false; // the current line is being skipped
};

/// The whole text at once (see NetDevParser).
bool ParseNetDev(std::string_view text, InterfaceTable& table);

/// Applies an address list: one "name a.b.c.d" per line, the first entry of a name wins,
/// blank lines and lines starting with '#' are skipped. Interfaces not listed keep their address.
void ApplyAddressList(std::string_view text, InterfaceTable& table);

/// Calls onEntry(name, address, flags) for the entries of an address list that ApplyAddressList
/// applies; flags is an optional third word ("up,default"), empty when there is none.
void ForEachAddressEntry(std::string_view text,
                         const std::function<void(std::string_view name, std::string_view address,
                                                  std::string_view flags)>& onEntry);
