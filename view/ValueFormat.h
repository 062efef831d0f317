#pragma once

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
