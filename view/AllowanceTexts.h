// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ValueFormat.h"

#include <Allowance.h>
#include <UnitSystem.h>

#include <cstdint>
#include <string>

/// The first line of the notice for a threshold reached: "Sorvane: 80 % of the monthly allowance
/// used", or for 100 "Sorvane: monthly allowance used up".
std::string AllowanceNoticeSummary(int threshold);

/// The month's use against the allowance: "80.00GB of 100.00GB received and sent this month (80 %)";
/// the direction words follow what the allowance counts ("received", "sent", "received and sent").
/// Empty without an allowance.
std::string AllowanceUseText(const Allowance& allowance, std::uint64_t received, std::uint64_t sent,
                             const NumberSeparators& separators, UnitSystem units);

/// Bytes of one "GB" as the units write it: 2^30 where a GB is binary (Classic, binary bytes),
/// 10^9 elsewhere, so that an allowance entered as 100 GB shows as 100 GB.
std::uint64_t GigabyteOf(UnitSystem units);
