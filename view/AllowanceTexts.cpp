// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllowanceTexts.h"

#include <algorithm>
#include <cstdint>

// Puts a monthly traffic allowance into words, as a notice line and as a use text. The use text
// takes the counted amount and percentage from the allowance's own methods and sends both byte
// counts through one lambda, so used and total appear with the same separators and units.
std::string AllowanceNoticeSummary(int threshold)
{
    if (threshold >= 100)
        return "Sorvane: monthly allowance used up";
    return "Sorvane: " + std::to_string(threshold) + " % of the monthly allowance used";
}

std::string AllowanceUseText(const Allowance& allowance, std::uint64_t received, std::uint64_t sent,
                             const NumberSeparators& separators, UnitSystem units)
{
    if (!allowance.Set())
        return {};
    const char* counted = allowance.Counts == AllowanceDirection::Received ? " received"
                          : allowance.Counts == AllowanceDirection::Sent   ? " sent"
                                                                           : " received and sent";
    auto amount = [&](std::uint64_t value) {
        // FormatBytes is given a signed count, so a value above INT64_MAX is capped first; the
        // bare cast would turn it negative.
        return FormatBytes(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)), separators,
                           units);
    };
    return amount(allowance.Used(received, sent)) + " of " + amount(allowance.Bytes) + counted +
           " this month (" + std::to_string(allowance.Percent(received, sent)) + " %)";
}

std::uint64_t GigabyteOf(UnitSystem units)
{
    return units == UnitSystem::Classic || units == UnitSystem::BytesBinary ? std::uint64_t{1} << 30
                                                                            : 1'000'000'000;
}
