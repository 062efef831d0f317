#pragma once

#include <cstdint>
#include <string_view>

/// The traffic server's line protocol, shared by the monitor and the server.
/// Every line ends with CR LF when sent; a receiver accepts CR, LF or both.
namespace Protocol {

inline constexpr std::uint16_t DefaultPort = 4664;
inline constexpr std::string_view LineEnd = "\r\n";

// Client to server.
inline constexpr std::string_view Login = "PASS ";        // + password
inline constexpr std::string_view SelectClassic = "ITF "; // + interface: cumulative counters follow
inline constexpr std::string_view SelectNew = "NITF ";    // + interface: per-interval counts follow

// Server to client.
inline constexpr std::string_view LoginAccepted = "PASS OK";
inline constexpr std::string_view LoginDenied = "PASS DENIED";
inline constexpr std::string_view ClassicData = "DATA"; // "DATA rx tx", cumulative counters modulo 2^31
inline constexpr std::string_view NewData = "NDATA";    // "NDATA rx tx", bytes of one interval, capped
inline constexpr std::string_view Address = "IPADDR";   // "IPADDR a.b.c.d"
inline constexpr std::string_view Error = "ERROR";      // interface rejected or gone

/// Largest counter value a line may carry: the monitor reads signed 32-bit numbers.
inline constexpr std::int64_t MaxCounter = 2147483647;

} // namespace Protocol
