// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

/// Tells when counter lines stopped coming: once none has arrived for three of the intervals they
/// came at, the data shown is stale. Times are monotonic milliseconds from any origin; the watch
/// keeps no clock of its own, so its caller (and a test) says what time it is.
class StaleWatch
{
public:
    /// Shortest interval assumed between two lines, milliseconds: lines read in one go, or a server
    /// faster than this, do not make a short pause look like silence.
    static constexpr std::int64_t MinimumIntervalMs = 1000;
    /// Intervals without a line after which the data is stale.
    static constexpr int StaleIntervals = 3;

    /// A new connection: nothing is known until its first line.
    void Reset();
    /// A counter line arrived at now.
    void Line(std::int64_t nowMs);
    /// Whole seconds since the last line when that is three intervals or more, else nothing (also
    /// before the first line).
    std::optional<std::int64_t> SilentSeconds(std::int64_t nowMs) const;
    /// Milliseconds from now until SilentSeconds changes if no line comes: until the data turns
    /// stale, then until the next whole second of silence; nothing before the first line.
    std::optional<std::int64_t> MsUntilChange(std::int64_t nowMs) const;
    /// The interval lines came at: the time between the last two, at least MinimumIntervalMs.
    std::int64_t IntervalMs() const { return FIntervalMs; }

private:
    std::optional<std::int64_t> FLastMs;
    std::int64_t FIntervalMs = MinimumIntervalMs;
};
