// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

/// Holds back repeated log lines: of the lines that share a key (an event and its source
/// address, such as "connection from 192.0.2.7"), the first of a second is written and the rest
/// are counted. Once that second is over, a count is handed out as one summary, and while the
/// lines keep coming the key gets one summary a second. The keys held are bounded: beyond
/// MaxKeys, a new key gives way to the overflow key that the caller names with it (the same
/// event from "further addresses"), which all the addresses beyond share.
class LogLimiter
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    /// Receives a key, the lines held back under it and the seconds they came in.
    using Summary = std::function<void(std::string_view key, std::uint64_t count, double seconds)>;

    static constexpr std::chrono::seconds Window{1};
    static constexpr std::size_t MaxKeys = 1024;

    /// True when a line under key (or, with MaxKeys held, overflowKey) is to be written now;
    /// false when it is held back and counted.
    bool Admit(std::string_view key, std::string_view overflowKey, TimePoint now);

    /// Hands out the counts of every key whose second is over (of every key, with everything)
    /// and forgets the keys that had nothing held back. Cheap to call often: without everything
    /// it does nothing before NextDue().
    void Sweep(TimePoint now, bool everything, const Summary& summary);

    /// When the next key's second is over; TimePoint::max() when no key is held.
    TimePoint NextDue() const { return FNextDue; }
    bool Empty() const { return FKeys.empty(); }

private:
    struct Second
    {
        TimePoint Start;
        std::uint64_t HeldBack = 0;
    };

    std::map<std::string, Second, std::less<>> FKeys;
    TimePoint FNextDue = TimePoint::max();
};
