// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <UnitSystem.h>
#include <UsageChartPainter.h>
#include <UsageSummary.h>
#include <ValueFormat.h>

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class UsageChartBox;

/// The "Usage" tab `tabUsage`: received, sent and their sum for today, yesterday, this month and last
/// month, the month's use against the allowance, and the charts of the last 31 days (`pbDays`) and
/// the last 12 months (`pbMonths`). It reads the record only while it is shown: when it comes into
/// view and once a minute after that, never while hidden.
class UsageTab : public QWidget
{
    Q_OBJECT

public:
    /// The periods of the table, top to bottom.
    enum Row
    {
        Today,
        Yesterday,
        ThisMonth,
        LastMonth,
        RowCount
    };

    static constexpr int ReloadMs = 60'000;

    explicit UsageTab(QWidget* parent = nullptr);

    /// Reads the record; set by the window.
    std::function<UsageSummary()> Load;

    void SetFormat(const NumberSeparators& separators, UnitSystem units);
    /// The month's use against the allowance, empty for none.
    void SetAllowanceText(const QString& text);

    /// Reads the record and shows it (what coming into view does).
    void Reload();
    /// How often the record was read, for checks.
    int Loads() const { return FLoads; }

    /// The text of one cell: column 0 received, 1 sent, 2 their sum.
    QString Cell(Row row, int column) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Show(const UsageSummary& summary);

    NumberSeparators FSeparators;
    UnitSystem FUnits = UnitSystem::Classic;
    UsageChartPainter FPainter;
    UsageSummary FSummary;
    QTimer FReload;
    int FLoads = 0;

    QLabel* FCells[RowCount][3];
    QLabel* lblAllowance;
    QLabel* lblUsageError;
    UsageChartBox* pbDays;
    UsageChartBox* pbMonths;
};
