// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetTexts.h"

#include <cmath>

// Writes one ranked line for a busy interface. The rate is rounded to whole bytes and capped,
// since casting a double beyond the int64 range is undefined.
std::string BusiestLine(int rank, const PrometheusSource::Busy& busy, const NumberSeparators& separators,
                        UnitSystem units)
{
    const double rate = std::floor(busy.BytesPerSecond + 0.5);
    const auto bytes =
        rate >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(rate); // the reader kept it >= 0
    return std::to_string(rank) + ". " + busy.Device + " on " + busy.Instance + ", " +
           FormatRate(bytes, separators, units);
}
