// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortText.h"

#include <cstdint>

// Moves one index past blanks, sign and base prefix, then lets the digit loop consume the rest, so
// a blank after the last digit already fails. "80", "+80", "$50" and "0x50" all give 80.
std::optional<int> ParsePortText(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Also reached by a lone sign, "$" or "0x", whose prefix has been consumed by now.
    if (i == n)
        return std::nullopt; // no digits at all
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt; // trailing characters
        value = value * base + digit;
        if (value > 65535)
            return std::nullopt; // out of range; stopping here also keeps long texts from overflowing
    }
    if (negative)
        value = -value;
    // A sign is accepted, a negative port is not: "-80" ends here as -80, and so do "0" and "-0"
    // as 0.
    if (value < 1)
        return std::nullopt;
    return static_cast<int>(value);
}
