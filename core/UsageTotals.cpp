// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageTotals.h"

#include "UsageCalendar.h"

#include <algorithm>

namespace {

// Turns stored daily rows into one total per day or billing month by walking periods and rows
// together, both oldest first, so a single cursor serves the whole read. CountUntil is applied
// afterwards to totals already built, because it shortens their full period lengths.
void AddDay(UsageTotal& total, const UsageDay& day)
{
    total.Received += day.Received;
    total.Sent += day.Sent;
    total.SecondsWatched += day.SecondsWatched;
    total.SecondsFilled += day.SecondsFilled;
}

} // namespace

std::string UsageByDay(UsageStore& store, const UsageKey& key, int firstDay, int lastDay,
                       std::vector<UsageTotal>& totals)
{
    totals.clear();
    std::vector<UsageDay> days;
    if (std::string error = store.ReadDays(key, firstDay, lastDay, days); !error.empty())
        return error;
    auto stored = days.begin();
    // The yyyymmdd numbers compare in date order, but stepping needs AddDays to cross month ends;
    // a firstDay after lastDay yields no totals.
    for (int day = firstDay; day <= lastDay; day = UsageCalendar::AddDays(day, 1)) {
        UsageTotal total;
        total.First = day;
        total.Last = day;
        total.SecondsInPeriod = UsageCalendar::SecondsInDay(day);
        for (; stored != days.end() && stored->Day <= day; ++stored)
            if (stored->Day == day)
                AddDay(total, *stored);
        totals.push_back(total);
    }
    return {};
}

std::string UsageByMonth(UsageStore& store, const UsageKey& key, int billingDay, int day, int count,
                         std::vector<UsageTotal>& totals)
{
    totals.clear();
    if (count <= 0)
        return {};
    std::vector<int> starts{UsageCalendar::BillingMonthStart(day, billingDay)};
    // Works backwards: the day before the earliest start lies in the previous billing month. With
    // billingDay 15 and day 20240310, the starts are 20240215, then 20240115.
    for (int i = 1; i < count; ++i)
        starts.insert(starts.begin(), UsageCalendar::BillingMonthStart(
                                          UsageCalendar::AddDays(starts.front(), -1), billingDay));
    const int end = UsageCalendar::NextBillingMonthStart(starts.back(), billingDay);
    std::vector<UsageDay> days;
    if (std::string error = store.ReadDays(key, starts.front(), UsageCalendar::AddDays(end, -1), days);
        !error.empty())
        return error;
    auto stored = days.begin();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int next = i + 1 < starts.size() ? starts[i + 1] : end;
        UsageTotal total;
        total.First = starts[i];
        total.Last = UsageCalendar::AddDays(next, -1);
        // Subtracting day starts keeps daylight-saving hours in the length, which days times 86400
        // would miss.
        total.SecondsInPeriod = UsageCalendar::DayStart(next) - UsageCalendar::DayStart(starts[i]);
        for (; stored != days.end() && stored->Day < next; ++stored)
            AddDay(total, *stored);
        totals.push_back(total);
    }
    return {};
}

void CountUntil(std::vector<UsageTotal>& totals, std::int64_t now)
{
    // The old length is the upper bound, so finished periods stay whole; an hour into a day gives
    // 3600, a future start gives 0.
    for (UsageTotal& total : totals)
        total.SecondsInPeriod =
            std::clamp<std::int64_t>(now - UsageCalendar::DayStart(total.First), 0, total.SecondsInPeriod);
}
