// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllowanceAlerts.h"

#include <AllowanceTexts.h>
#include <DesktopNotifications.h>

// Turns the month's traffic totals into a usage line and into threshold notices. SetAllowance,
// SetFormat and MonthTotals each store their input and rebuild the line through UpdateUseText,
// which signals only a real change. Only MonthTotals asks FWatch about a threshold, so a new
// allowance raises no notice before the next totals arrive.
AllowanceAlerts::AllowanceAlerts(DesktopNotifications& notices, const std::string& mark, QObject* parent)
    : QObject(parent)
    , FNotices(notices)
    , FWatch(mark)
{
    connect(&FNotices, &DesktopNotifications::Unavailable, this,
            [this](const QString& summary, const QString& body) {
                emit StatusText(body.isEmpty() ? summary : summary + QStringLiteral(": ") + body);
            });
}

void AllowanceAlerts::SetAllowance(const Allowance& allowance)
{
    FAllowance = allowance;
    UpdateUseText();
}

void AllowanceAlerts::SetFormat(const NumberSeparators& separators, UnitSystem units)
{
    FSeparators = separators;
    FUnits = units;
    UpdateUseText();
}

void AllowanceAlerts::MonthTotals(const std::string& period, std::uint64_t received, std::uint64_t sent)
{
    FHaveTotals = true;
    FReceived = received;
    FSent = sent;
    // Done before the check, since the notice below takes FUseText as its body and must show these
    // totals.
    UpdateUseText();
    const int threshold = FWatch.Check(FAllowance, period, received, sent);
    if (threshold == 0)
        return;
    FNotices.Notify(QString::fromStdString(AllowanceNoticeSummary(threshold)), FUseText);
    emit MarkChanged(FWatch.Mark()); // kept after the notice is on its way, however long keeping takes
}

void AllowanceAlerts::UpdateUseText()
{
    const QString text =
        FHaveTotals
            ? QString::fromStdString(AllowanceUseText(FAllowance, FReceived, FSent, FSeparators, FUnits))
            : QString();
    if (text == FUseText)
        return;
    // Stored before the signal, so a slot that calls UseText() gets the new line.
    FUseText = text;
    emit UseTextChanged(FUseText);
}
