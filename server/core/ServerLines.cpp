// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerLines.h"

#include "Protocol.h"

#include <algorithm>
#include <charconv>

namespace ServerLines {

namespace {

// Builds the server's reply lines by appending to a string the caller owns, so several lines can
// be collected in one buffer. Two rules bring 64-bit counters into the 31-bit range: the classic
// line wraps them with this modulus, while the new one stops at a maximum through Cap. The
// COUNTERS line applies neither.
constexpr std::uint64_t ClassicModulus = std::uint64_t{1} << 31;

// to_chars writes no terminating zero, so the pointer it returns marks where the digits end.
void AppendNumber(std::string& out, std::uint64_t value)
{
    char digits[20]; // 2^64 - 1 has 20 digits
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

/// prefix, then both numbers, each after a separator; no line end.
void AppendCounterWords(std::string& out, std::string_view prefix, std::uint64_t first, std::uint64_t second)
{
    out += prefix;
    out += Protocol::Separator;
    AppendNumber(out, first);
    out += Protocol::Separator;
    AppendNumber(out, second);
}

void AppendCounterLine(std::string& out, std::string_view prefix, std::uint64_t first, std::uint64_t second)
{
    AppendCounterWords(out, prefix, first, second);
    out += Protocol::LineEnd;
}

// Saturates instead of wrapping, so a huge amount is never mistaken for a small one.
std::uint64_t Cap(std::uint64_t value)
{
    return std::min<std::uint64_t>(value, Protocol::MaxCounter);
}

} // namespace

// A counter of 2^31 + 5 is sent as 5.
std::uint32_t ClassicCounter(std::uint64_t counter)
{
    return static_cast<std::uint32_t>(counter % ClassicModulus);
}

// From 1000 to 1500 the advance is 500; from 1000 to 300 it is 300, where a plain subtraction
// would wrap to a huge unsigned number.
std::uint64_t CounterAdvance(std::uint64_t previous, std::uint64_t current)
{
    return current >= previous ? current - previous : current;
}

// The cap comes before the cast, so the narrowing loses no bits.
std::uint32_t IntervalBytes(std::uint64_t previous, std::uint64_t current)
{
    return static_cast<std::uint32_t>(Cap(CounterAdvance(previous, current)));
}

void AppendClassicData(std::string& out, std::uint64_t rxCounter, std::uint64_t txCounter)
{
    AppendCounterLine(out, Protocol::ClassicData, ClassicCounter(rxCounter), ClassicCounter(txCounter));
}

// Takes the amounts of one interval, not cumulative counters; the caller works out the difference
// first.
void AppendNewData(std::string& out, std::uint64_t rxBytes, std::uint64_t txBytes)
{
    AppendCounterLine(out, Protocol::NewData, Cap(rxBytes), Cap(txBytes));
}

void AppendAddress(std::string& out, std::string_view address)
{
    out += Protocol::Address;
    out += Protocol::Separator;
    out += address;
    out += Protocol::LineEnd;
}

void AppendInterfaceEntry(std::string& out, std::string_view name, std::string_view address,
                          InterfaceFlags flags)
{
    out += Protocol::InterfaceEntry;
    out += Protocol::Separator;
    out += name;
    out += Protocol::Separator;
    out += address;
    out += Protocol::Separator;
    // The flags are joined by commas without blanks, so they remain one word of the line, as in
    // "up,loopback,default".
    out += flags.Up ? "up" : "down";
    if (flags.Loopback)
        out += ",loopback";
    if (flags.Default)
        out += ",default";
    out += Protocol::LineEnd;
}

void AppendCounters(std::string& out, std::uint64_t rxBytes, std::uint64_t txBytes, std::string_view bootId)
{
    AppendCounterWords(out, Protocol::CountersReply, rxBytes, txBytes);
    out += Protocol::Separator;
    out += bootId;
    out += Protocol::LineEnd;
}

// The line is passed without its line end, which is added here.
void AppendLine(std::string& out, std::string_view line)
{
    out += line;
    out += Protocol::LineEnd;
}

} // namespace ServerLines
