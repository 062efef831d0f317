// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <string_view>

/// The daemon's log: one line per event on standard error (journald adds the time stamps),
/// written without ever waiting for the log (see LogWriter): lines the log cannot take at once
/// are dropped and counted in the next line that gets through.
namespace Log {

/// Writes "sorvaned: " + message + "\n" with a single write, so lines never interleave. A
/// message is cut to about 2,000 bytes.
void Line(std::string_view message);

/// A line caused by a client, held back when repeated (see LogLimiter): key is the message
/// without what changes from one connection to the next (the port, client-supplied text), for
/// example "connection from 192.0.2.7". The first such line of a second is written; the rest
/// end up in one line a second, key + " (N more times in S s)". overflowKey is the key without
/// the address ("connection from further addresses"), used when too many keys are held.
void Event(std::string_view key, std::string_view overflowKey, std::string_view message);

/// Stands for the address in the overflow keys of Event: the addresses beyond what it tracks.
inline constexpr std::string_view FurtherAddresses = "further addresses";

/// Writes the summaries of held-back lines whose second is over, or of all of them (at the end).
void Sweep(bool everything = false);

/// When Sweep has summaries to write; std::chrono::steady_clock::time_point::max() when none.
std::chrono::steady_clock::time_point NextSweep();

/// Client-supplied text made safe for the log: bytes outside printable ASCII become \xHH and
/// the result is cut to about maxBytes, with "..." marking the cut.
std::string Printable(std::string_view text, std::size_t maxBytes = 64);

} // namespace Log
