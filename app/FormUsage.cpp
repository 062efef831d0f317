// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormUsage.h"

#include "FormEnvironment.h"

#include <SqliteUsageStore.h>
#include <UsageCalendar.h>
#include <UsageTotals.h>

#include <QLocale>

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

/// The usage database for reading, or the reason it cannot be read; a missing file is not a fault.
std::string OpenForReading(SqliteUsageStore& store)
{
    struct stat status
    {};
    // Any failure of stat ends here, not only a missing file, and callers take every non-empty
    // string to mean that the store must not be read.
    if (::stat(store.Path().c_str(), &status) != 0)
        return "No usage recorded yet.";
    return store.Open(SqliteUsageStore::Mode::ReadOnly);
}

// Splits a day number into "2026-12-01" form: ten characters, so the buffer of 16 leaves room for
// the terminator.
std::string PeriodName(int day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", UsageCalendar::YearOf(day),
                  UsageCalendar::MonthOf(day), UsageCalendar::DayOfMonth(day));
    return text;
}

} // namespace

FormUsage::FormUsage(const FormEnvironment& environment, DesktopNotifications& notices,
                     std::function<UsageKey()> key)
    : FKey(std::move(key))
    , FAlerts(notices, std::string())
    , FDatabase(environment.UsageDatabase.isEmpty() ? SqliteUsageStore::DefaultPath(environment.Profile)
                                                    : environment.UsageDatabase.toStdString())
{
    // The mark is written through a store of its own, opened in the default mode, because the
    // reading paths open theirs ReadOnly.
    connect(&FAlerts, &AllowanceAlerts::MarkChanged, this, [this](const std::string& mark) {
        SqliteUsageStore store(FDatabase);
        std::string error = store.Open();
        if (error.empty())
            error = store.SetMeta(AllowanceMarkName, mark);
        if (!error.empty())
            std::fprintf(stderr, "sorvane: %s\n", error.c_str()); // the notice may then come again
    });
    {
        // The mark is restored before ApplySettings can run the first check, so notices told
        // before a restart are already known to FAlerts. A readable database without a mark
        // restores an empty string.
        SqliteUsageStore store(FDatabase);
        if (OpenForReading(store).empty())
            FAlerts.RestoreMark(store.Meta(AllowanceMarkName).value_or(std::string()));
    }
    FAllowanceCheck.setInterval(60'000);
    connect(&FAllowanceCheck, &QTimer::timeout, this, &FormUsage::CheckAllowance);
}

UsageSummary FormUsage::Read() const
{
    SqliteUsageStore store(FDatabase);
    if (std::string error = OpenForReading(store); !error.empty())
        return UsageSummary{{}, {}, error};
    return ReadUsageSummary(store, FKey(), FBillingDay, std::time(nullptr), QLocale());
}

void FormUsage::ApplySettings(const SettingsRecord& settings)
{
    // An unusable day is replaced, not clamped: 31 becomes the default day, not 28. This must be
    // settled before CheckAllowance below, which totals the month by it.
    FBillingDay = settings.BillingDay.value_or(UsageCalendar::DefaultBillingDay);
    if (FBillingDay < UsageCalendar::MinBillingDay || FBillingDay > UsageCalendar::MaxBillingDay)
        FBillingDay = UsageCalendar::DefaultBillingDay;
    FAlerts.SetAllowance(AllowanceOf(settings.Allowance, settings.AllowanceDirection));
    CheckAllowance();
}

void FormUsage::CheckAllowance()
{
    if (!FAlerts.CurrentAllowance().Set()) {
        FAllowanceCheck.stop();
        return;
    }
    // Starting a running QTimer would begin its minute again, so a check made between two ticks
    // leaves it alone.
    if (!FAllowanceCheck.isActive())
        FAllowanceCheck.start();
    SqliteUsageStore store(FDatabase);
    if (!OpenForReading(store).empty())
        return;
    std::vector<UsageTotal> months;
    const int today = UsageCalendar::DayOf(std::time(nullptr));
    // The test for an empty result also guards the calls of back() below.
    if (!UsageByMonth(store, FKey(), FBillingDay, today, 1, months).empty() || months.empty())
        return;
    // The month goes by the name of its first day, the form in which the stored mark begins.
    FAlerts.MonthTotals(PeriodName(months.back().First), months.back().Received, months.back().Sent);
}
