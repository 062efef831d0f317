// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"
#include "UsageTotals.h"

#include <string>
#include <vector>

/// The stored days of one key, as `sorvane --usage` prints them.
struct UsageKeyDays
{
    UsageKey Key;
    std::vector<UsageTotal> Days; // oldest first
};

/// Day as "2026-12-15".
std::string UsageDayText(int day);

/// CSV with a header line; one line per key and day, LF-terminated; bytes and seconds as integers:
/// kind,host,port,interface,day,received,sent,total,seconds_watched,seconds_filled,seconds_not_watched
/// Texts that hold a comma, a quote or a line end are quoted, quotes doubled.
std::string UsageCsv(const std::vector<UsageKeyDays>& keys);

/// JSON: an array with one object per key ({"kind", "host", "port", "interface", "days": [{"day",
/// "received", "sent", "total", "seconds_watched", "seconds_filled", "seconds_not_watched"}]}),
/// strings escaped as JSON asks, ending with a line end.
std::string UsageJson(const std::vector<UsageKeyDays>& keys);
