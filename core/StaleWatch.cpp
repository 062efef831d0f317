// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaleWatch.h"

#include <algorithm>

void StaleWatch::Reset()
{
    FLastMs.reset();
    FIntervalMs = MinimumIntervalMs;
}

void StaleWatch::Line(std::int64_t nowMs)
{
    // After a stop the interval is long for one gap only: the next line sets it right again.
    if (FLastMs)
        FIntervalMs = std::max(nowMs - *FLastMs, MinimumIntervalMs);
    FLastMs = nowMs;
}

std::optional<std::int64_t> StaleWatch::SilentSeconds(std::int64_t nowMs) const
{
    if (!FLastMs)
        return std::nullopt;
    const std::int64_t silent = nowMs - *FLastMs;
    if (silent < StaleIntervals * FIntervalMs)
        return std::nullopt;
    return silent / 1000;
}

std::optional<std::int64_t> StaleWatch::MsUntilChange(std::int64_t nowMs) const
{
    if (!FLastMs)
        return std::nullopt;
    const std::int64_t silent = std::max<std::int64_t>(nowMs - *FLastMs, 0);
    const std::int64_t staleAfter = StaleIntervals * FIntervalMs;
    if (silent < staleAfter)
        return staleAfter - silent;
    return 1000 - silent % 1000;
}
