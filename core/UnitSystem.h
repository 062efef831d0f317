// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// How rates (bytes per second) and amounts (bytes) are written.
enum class UnitSystem
{
    Classic,      // the texts of old: "bps" below 1024, then "kb/s" (bytes all the same), totals
                  // " bytes", "KB" ... "TB" in steps of 1024
    BytesDecimal, // B/s, kB/s, MB/s, GB/s; totals B, kB, MB, GB, TB; steps of 1000
    BytesBinary,  // B/s, KiB/s, MiB/s, GiB/s; totals B, KiB, MiB, GiB, TiB; steps of 1024
    Bits,         // bit/s, kbit/s, Mbit/s, Gbit/s in steps of 1000; totals as BytesDecimal
};

/// The choices offered, in the order the configuration shows them.
inline constexpr UnitSystem UnitChoices[] = {UnitSystem::BytesDecimal, UnitSystem::BytesBinary,
                                             UnitSystem::Bits, UnitSystem::Classic};

/// What a settings file created by this version holds; a file without the setting keeps Classic.
inline constexpr UnitSystem NewSettingsUnits = UnitSystem::BytesDecimal;

/// The stored name of a choice: "bytes, decimal", "bytes, binary", "bits", or "classic" (written only
/// when a file that held another choice goes back to the texts of old).
constexpr std::string_view UnitSystemName(UnitSystem units)
{
    switch (units) {
    case UnitSystem::BytesDecimal:
        return "bytes, decimal";
    case UnitSystem::BytesBinary:
        return "bytes, binary";
    case UnitSystem::Bits:
        return "bits";
    case UnitSystem::Classic:
        break;
    }
    return "classic";
}

/// The choice a stored name stands for; nothing for a name this version does not know.
constexpr std::optional<UnitSystem> UnitSystemFromName(std::string_view name)
{
    for (UnitSystem units : UnitChoices)
        if (name == UnitSystemName(units))
            return units;
    return std::nullopt;
}

/// The choice a stored setting gives: Classic when it is absent or unknown (a newer version's name).
inline UnitSystem UnitsOf(const std::optional<std::string>& stored)
{
    if (!stored)
        return UnitSystem::Classic;
    return UnitSystemFromName(*stored).value_or(UnitSystem::Classic);
}
