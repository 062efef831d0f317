#pragma once

#include <string>
#include <string_view>

/// The daemon's log: one line per event on standard error (journald adds the time stamps).
namespace Log {

/// Writes "sorvaned: " + message + "\n" with a single write, so lines never interleave.
void Line(std::string_view message);

/// Client-supplied text made safe for the log: bytes outside printable ASCII become \xHH and
/// the result is cut to about maxBytes, with "..." marking the cut.
std::string Printable(std::string_view text, std::size_t maxBytes = 64);

} // namespace Log
