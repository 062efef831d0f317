// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValueFormat.h"

#include <cmath>

namespace {

/// Appends the decimal digits of value, with separator between groups of three when it is not empty.
void AppendDigits(std::string& out, std::uint64_t value, const std::string& separator)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(digits[i]);
        if (i > 0 && i % 3 == 0)
            out.append(separator);
    }
}

__extension__ typedef unsigned __int128 Wide; // holds 2^63 x 8 x 100 exactly

/// A list of units, each step base times the one before, for values multiplied first.
struct UnitScale
{
    std::uint64_t Base;
    std::uint64_t Multiplier;
    const char* const* Names;
    int Top;      // index of the largest unit
    int Decimals; // from the second unit on
};

constexpr const char* DecimalRates[] = {"B/s", "kB/s", "MB/s", "GB/s"};
constexpr const char* BinaryRates[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
constexpr const char* BitRates[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s"};
constexpr const char* DecimalAmounts[] = {"B", "kB", "MB", "GB", "TB"};
constexpr const char* BinaryAmounts[] = {"B", "KiB", "MiB", "GiB", "TiB"};

UnitScale RateScale(UnitSystem units)
{
    switch (units) {
    case UnitSystem::BytesBinary:
        return {1024, 1, BinaryRates, 3, 1};
    case UnitSystem::Bits:
        return {1000, 8, BitRates, 3, 1};
    case UnitSystem::BytesDecimal:
    case UnitSystem::Classic:
        break;
    }
    return {1000, 1, DecimalRates, 3, 1};
}

UnitScale AmountScale(UnitSystem units)
{
    if (units == UnitSystem::BytesBinary)
        return {1024, 1, BinaryAmounts, 4, 2};
    return {1000, 1, DecimalAmounts, 4, 2};
}

Wide PowerOfTen(int exponent)
{
    Wide result = 1;
    while (exponent-- > 0)
        result *= 10;
    return result;
}

/// value x multiplier in the largest unit that keeps it at 1 or above, rounded half away from zero.
std::string FormatScaled(std::int64_t value, const NumberSeparators& separators, const UnitScale& scale)
{
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const Wide quantity = Wide{magnitude} * scale.Multiplier;

    int unit = 0;
    Wide divisor = 1;
    while (unit < scale.Top && quantity >= divisor * scale.Base) {
        divisor *= scale.Base;
        ++unit;
    }
    int decimals = unit == 0 ? 0 : scale.Decimals;
    Wide ten = PowerOfTen(decimals);
    Wide rounded = (quantity * ten + divisor / 2) / divisor; // divisor is 1 or even
    if (unit < scale.Top && rounded >= ten * scale.Base) {
        // 999.96 kB rounds to 1000.0: the next unit says it better
        divisor *= scale.Base;
        ++unit;
        decimals = scale.Decimals;
        ten = PowerOfTen(decimals);
        rounded = (quantity * ten + divisor / 2) / divisor;
    }

    std::string text;
    text.reserve(32);
    if (negative && rounded != 0)
        text.push_back('-');
    AppendDigits(text, static_cast<std::uint64_t>(rounded / ten), separators.Thousands);
    if (decimals > 0) {
        text.append(separators.Decimal);
        const std::string fraction = std::to_string(static_cast<std::uint64_t>(rounded % ten));
        text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
        text.append(fraction);
    }
    text.push_back(' ');
    text.append(scale.Names[unit]);
    return text;
}

} // namespace

std::string FormatRate(std::int64_t value, const NumberSeparators& separators, UnitSystem units)
{
    if (units == UnitSystem::Classic)
        return FormatRate(value, separators);
    return FormatScaled(value, separators, RateScale(units));
}

std::string FormatBytes(std::int64_t value, const NumberSeparators& separators, UnitSystem units)
{
    if (units == UnitSystem::Classic)
        return FormatBytes(value, separators);
    return FormatScaled(value, separators, AmountScale(units));
}

std::string FormatRate(std::int64_t value, const NumberSeparators& separators)
{
    if (value < 1024)
        return std::to_string(value) + " bps";

    // value / 1024 = whole + fraction / 1024; one decimal, ties away from zero (value is positive here).
    std::uint64_t whole = static_cast<std::uint64_t>(value) / 1024;
    const std::uint64_t fraction = static_cast<std::uint64_t>(value) % 1024;
    std::uint64_t tenth = fraction * 10 / 1024;
    if ((fraction * 10) % 1024 >= 512)
        ++tenth;
    if (tenth == 10) {
        tenth = 0;
        ++whole;
    }
    std::string text;
    text.reserve(24);
    AppendDigits(text, whole, std::string());
    text.append(separators.Decimal);
    text.push_back(static_cast<char>('0' + tenth));
    text.append(" kb/s");
    return text;
}

std::string FormatBytes(std::int64_t value, const NumberSeparators& separators)
{
    static const char* const units[] = {" bytes", "KB", "MB", "GB", "TB"};

    // The double of any 64-bit integer is a whole number of magnitude at most 2^63, and dividing it
    // by 1024 is exact, so the scaled number is exactly magnitude / 2^shift: the unit search and the
    // rounding run on integers and give the true decimal rounding of that double.
    const double asDouble = static_cast<double>(value);
    const bool negative = asDouble < 0;
    const std::uint64_t magnitude = static_cast<std::uint64_t>(std::fabs(asDouble)); // at most 2^63

    auto exceeds1024 = [magnitude](int shift) {
        const std::uint64_t whole = magnitude >> shift;
        const std::uint64_t rest = magnitude & ((std::uint64_t{1} << shift) - 1);
        return whole > 1024 || (whole == 1024 && rest != 0);
    };
    int unit = 0;
    int shift = 0;
    while (!negative && unit < 4 && exceeds1024(shift)) {
        shift += 10;
        ++unit;
    }

    std::uint64_t whole = magnitude >> shift;
    const std::uint64_t rest = magnitude & ((std::uint64_t{1} << shift) - 1); // below 2^40
    std::uint64_t cents = 0;
    if (shift > 0)
        cents = (rest * 100 + (std::uint64_t{1} << (shift - 1))) >> shift; // ties away from zero
    if (cents == 100) {
        cents = 0;
        ++whole;
    }

    std::string text;
    text.reserve(40);
    if (negative)
        text.push_back('-');
    AppendDigits(text, whole, separators.Thousands);
    text.append(separators.Decimal);
    text.push_back(static_cast<char>('0' + cents / 10));
    text.push_back(static_cast<char>('0' + cents % 10));
    text.append(units[unit]);
    return text;
}
