// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceDetails.h"

#include <charconv>
#include <cstdint>

namespace {

// Picks single facts out of text that others have read: the interface of a default route, the flag
// words of an address list and the boot id. Nothing here opens a file or keeps state. The route
// functions return views into the line they are given, so a caller has to copy the name before
// that line changes.
constexpr unsigned RouteUp = 0x0001;     // RTF_UP
constexpr unsigned RouteReject = 0x0200; // RTF_REJECT

/// The fields of a line separated by blanks or tabs, at most count of them; false when there are fewer.
template <std::size_t Count> bool SplitFields(std::string_view line, std::string_view (&fields)[Count])
{
    // Fields beyond Count are left unread, so longer lines still pass.
    std::size_t found = 0;
    while (found < Count) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        std::size_t end = line.find_first_of(" \t");
        fields[found++] = line.substr(0, end);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return found == Count;
}

bool ParseHex(std::string_view text, unsigned& value)
{
    // The whole text must be hexadecimal. This is what drops the header of the IPv4 table: its
    // "Flags" starts with the valid digit F, but parsing stops at the "l".
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool AllZeros(std::string_view text)
{
    return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

} // namespace

namespace RouteLines {

std::string_view DefaultRouteV4(std::string_view line)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::string_view fields[8];
    unsigned flags = 0;
    if (!SplitFields(line, fields) || !ParseHex(fields[3], flags))
        return {};
    if (!AllZeros(fields[1]) || !AllZeros(fields[7]) || !(flags & RouteUp))
        return {};
    return fields[0];
}

std::string_view DefaultRouteV6(std::string_view line)
{
    // destination prefix-length source source-length next-hop metric refcnt use flags device
    std::string_view fields[10];
    unsigned flags = 0;
    if (!SplitFields(line, fields) || !ParseHex(fields[8], flags))
        return {};
    // The prefix length does here what the mask does for IPv4: "::/1" has the zero destination but
    // the length 01.
    if (fields[0].size() != 32 || !AllZeros(fields[0]) || !AllZeros(fields[1]) || !(flags & RouteUp) ||
        (flags & RouteReject))
        return {};
    return fields[9];
}

} // namespace RouteLines

InterfaceFlags ParseFlagWords(std::string_view words)
{
    InterfaceFlags flags;
    flags.Up = true;
    while (!words.empty()) {
        std::size_t comma = words.find(',');
        std::string_view word = words.substr(0, comma);
        words.remove_prefix(comma == std::string_view::npos ? words.size() : comma + 1);
        // "up" needs no branch, as it is the starting value; it does not undo a "down" either, so
        // "down,up" stays down.
        if (word == "down")
            flags.Up = false;
        else if (word == "loopback")
            flags.Loopback = true;
        else if (word == "default")
            flags.Default = true;
    }
    return flags;
}

std::optional<std::string> ParseBootId(std::string_view text)
{
    // Only one line end is removed. A second one, or a second line, leaves a newline inside the
    // text, which the loop below refuses.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    for (char c : text)
        if (c <= ' ' || c >= 0x7f)
            return std::nullopt;
    return std::string(text);
}
