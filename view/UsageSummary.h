// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageChartPainter.h"

#include <UsageStore.h>
#include <UsageTotals.h>

#include <QLocale>

#include <cstdint>
#include <string>
#include <vector>

/// What the usage tab shows: the bars of the last 31 days and of the last 12 billing months, oldest
/// first, the running day and month last; today, yesterday, this month and last month are their
/// last two bars.
struct UsageSummary
{
    std::vector<UsageBar> Days;
    std::vector<UsageBar> Months;
    std::string Error; // why nothing could be read, for the user; empty when the record was read

    friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

/// Bars in the usage view, counted back from the day that holds now.
inline constexpr int UsageDayBars = 31;
inline constexpr int UsageMonthBars = 12;

/// How much of a day or billing month the record saw. The running period counts up to now, the
/// rest of it being still to come; under a minute not watched (under two in the running period,
/// whose last minute is not written yet) is noise of the minute-wise writing and counts as watched.
UsageCoverage CoverageOf(const UsageTotal& total, std::int64_t now);

/// Reads the last UsageDayBars days and the last UsageMonthBars billing months (beginning on
/// billingDay) of key up to the day that holds now, in the local calendar. Days are labelled with
/// their day of the month and titled with the locale's date ("Tue 15 Dec 2026"); months with the
/// locale's short month name and titled "December 2026", or with their first and last days when
/// they begin on another day than the 1st. A store that cannot be read gives no bars and its message.
UsageSummary ReadUsageSummary(UsageStore& store, const UsageKey& key, int billingDay, std::int64_t now,
                              const QLocale& locale);
