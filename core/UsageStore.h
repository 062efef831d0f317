// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// What a usage row belongs to: the kind of source and what it watches. A profile pointed at
/// another host, port or interface counts into rows of their own.
struct UsageKey
{
    std::string Kind; // one of UsageKinds
    std::string Host; // of the connection: the traffic server, node_exporter or the Prometheus server
    std::uint16_t Port = 0;
    std::string Interface; // for a Prometheus server the selection: eth0{instance="db-2:9100",job="node"}

    friend bool operator==(const UsageKey&, const UsageKey&) = default;
};

namespace UsageKinds {
inline constexpr const char* Sorvaned = "sorvaned";
inline constexpr const char* NodeExporter = "node_exporter";
inline constexpr const char* Prometheus = "prometheus";
inline constexpr const char* Other = "other"; // a source of another kind put under the Monitor
} // namespace UsageKinds

/// Where the bytes of seconds that were not watched but are known anyway came from.
enum class FillOrigin : std::int32_t
{
    None = 0,          // nothing filled in this hour
    Counters = 1,      // the source's own counters before and after a gap
    ServerHistory = 2, // a history kept on the server (a Prometheus server's range query)
};

/// One local hour of one key (see UsageCalendar for hours and days).
struct UsageHour
{
    std::int64_t Start = 0;          // seconds since the epoch at which the local hour began
    int Day = 0;                     // the local day of Start, yyyymmdd
    std::uint64_t Received = 0;      // bytes, watched and filled together
    std::uint64_t Sent = 0;          // bytes
    std::int32_t SecondsWatched = 0; // 0..3600: the monitor was connected and counting
    std::int32_t SecondsFilled = 0;  // 0..3600: not watched, but the bytes are known (Origin says how)
    FillOrigin Origin = FillOrigin::None;

    friend bool operator==(const UsageHour&, const UsageHour&) = default;
};

/// One local day of one key, as stored: the sum of its hours.
struct UsageDay
{
    int Day = 0; // yyyymmdd
    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;
    std::int64_t SecondsWatched = 0;
    std::int64_t SecondsFilled = 0;

    friend bool operator==(const UsageDay&, const UsageDay&) = default;
};

/// Everything one write stores, in one transaction: hours added onto the rows of their key, and
/// meta values set.
struct UsageWrite
{
    struct KeyHours
    {
        UsageKey Key;
        std::vector<UsageHour> Hours;
    };
    std::vector<KeyHours> Keys;
    std::vector<std::pair<std::string, std::string>> Meta; // name, value

    bool Empty() const { return Keys.empty() && Meta.empty(); }
};

/// The usage record's database: hourly rows kept for at least 13 months, daily rows for ever, and a
/// small table of named texts. Every operation returns an empty text when it succeeded, otherwise a
/// message for the user ("Usage record: ... : database is locked") and changes nothing.
class UsageStore
{
public:
    virtual ~UsageStore() = default;

    /// Adds each hour onto the stored hour of its key and Start (bytes and seconds summed, seconds
    /// capped at 3600 each, a filled origin kept) and onto its day; sets the meta values. All of it
    /// or nothing.
    virtual std::string Write(const UsageWrite& write) = 0;

    /// The stored days of key from firstDay to lastDay (both included), oldest first; days
    /// without a row are left out.
    virtual std::string ReadDays(const UsageKey& key, int firstDay, int lastDay,
                                 std::vector<UsageDay>& days) = 0;

    /// The stored hours of key that begin at from..to (seconds since the epoch, both included),
    /// oldest first.
    virtual std::string ReadHours(const UsageKey& key, std::int64_t from, std::int64_t to,
                                  std::vector<UsageHour>& hours) = 0;

    /// Every key that has rows, in the order they were first written.
    virtual std::string ReadKeys(std::vector<UsageKey>& keys) = 0;

    /// A named text of the meta table; nullopt when it was never set (or cannot be read).
    virtual std::optional<std::string> Meta(const std::string& name) = 0;
    /// Sets a named text in a transaction of its own.
    virtual std::string SetMeta(const std::string& name, const std::string& value) = 0;
};
