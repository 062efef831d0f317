// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageSummary.h"

#include <UsageCalendar.h>

#include <QDate>

#include <algorithm>

namespace {

constexpr std::int64_t NoiseSeconds = 60;

QDate DateOf(int day)
{
    return QDate(UsageCalendar::YearOf(day), UsageCalendar::MonthOf(day), UsageCalendar::DayOfMonth(day));
}

std::string Text(const QString& text)
{
    return text.toStdString();
}

UsageBar BarOf(const UsageTotal& total, std::int64_t now, std::string label, std::string title)
{
    UsageBar bar;
    bar.Label = std::move(label);
    bar.Title = std::move(title);
    bar.Coverage = CoverageOf(total, now);
    // CoverageOf gives NotWatched only when both amounts are 0, so the zeros the bar starts with
    // already match the total.
    if (bar.Coverage != UsageCoverage::NotWatched) {
        bar.Received = total.Received;
        bar.Sent = total.Sent;
    }
    return bar;
}

} // namespace

UsageCoverage CoverageOf(const UsageTotal& total, std::int64_t now)
{
    const std::int64_t start = UsageCalendar::DayStart(total.First);
    const std::int64_t end = start + total.SecondsInPeriod;
    const bool running = now < end;
    // A period that begins after now would give a negative span; the clamp makes it 0, so nothing
    // counts as missed.
    const std::int64_t elapsed =
        std::clamp<std::int64_t>(std::min(now, end) - start, 0, total.SecondsInPeriod);
    const std::int64_t seen = total.SecondsWatched + total.SecondsFilled;
    // Seen seconds may exceed the elapsed ones, which must not turn into a negative gap.
    const std::int64_t unseen = std::max<std::int64_t>(elapsed - seen, 0);
    const std::int64_t noise = running ? 2 * NoiseSeconds : NoiseSeconds;
    // Tested before NotWatched, so a day that began 90 seconds ago with nothing recorded is
    // Watched. With 100 seconds unseen a running day is still Watched, but an ended one is Partly.
    if (unseen < noise)
        return total.SecondsFilled > 0 ? UsageCoverage::Filled : UsageCoverage::Watched;
    // Amounts without any seen seconds fall through to Partly, which keeps them in the bar.
    if (seen == 0 && total.Received == 0 && total.Sent == 0)
        return UsageCoverage::NotWatched;
    return UsageCoverage::Partly;
}

UsageSummary ReadUsageSummary(UsageStore& store, const UsageKey& key, int billingDay, std::int64_t now,
                              const QLocale& locale)
{
    UsageSummary summary;
    const int today = UsageCalendar::DayOf(now);
    std::vector<UsageTotal> totals;
    // Both ends count: 1 - 31 steps back 30 days, and today makes 31.
    summary.Error = UsageByDay(store, key, UsageCalendar::AddDays(today, 1 - UsageDayBars), today, totals);
    if (!summary.Error.empty())
        return summary;
    for (const UsageTotal& total : totals) {
        const QDate date = DateOf(total.First);
        summary.Days.push_back(BarOf(total, now, std::to_string(date.day()),
                                     Text(locale.toString(date, QStringLiteral("ddd d MMM yyyy")))));
    }
    summary.Error = UsageByMonth(store, key, billingDay, today, UsageMonthBars, totals);
    if (!summary.Error.empty()) {
        // The days were read by now; dropping them keeps the rule that an error comes with no
        // bars.
        summary.Days.clear();
        return summary;
    }
    for (const UsageTotal& total : totals) {
        const QDate first = DateOf(total.First);
        const QDate last = DateOf(total.Last);
        // Decided by the period's real first day, not by billingDay.
        const QString title = first.day() == 1 ? locale.toString(first, QStringLiteral("MMMM yyyy"))
                                               : locale.toString(first, QStringLiteral("d MMM yyyy")) +
                                                     QStringLiteral(" – ") +
                                                     locale.toString(last, QStringLiteral("d MMM yyyy"));
        // The label names the month the period begins in: 15 Dec to 14 Jan is labelled as
        // December.
        summary.Months.push_back(
            BarOf(total, now, Text(locale.monthName(first.month(), QLocale::ShortFormat)), Text(title)));
    }
    return summary;
}
