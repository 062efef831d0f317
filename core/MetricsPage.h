// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Names of the two byte counters of a network device on a metrics page.
namespace MetricsNames {
inline constexpr std::string_view ReceiveBytes = "node_network_receive_bytes_total";
inline constexpr std::string_view TransmitBytes = "node_network_transmit_bytes_total";
inline constexpr std::string_view DeviceLabel = "device";
/// When the machine booted, in seconds since the epoch (a gauge without labels).
inline constexpr std::string_view BootTime = "node_boot_time_seconds";
} // namespace MetricsNames

/// What a metrics page says about one network device.
struct NetdevReading
{
    enum class Result
    {
        Found,      // both counters were read
        NoDevice,   // the page is readable but lacks one counter or both for the device
        Unreadable, // the page breaks the text format (Line and Problem say where and how)
    };

    Result Outcome = Result::NoDevice;
    std::uint64_t Received = 0; // bytes received since the device's counters began
    std::uint64_t Sent = 0;     // bytes sent likewise
    std::size_t Line = 0;       // 1-based line of the first problem when Unreadable
    std::string_view Problem;   // a fixed text naming that problem when Unreadable
    /// The value text of MetricsNames::BootTime as the page gives it ("1.765812345e+09"), within the
    /// page; empty when the page has none. The same text on two pages means the same boot.
    std::string_view BootTime;

    friend bool operator==(const NetdevReading&, const NetdevReading&) = default;
};

/// Reads the counters ReceiveBytes and TransmitBytes with the label device="<device>" from a page in
/// the text exposition format, version 0.0.4: lines end with LF (a CR before it is allowed), blank
/// lines and comments are skipped, HELP and TYPE lines are checked, label values may hold the
/// escapes \\ \" and \n, values are floating-point texts (1.234567891e+10, NaN, +Inf, -Inf, hex),
/// an integer timestamp may follow, and lines may come in any order. Every line is checked, so a
/// page that is not in this format is Unreadable even where the device's lines are fine; so is a
/// page whose last line has no line end (it was cut off), a counter that is not a number from 0 to
/// 2^64 - 1 (NaN, Inf, negative), and a counter given twice for the device.
///
/// A counter is read exactly from its decimal text, its fraction dropped. One pass over the page,
/// linear in its size; nothing is allocated.
NetdevReading ReadNetdevCounters(std::string_view page, std::string_view device);

/// The devices of a metrics page: the device labels of its ReceiveBytes lines, unescaped.
struct NetdevDevices
{
    bool Readable = true;           // false when the page breaks the text format (Line and Problem say how)
    std::vector<std::string> Names; // in the order of the page, each once
    std::size_t Line = 0;
    std::string_view Problem;
};

/// Lists the devices of page, checking every line as ReadNetdevCounters does. At most maxDevices names
/// are kept; a name longer than maxNameBytes is skipped.
NetdevDevices ListNetdevDevices(std::string_view page, std::size_t maxDevices, std::size_t maxNameBytes);
