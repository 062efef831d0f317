// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AllowanceAlerts.h"

#include <SettingsStore.h>
#include <UsageStore.h>
#include <UsageSummary.h>

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class DesktopNotifications;
struct FormEnvironment;

/// The main window's use of the usage record: the usage tab's figures, read from the profile's
/// database when asked, and the monthly allowance, checked against the billing month's totals at
/// start, after the configuration and once a minute, with what its notices told kept in the
/// database (so a restart tells nothing twice).
class FormUsage : public QObject
{
    Q_OBJECT

public:
    /// Meta name of what the allowance's notices told ("2026-12-01 80"), in the usage database.
    static constexpr const char* AllowanceMarkName = "allowance-told";

    /// The database is the environment's UsageDatabase, or the profile's; key gives what the usage
    /// record counts the current connection under; the allowance's notices go to notices.
    FormUsage(const FormEnvironment& environment, DesktopNotifications& notices,
              std::function<UsageKey()> key);

    /// The usage record's database file.
    const std::string& Database() const { return FDatabase; }
    /// The allowance's notices and the month's use against it.
    AllowanceAlerts& Alerts() { return FAlerts; }
    /// First day of the billing month, 1..28.
    int BillingDay() const { return FBillingDay; }

    /// Reads the usage tab's figures from the database: the current key's days and months.
    UsageSummary Read() const;
    /// Takes the allowance and the billing day from the settings (out of range: the default day),
    /// and checks the allowance.
    void ApplySettings(const SettingsRecord& settings);
    /// Reads the billing month's totals and hands them to the allowance's notices; does nothing
    /// without an allowance (and stops the minute's check).
    void CheckAllowance();

private:
    std::function<UsageKey()> FKey;
    AllowanceAlerts FAlerts;
    std::string FDatabase;
    QTimer FAllowanceCheck; // once a minute while an allowance is set
    int FBillingDay = 1;
};
