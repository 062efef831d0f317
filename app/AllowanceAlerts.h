// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Allowance.h>
#include <UnitSystem.h>
#include <ValueFormat.h>

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class DesktopNotifications;

/// Tells the user when the billing month's traffic reaches 80 % and 100 % of the monthly allowance:
/// a desktop notice for each threshold, once per month, whether or not the window is shown. A notice
/// that no notification service takes is handed on as StatusText, for the status bar. What was told
/// is kept by the caller (MarkChanged) and handed back at the next start, so a restart tells nothing
/// twice. UseText() is the month's use against the allowance, for the tray tooltip.
class AllowanceAlerts : public QObject
{
    Q_OBJECT

public:
    AllowanceAlerts(DesktopNotifications& notices, const std::string& mark, QObject* parent = nullptr);

    /// What was told, as MarkChanged gave it before (read back at start).
    void RestoreMark(const std::string& mark) { FWatch = AllowanceWatch(mark); }
    void SetAllowance(const Allowance& allowance);
    const Allowance& CurrentAllowance() const { return FAllowance; }
    void SetFormat(const NumberSeparators& separators, UnitSystem units);

    /// The billing month's totals so far; period names the month (its first day, "2026-12-01").
    void MonthTotals(const std::string& period, std::uint64_t received, std::uint64_t sent);

    /// "80.00GB of 100.00GB received and sent this month (80 %)"; empty without an allowance or
    /// before the first totals.
    const QString& UseText() const { return FUseText; }

signals:
    /// What was told changed: keep mark for the next start.
    void MarkChanged(const std::string& mark);
    /// A notice no notification service took, as one line for the status bar.
    void StatusText(const QString& text);
    /// UseText() changed.
    void UseTextChanged(const QString& text);

private:
    void UpdateUseText();

    DesktopNotifications& FNotices;
    AllowanceWatch FWatch;
    Allowance FAllowance;
    NumberSeparators FSeparators;
    UnitSystem FUnits = UnitSystem::Classic;
    bool FHaveTotals = false;
    std::uint64_t FReceived = 0;
    std::uint64_t FSent = 0;
    QString FUseText;
};
