// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"

#include "LogLimiter.h"
#include "LogWriter.h"

#include <cstdio>
#include <unistd.h>

namespace Log {

namespace {

// Writes log lines to standard error through one shared LogWriter, and passes lines caused by
// clients through one shared LogLimiter first. Event writes the summaries that are due, then asks
// the limiter whether the new line may go out. Nothing here runs by itself, so held-back counts
// reach the log only when Event or Sweep is called; NextSweep tells a caller when that is
// worthwhile.
constexpr std::size_t MaxMessage = 2000; // well within PIPE_BUF, so a pipe takes a line whole or not at all

LogWriter& Writer()
{
    static LogWriter writer(STDERR_FILENO, "sorvaned: ");
    return writer;
}

LogLimiter& Limiter()
{
    static LogLimiter limiter;
    return limiter;
}

void WriteSummaries(std::chrono::steady_clock::time_point now, bool everything = false)
{
    Limiter().Sweep(now, everything, [](std::string_view key, std::uint64_t count, double seconds) {
        char text[64];
        std::snprintf(text, sizeof text, " (%llu more %s in %.1f s)", static_cast<unsigned long long>(count),
                      count == 1 ? "time" : "times", seconds);
        Line(std::string(key) + text);
    });
}

} // namespace

void Line(std::string_view message)
{
    Writer().Line(message.substr(0, MaxMessage));
}

void Event(std::string_view key, std::string_view overflowKey, std::string_view message)
{
    const auto now = std::chrono::steady_clock::now();
    WriteSummaries(now);
    if (Limiter().Admit(key, overflowKey, now))
        Line(message);
}

void Sweep(bool everything)
{
    WriteSummaries(std::chrono::steady_clock::now(), everything);
}

std::chrono::steady_clock::time_point NextSweep()
{
    return Limiter().NextDue();
}

std::string Printable(std::string_view text, std::size_t maxBytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : text) {
        // Checked before each byte, so an escape may overshoot: 63 bytes plus one escape make 67,
        // then "..." makes 70.
        if (result.size() >= maxBytes) {
            result += "...";
            break;
        }
        // A backslash is escaped as \x5c, so typed text cannot pass for an escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            result += static_cast<char>(c);
        } else {
            result += "\\x";
            result += Hex[c >> 4];
            result += Hex[c & 0xf];
        }
    }
    return result;
}

} // namespace Log
