// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceDetails.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The lines the server sends, each ended by CR LF, and the counter rules behind them.
namespace ServerLines {

/// A cumulative 64-bit counter as the classic mode sends it: reduced modulo 2^31, so it always
/// fits the signed 32-bit number the monitor reads (0 .. 2147483647).
std::uint32_t ClassicCounter(std::uint64_t counter);

/// Bytes counted between two readings of one counter. A counter that went backwards was
/// restarted (the interface was re-created, the driver reloaded), so the bytes since the restart
/// are the current value.
std::uint64_t CounterAdvance(std::uint64_t previous, std::uint64_t current);

/// CounterAdvance capped at 2147483647, as the new mode sends it.
std::uint32_t IntervalBytes(std::uint64_t previous, std::uint64_t current);

/// "DATA rx tx\r\n" with both counters reduced by ClassicCounter.
void AppendClassicData(std::string& out, std::uint64_t rxCounter, std::uint64_t txCounter);

/// "NDATA rx tx\r\n" for the bytes of one interval, both capped at 2147483647.
void AppendNewData(std::string& out, std::uint64_t rxBytes, std::uint64_t txBytes);

/// "IPADDR a.b.c.d\r\n".
void AppendAddress(std::string& out, std::string_view address);

/// "IFACE name a.b.c.d flags\r\n"; flags "up" or "down", then ",loopback" and ",default" where they apply.
void AppendInterfaceEntry(std::string& out, std::string_view name, std::string_view address,
                          InterfaceFlags flags);

/// "COUNTERS rx tx bootid\r\n": the interface's 64-bit counters as the kernel counts them.
void AppendCounters(std::string& out, std::uint64_t rxBytes, std::uint64_t txBytes, std::string_view bootId);

/// A fixed reply ("PASS OK", "PASS DENIED", "ERROR") followed by CR LF.
void AppendLine(std::string& out, std::string_view line);

} // namespace ServerLines
