// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceDetails.h"
#include "InterfaceTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// One client's side of the line protocol, apart from the network: the login, the interface
/// selection and the counter lines of every interval. The connection feeds it complete lines
/// and interval ticks and sends what it appends to `out`.
class ClientSession
{
public:
    enum class Phase
    {
        Login,     // waiting for "PASS password"
        Selection, // logged in, waiting for "ITF name" or "NITF name"
        Streaming, // sending counter lines every interval
        Finished,  // denied, rejected or the interface is gone: the connection is to be closed
    };

    enum class Mode
    {
        Classic, // "DATA": cumulative counters modulo 2^31, never going back but by that wrap
        New,     // "NDATA": bytes of each interval, capped
    };

    /// What a line or a tick did, for the connection to act on and to log.
    enum class Outcome
    {
        Nothing,             // no reply (an ignored line, or a tick outside the streaming phase)
        LoggedIn,            // "PASS OK" appended
        Denied,              // "PASS DENIED" appended; the connection sends it after a delay, then closes
        Selected,            // the interface's "IPADDR" line appended; counter lines follow every tick
        Rejected,            // unknown interface: "ERROR" appended; the connection closes after sending it
        Data,                // a counter line appended, after an "IPADDR" line when the address changed
        Gone,                // the interface disappeared: "ERROR" appended; the connection closes
        Listed,              // the interface list appended ("IFACE" lines, "END"); a selection may follow
        CountersSent,        // "COUNTERS rx tx bootid" appended; a selection may follow
        CountersRejected,    // counters of an unknown interface: "ERROR" appended; the connection closes
        CountersUnavailable, // the boot id cannot be read: "ERROR" appended; the connection closes
    };

    /// Most interfaces in the answer to the list request; interfaces holding a default route are
    /// always among them.
    static constexpr std::size_t MaxListed = 256;
    /// Longest name listed: the kernel's names have at most 15 bytes.
    static constexpr std::size_t MaxListedName = 15;

    /// The password must outlive the session, and so must details. Without details the session
    /// answers neither the list nor the counters request (it ignores them, as other lines).
    explicit ClientSession(std::string_view password, InterfaceDetails* details = nullptr);

    /// Handles one complete line from the client (without its line end). The first line must be
    /// the login; after it, the list and counters requests are answered, other lines than a
    /// selection are ignored, as is everything once an interface is selected. A name is only ever
    /// compared against the table's names.
    Outcome HandleLine(std::string_view line, const InterfaceTable& table, std::string& out);

    /// One interval has passed and the table holds the new reading.
    Outcome Tick(const InterfaceTable& table, std::string& out);

    Phase CurrentPhase() const { return FPhase; }
    Mode CurrentMode() const { return FMode; }
    /// The selected interface; empty before the selection.
    const std::string& InterfaceName() const { return FInterface; }

private:
    Outcome Select(Mode mode, std::string_view name, const InterfaceTable& table, std::string& out);
    void AppendList(const InterfaceTable& table, std::string& out);
    Outcome AppendCounters(std::string_view name, const InterfaceTable& table, std::string& out);

    std::string_view FPassword;
    InterfaceDetails* FDetails;
    Phase FPhase = Phase::Login;
    Mode FMode = Mode::Classic;
    std::string FInterface;
    std::size_t FPlace = 0;    // where the interface was in the last reading
    std::string FAddress;      // the address last sent
    std::uint64_t FLastRx = 0; // the interface's counters at the previous reading
    std::uint64_t FLastTx = 0;
    std::uint64_t FSentRx = 0; // the classic mode's counters: the interface's at the selection,
    std::uint64_t FSentTx = 0; // then advanced by what it counted, across its restarts
};
