// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

/// The traffic server's line protocol, shared by the monitor and the server: every word of it is
/// spelled here once. Every line ends with CR LF when sent; a receiver accepts CR, LF or both.
namespace Protocol {

inline constexpr std::uint16_t DefaultPort = 4664;
/// The usual port of the protocol inside TLS (sorvaned --tls-port).
inline constexpr std::uint16_t DefaultTlsPort = 4665;
inline constexpr std::string_view LineEnd = "\r\n";
/// Separates a word from its argument, and the two numbers of a counter line.
inline constexpr char Separator = ' ';

// Client to server.
inline constexpr std::string_view Login = "PASS ";        // + password
inline constexpr std::string_view SelectClassic = "ITF "; // + interface: cumulative counters follow
inline constexpr std::string_view SelectNew = "NITF ";    // + interface: per-interval counts follow
// Requests of ours, sent after "PASS OK" in place of a selection, on a connection of their own: a
// server that does not know them ignores them (it waits for a selection), so a client gives up
// after a short time and closes; the monitoring conversation never carries them.
inline constexpr std::string_view ListInterfaces = "LIST"; // the interfaces: InterfaceEntry lines, ListEnd
inline constexpr std::string_view Counters = "COUNTERS ";  // + interface: its 64-bit counters and the boot id

// Server to client.
inline constexpr std::string_view LoginReply = "PASS"; // + separator + Accepted or anything else
inline constexpr std::string_view Accepted = "OK";     // the only reply that accepts a login
inline constexpr std::string_view LoginAccepted = "PASS OK";
inline constexpr std::string_view LoginDenied = "PASS DENIED";
inline constexpr std::string_view ClassicData = "DATA"; // "DATA rx tx", cumulative counters modulo 2^31
inline constexpr std::string_view NewData = "NDATA";    // "NDATA rx tx", bytes of one interval, capped
inline constexpr std::string_view Address = "IPADDR";   // "IPADDR a.b.c.d"
inline constexpr std::string_view Error = "ERROR";      // interface rejected or gone
/// "IFACE name a.b.c.d flags": one interface per line; flags is a comma-separated list of "up" or
/// "down", and "loopback" and "default" (holds the default route) where they apply.
inline constexpr std::string_view InterfaceEntry = "IFACE";
inline constexpr std::string_view ListEnd = "END"; // ends the answer to ListInterfaces
/// "COUNTERS rx tx bootid": the interface's received and sent bytes since boot (64-bit, as the
/// kernel counts them) and the machine's boot id (/proc/sys/kernel/random/boot_id); an unknown
/// interface is answered with Error and the connection is closed, as for a selection.
inline constexpr std::string_view CountersReply = "COUNTERS";

/// Largest counter value a line may carry: the monitor reads signed 32-bit numbers.
inline constexpr std::int64_t MaxCounter = 2147483647;
/// Classic counters count on modulo 2^31: after MaxCounter comes 0.
inline constexpr std::int64_t CounterWrap = MaxCounter + 1;

/// True when line begins with word, compared exactly and case-sensitively.
constexpr bool StartsWith(std::string_view line, std::string_view word)
{
    return line.substr(0, word.size()) == word;
}

/// What follows word at the start of line: the rest of the line after the word and, when
/// skipSeparator is set, the one character after it (any character: the receiver does not check
/// it). Empty when the line ends before.
constexpr std::string_view ArgumentOf(std::string_view line, std::string_view word, bool skipSeparator = true)
{
    const std::size_t from = word.size() + (skipSeparator ? 1 : 0);
    return from < line.size() ? line.substr(from) : std::string_view();
}

} // namespace Protocol
