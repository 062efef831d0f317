// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"

#include <cstdint>
#include <string>
#include <vector>

/// The totals of one local day or one billing month, as the usage view and `--usage` show them.
struct UsageTotal
{
    int First = 0;                    // first day of the period, yyyymmdd
    int Last = 0;                     // last day of the period, included
    std::uint64_t Received = 0;       // bytes, filled ones included
    std::uint64_t Sent = 0;           // bytes
    std::int64_t SecondsWatched = 0;  // counted by the monitor itself
    std::int64_t SecondsFilled = 0;   // not watched, bytes known from the source's counters
    std::int64_t SecondsInPeriod = 0; // 86400 for most days; 82800 or 90000 at a daylight-saving change
    /// Seconds "not watched": neither watched nor filled.
    std::int64_t SecondsNotWatched() const
    {
        const std::int64_t rest = SecondsInPeriod - SecondsWatched - SecondsFilled;
        return rest > 0 ? rest : 0;
    }

    friend bool operator==(const UsageTotal&, const UsageTotal&) = default;
};

/// One total per local day from firstDay to lastDay (both included), oldest first; a day without
/// a stored row is there too, with nothing counted. Returns an empty text or the store's message.
std::string UsageByDay(UsageStore& store, const UsageKey& key, int firstDay, int lastDay,
                       std::vector<UsageTotal>& totals);

/// One total per billing month (months beginning on billingDay, 1..28), the `count` months that end
/// with the one holding `day`, oldest first. Returns an empty text or the store's message.
std::string UsageByMonth(UsageStore& store, const UsageKey& key, int billingDay, int day, int count,
                         std::vector<UsageTotal>& totals);

/// Periods still running at `now` (seconds since the epoch) keep only the seconds gone by, and
/// periods yet to come none, so that what has not happened yet is not counted as not watched.
void CountUntil(std::vector<UsageTotal>& totals, std::int64_t now);
