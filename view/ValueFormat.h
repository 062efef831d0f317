// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <UnitSystem.h>

#include <cstdint>
#include <string>

/// The separators of the user's number conventions, as UTF-8 text (some locales use a
/// multi-byte thousands separator, such as a narrow no-break space).
struct NumberSeparators
{
    std::string Decimal = ".";
    std::string Thousands = ",";
};

/// A per-sample byte count as the user reads it: below 1024 the plain signed number and " bps",
/// from 1024 on value / 1024 with one decimal rounded half away from zero, no grouping, and
/// " kb/s" (1536 gives "1.5 kb/s", 1048576 gives "1024.0 kb/s").
std::string FormatRate(std::int64_t value, const NumberSeparators& separators);

/// A byte total: the value taken as a double, divided by 1024 while it is greater than 1024 and the
/// unit is below TB, then written with two decimals rounded half away from zero, three-digit groups
/// and the unit " bytes", "KB", "MB", "GB" or "TB" appended ("1,024.00 bytes", "1.13KB" for 1152).
/// The rounding works on the exact value of the double, so ties such as 1.125 go up.
std::string FormatBytes(std::int64_t value, const NumberSeparators& separators);

/// A rate of value bytes per second in the given units, the one formatter every place that shows a
/// rate calls. Classic is FormatRate above. The others scale to the largest unit of their list that
/// keeps the number at 1 or above (B/s, kB/s, MB/s, GB/s; KiB/s ... in steps of 1024; bits: value x 8
/// in bit/s, kbit/s, Mbit/s, Gbit/s), with one decimal rounded half away from zero and no decimal below
/// the first step; a number that rounds up to the next step is written in the next unit ("1.0 MB/s",
/// not "1000.0 kB/s"). The integer part carries the thousands separator, which only the largest
/// unit reaches ("9,223,372,036.9 GB/s"); negative values keep their sign.
std::string FormatRate(std::int64_t value, const NumberSeparators& separators, UnitSystem units);

/// An amount of value bytes in the given units, the one formatter every place that shows a total
/// calls. Classic is FormatBytes above. The others scale as FormatRate does, up to TB or TiB, with two
/// decimals ("1.50 MB", "999 B"); Bits writes amounts in decimal bytes, as data volumes are counted.
std::string FormatBytes(std::int64_t value, const NumberSeparators& separators, UnitSystem units);
