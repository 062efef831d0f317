// SPDX-License-Identifier: GPL-3.0-or-later
#include "Allowance.h"

#include <charconv>
#include <cstdint>

// Measures a month's traffic against an allowance and decides which threshold the user is still to
// be told about. Used picks the direction that counts, Percent turns it into whole percent, and
// AllowanceWatch::Check compares that with the thresholds. What was told lives in FPeriod and
// FTold, and FMark carries both as text across restarts. AllowanceOf builds the allowance from
// stored text.
std::uint64_t Allowance::Used(std::uint64_t received, std::uint64_t sent) const
{
    switch (Counts) {
    case AllowanceDirection::Received:
        return received;
    case AllowanceDirection::Sent:
        return sent;
    case AllowanceDirection::Both:
        break;
    }
    return received + sent;
}

int Allowance::Percent(std::uint64_t received, std::uint64_t sent) const
{
    if (!Set())
        return 0;
    // used * 100 may pass 2^64: the quotient and remainder keep it exact.
    const std::uint64_t used = Used(received, sent);
    const std::uint64_t whole = used / Bytes;
    const std::uint64_t rest = used % Bytes;
    // Caps the result so that it fits an int: below the cap, whole * 100 plus the rest stays under
    // 100'000'000.
    if (whole >= 1'000'000)
        return 100'000'000;
    // With Bytes 3 and 5 used, whole is 1 and rest is 2, giving 100 + 66 = 166.
    return static_cast<int>(whole * 100 +
                            static_cast<std::uint64_t>(static_cast<long double>(rest) * 100 / Bytes));
}

AllowanceWatch::AllowanceWatch(std::string mark)
    : FMark(std::move(mark))
{
    const std::size_t space = FMark.find(' ');
    if (space == std::string::npos)
        return;
    int told = 0;
    const char* first = FMark.data() + space + 1;
    const char* last = FMark.data() + FMark.size();
    const auto [end, error] = std::from_chars(first, last, told);
    if (error != std::errc() || end != last)
        return; // an unreadable mark tells again rather than never
    FPeriod = FMark.substr(0, space);
    FTold = told;
}

int AllowanceWatch::Check(const Allowance& allowance, const std::string& period, std::uint64_t received,
                          std::uint64_t sent)
{
    if (!allowance.Set())
        return 0;
    // FMark keeps the old month until a threshold is told in the new one; a restart before that
    // just resets again here.
    if (period != FPeriod) {
        FPeriod = period;
        FTold = 0;
    }
    const int percent = allowance.Percent(received, sent);
    int reached = 0;
    for (const int threshold : Thresholds)
        if (percent >= threshold)
            reached = threshold;
    // At 85 % this tells 80; at 90 % nothing, as 80 is already in FTold; at 120 % it tells 100.
    if (reached <= FTold)
        return 0;
    FTold = reached;
    FMark = FPeriod + ' ' + std::to_string(FTold);
    return reached;
}

std::string_view AllowanceDirectionName(AllowanceDirection direction)
{
    switch (direction) {
    case AllowanceDirection::Received:
        return "received";
    case AllowanceDirection::Sent:
        return "sent";
    case AllowanceDirection::Both:
        break;
    }
    return "both";
}

Allowance AllowanceOf(const std::optional<std::string>& bytes, const std::optional<std::string>& direction)
{
    Allowance allowance;
    if (bytes && !bytes->empty()) {
        const char* first = bytes->data();
        const char* last = first + bytes->size();
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        // Digits must fill the whole text: "500 MB" leaves Bytes at 0, so no allowance is set.
        if (error == std::errc() && end == last)
            allowance.Bytes = value;
    }
    if (direction)
        for (const AllowanceDirection d : {AllowanceDirection::Received, AllowanceDirection::Sent})
            if (*direction == AllowanceDirectionName(d))
                allowance.Counts = d;
    return allowance;
}
