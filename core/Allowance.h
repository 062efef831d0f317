// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Which traffic a monthly allowance counts.
enum class AllowanceDirection
{
    Both,
    Received,
    Sent,
};

/// A monthly allowance: Bytes per billing month, 0 for none.
struct Allowance
{
    std::uint64_t Bytes = 0;
    AllowanceDirection Counts = AllowanceDirection::Both;

    bool Set() const { return Bytes > 0; }
    /// What the allowance counts of a month's traffic.
    std::uint64_t Used(std::uint64_t received, std::uint64_t sent) const;
    /// Whole percent of the allowance used, truncated (0 without an allowance).
    int Percent(std::uint64_t received, std::uint64_t sent) const;

    friend bool operator==(const Allowance&, const Allowance&) = default;
};

/// How a direction is stored: "both", "received", "sent".
std::string_view AllowanceDirectionName(AllowanceDirection direction);

/// The allowance of the stored values: bytes as decimal digits, direction as its name. Absent,
/// empty, unreadable or 0 bytes give none; an absent or unknown direction counts both.
Allowance AllowanceOf(const std::optional<std::string>& bytes, const std::optional<std::string>& direction);

/// Decides when the user is told that a month's traffic reached 80 % and 100 % of the allowance:
/// each threshold once per billing month, however often the totals are checked and across restarts,
/// as the caller keeps Mark() and hands it back at the next start.
class AllowanceWatch
{
public:
    static constexpr int Thresholds[] = {80, 100};

    /// mark: what Mark() gave before ("PERIOD PERCENT"), empty when nothing was told yet.
    explicit AllowanceWatch(std::string mark = {});

    /// The month's totals so far. Returns the highest threshold reached in period that was not told
    /// yet (80 or 100), and remembers it; 0 when there is nothing to tell. period names the billing
    /// month (its first day, "2026-12-01"); a new one starts from nothing told. Reaching 100 % at
    /// once tells only 100.
    int Check(const Allowance& allowance, const std::string& period, std::uint64_t received,
              std::uint64_t sent);

    /// The billing month and the highest threshold told in it, as text: "2026-12-01 80".
    const std::string& Mark() const { return FMark; }

private:
    std::string FMark;
    std::string FPeriod; // of the mark
    int FTold = 0;       // highest threshold told in FPeriod
};
