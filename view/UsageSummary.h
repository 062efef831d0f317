#pragma once

#include "UsageChartPainter.h"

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
