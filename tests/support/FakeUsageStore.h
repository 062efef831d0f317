// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageRecord.h"
#include "UsageStore.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

/// A usage store in memory that adds hours up as the database does, counts writes and fails them
/// while FailWith is set.
class FakeUsageStore : public UsageStore
{
public:
    // A write either applies whole or not at all: the failure check comes before any change, so a
    // failed call leaves the hours, the meta values and the write count as they were.
    std::string Write(const UsageWrite& write) override
    {
        if (!FailWith.empty())
            return FailWith;
        ++Writes;
        for (const auto& rows : write.Keys)
            for (const UsageHour& h : rows.Hours) {
                // Indexing inserts a default-made hour when this key and start are new, so first
                // and repeated writes take the same adding path.
                UsageHour& stored = Hours[{KeyText(rows.Key), h.Start}];
                // An hour holds 3600 seconds at most, and watched time takes precedence over
                // filled time. With 3000 watched and 400 filled stored, adding 900 watched gives
                // 3600 watched and leaves room for 0 filled, so the 400 are dropped.
                const std::int32_t watched = std::min(3600, stored.SecondsWatched + h.SecondsWatched);
                const std::int32_t filled = std::min(3600 - watched, stored.SecondsFilled + h.SecondsFilled);
                // Traffic adds up without a cap, the day comes from the newest write, and an
                // origin of None keeps the one already stored.
                stored = {h.Start,
                          h.Day,
                          stored.Received + h.Received,
                          stored.Sent + h.Sent,
                          watched,
                          filled,
                          h.Origin != FillOrigin::None ? h.Origin : stored.Origin};
            }
        // Meta values are replaced, not added up.
        for (const auto& [name, value] : write.Meta)
            MetaValues[name] = value;
        return {};
    }
    std::string ReadDays(const UsageKey& key, int firstDay, int lastDay, std::vector<UsageDay>& days) override
    {
        days.clear();
        for (const UsageHour& h : HoursOf(key)) {
            if (h.Day < firstDay || h.Day > lastDay)
                continue;
            // Comparing with the last entry alone is enough because HoursOf yields ascending
            // starts, which keeps a day's hours adjacent: days 5, 5, 6 give two entries. Days
            // without stored hours get no entry.
            if (days.empty() || days.back().Day != h.Day)
                days.push_back({h.Day});
            days.back().Received += h.Received;
            days.back().Sent += h.Sent;
            days.back().SecondsWatched += h.SecondsWatched;
            days.back().SecondsFilled += h.SecondsFilled;
        }
        return {};
    }
    std::string ReadHours(const UsageKey& key, std::int64_t from, std::int64_t to,
                          std::vector<UsageHour>& hours) override
    {
        hours.clear();
        // Both ends of the range are included.
        for (const UsageHour& h : HoursOf(key))
            if (h.Start >= from && h.Start <= to)
                hours.push_back(h);
        return {};
    }
    std::string ReadKeys(std::vector<UsageKey>&) override { return {}; }
    std::optional<std::string> Meta(const std::string& name) override
    {
        const auto it = MetaValues.find(name);
        return it == MetaValues.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Goes through Write, so it raises Writes by one and fails with FailWith too.
    std::string SetMeta(const std::string& name, const std::string& value) override
    {
        UsageWrite write;
        write.Meta.emplace_back(name, value);
        return Write(write);
    }

    /// The stored hours of key, oldest first.
    std::vector<UsageHour> HoursOf(const UsageKey& key) const
    {
        std::vector<UsageHour> hours;
        // The map sorts by key text, then start, so the matches come out in time order without a
        // sort.
        for (const auto& [where, h] : Hours)
            if (where.first == KeyText(key))
                hours.push_back(h);
        return hours;
    }
    /// Sums over every stored hour of key.
    UsageHour Sum(const UsageKey& key) const
    {
        // Only the four totals are filled in; start, day and origin keep their defaults.
        UsageHour sum;
        for (const UsageHour& h : HoursOf(key)) {
            sum.Received += h.Received;
            sum.Sent += h.Sent;
            sum.SecondsWatched += h.SecondsWatched;
            sum.SecondsFilled += h.SecondsFilled;
        }
        return sum;
    }

    std::map<std::pair<std::string, std::int64_t>, UsageHour> Hours; // by key text and start
    std::map<std::string, std::string> MetaValues;
    // Stays in force until the test clears it; reads ignore it.
    std::string FailWith;
    // Successful Write calls, however many hours each carries.
    int Writes = 0;

private:
    static std::string KeyText(const UsageKey& key) { return UsageRecord::KeyText(key); }
};

/// Wall and monotonic time that move only when the test moves them.
class FakeUsageClock : public UsageClock
{
public:
    std::int64_t WallSeconds() const override { return Wall; }
    std::int64_t MonotonicMilliseconds() const override { return Monotonic; }
    /// Both clocks move on together by seconds.
    void Advance(std::int64_t seconds)
    {
        Wall += seconds;
        Monotonic += seconds * 1000;
    }
    // Public, so a test can also move one clock without the other, as when the wall time is set.
    std::int64_t Wall = 1797289200; // 2026-12-15 00:00 in Europe/Berlin
    std::int64_t Monotonic = 5'000'000;
};
