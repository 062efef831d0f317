// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceTable.h"

#include <charconv>

namespace {

// Turns text in the /proc/net/dev layout into a table of interfaces, and address list text into
// the addresses of those interfaces. NetDevParser empties the table when constructed, Feed cuts
// its pieces into lines, TakeLine appends an entry for a usable line, and Finish has to come last
// because it takes a line left without its line end. ApplyAddressList finds entries by name, so it
// has to run after the counters were parsed. The helpers pass views around, and text is copied
// only into the table or the unfinished line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

/// Takes the next blank-separated word off the front of text.
std::string_view NextWord(std::string_view& text)
{
    text = Trim(text);
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// The whole word has to be a number: "12x", "-1" and anything above 2^64 - 1 are refused. After
// "12x" value already holds 12, so it counts only when the result is true.
bool ParseUnsigned(std::string_view word, std::uint64_t& value)
{
    if (word.empty())
        return false;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

/// Calls onLine for every line of text, without its line end.
template <typename OnLine> void ForEachLine(std::string_view text, OnLine&& onLine)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        onLine(text.substr(0, end));
        // The last line may lack a line end. Without this break, npos + 1 would wrap to 0, nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

const InterfaceState* InterfaceTable::Find(std::string_view name) const
{
    for (const InterfaceState& state : Interfaces)
        if (state.Name == name)
            return &state;
    return nullptr;
}

InterfaceState* InterfaceTable::Find(std::string_view name)
{
    for (InterfaceState& state : Interfaces)
        if (state.Name == name)
            return &state;
    return nullptr;
}

const InterfaceState* InterfaceTable::Find(std::string_view name, std::size_t& hint) const
{
    // The hint may come from an earlier, longer table, so its range and the name found there are
    // both checked before it is used.
    if (hint < Interfaces.size() && Interfaces[hint].Name == name)
        return &Interfaces[hint];
    const InterfaceState* state = Find(name);
    // A name that is not found leaves hint as it was.
    if (state)
        hint = static_cast<std::size_t>(state - Interfaces.data());
    return state;
}

const std::string& InterfaceTable::AddressOf(const InterfaceState& state) const
{
    // The answer is stored in mutable fields, so a const table can remember it and a second call
    // does not ask again. Without a lookup the address already held is returned.
    if (!state.AddressKnown && AddressLookup) {
        state.Address = AddressLookup(state.Name);
        state.AddressKnown = true;
    }
    return state.Address;
}

NetDevParser::NetDevParser(InterfaceTable& table)
    : FTable(table)
{
    FTable.Interfaces.clear();
}

void NetDevParser::Feed(std::string_view piece)
{
    while (!piece.empty()) {
        std::size_t end = piece.find('\n');
        std::string_view part = piece.substr(0, end);
        // The line end is not counted: 1000 bytes held plus a part of 24 still fit, while a part
        // of 25 makes the line too long.
        if (!FTooLong && FLine.size() + part.size() > MaxLine) {
            FTooLong = true; // skipped to its end, without holding it
            FLine.clear();
        }
        if (end == std::string_view::npos) {
            if (!FTooLong)
                FLine += part;
            return;
        }
        piece.remove_prefix(end + 1);
        if (FTooLong) {
            // This line end closes the skipped line, so its last part is discarded and parsing
            // resumes with the next line.
            FTooLong = false;
        } else if (FLine.empty()) {
            // A line that lies wholly within one piece is parsed in place, without passing through
            // FLine.
            TakeLine(part);
        } else {
            FLine += part;
            TakeLine(FLine);
            FLine.clear();
        }
    }
}

bool NetDevParser::Finish()
{
    if (!FTooLong && !FLine.empty())
        TakeLine(FLine);
    FLine.clear();
    FTooLong = false;
    return !FTable.Interfaces.empty();
}

void NetDevParser::TakeLine(std::string_view line)
{
    // Kernel interface names hold no colon, so the first one ends the name; old kernels
    // wrote large receive counters right after it without a blank.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view name = Trim(line.substr(0, colon));
    if (name.empty())
        return;
    std::string_view rest = line.substr(colon + 1);
    // Fields 0 to 7 are the receive numbers and 8 is the first transmit number. The entry is added
    // only after all nine have parsed, so a malformed line leaves no half-filled one.
    std::uint64_t fields[9] = {};
    for (std::uint64_t& field : fields)
        if (!ParseUnsigned(NextWord(rest), field))
            return;
    InterfaceState& state = FTable.Interfaces.emplace_back();
    state.Name = name;
    state.RxBytes = fields[0];
    state.TxBytes = fields[8];
    // With a lookup set, the address stays open until AddressOf asks for it; without one, the
    // default stands as known.
    state.AddressKnown = !FTable.AddressLookup;
}

bool ParseNetDev(std::string_view text, InterfaceTable& table)
{
    NetDevParser parser(table);
    parser.Feed(text);
    return parser.Finish();
}

void ForEachAddressEntry(std::string_view text,
                         const std::function<void(std::string_view name, std::string_view address,
                                                  std::string_view flags)>& onEntry)
{
    std::vector<std::string_view> seen;
    ForEachLine(text, [&](std::string_view line) {
        std::string_view name = NextWord(line);
        if (name.empty() || name.front() == '#')
            return;
        std::string_view address = NextWord(line);
        if (address.empty())
            return;
        for (std::string_view earlier : seen)
            if (earlier == name)
                return;
        // Only a name that came with an address is remembered, so a line holding just a name does
        // not block a later complete entry.
        seen.push_back(name);
        onEntry(name, address, NextWord(line));
    });
}

void ApplyAddressList(std::string_view text, InterfaceTable& table)
{
    ForEachAddressEntry(text, [&](std::string_view name, std::string_view address, std::string_view) {
        if (InterfaceState* state = table.Find(name)) {
            state->Address = std::string(address);
            // Marking the address as known keeps AddressOf from replacing it with the lookup's
            // answer.
            state->AddressKnown = true;
        }
    });
}
