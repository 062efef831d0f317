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

} // namespace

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
