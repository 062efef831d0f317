// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageSettingsBox.h"

#include "ChildWidget.h"

#include <AllowanceTexts.h>
#include <UsageCalendar.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <cmath>

namespace {

/// The choices of cmbAllowanceDirection, in its order.
constexpr AllowanceDirection Directions[] = {AllowanceDirection::Both, AllowanceDirection::Received,
                                             AllowanceDirection::Sent};

} // namespace

// Places the controls at fixed pixel positions, without a layout. The values set here are the ones
// that stay when Load finds nothing stored.
UsageSettingsBox::UsageSettingsBox(QWidget* parent)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("grpUsage"));
    setTitle(QStringLiteral("Usage"));
    chkUsageRecord = MakeChild<QCheckBox>(this, "chkUsageRecord", QRect(8, 16, 261, 17));
    chkUsageRecord->setText(QStringLiteral("Record daily and monthly usage"));
    chkUsageRecord->setChecked(true);
    lblBillingDay = MakeChild<QLabel>(this, "lblBillingDay", QRect(8, 40, 120, 17));
    lblBillingDay->setText(QStringLiteral("Month begins on day"));
    edtBillingDay = MakeChild<QSpinBox>(this, "edtBillingDay", QRect(136, 38, 57, 21));
    // The spin box clamps to this range, so a stored day outside it is shown, and later saved, as
    // the nearest bound.
    edtBillingDay->setRange(UsageCalendar::MinBillingDay, UsageCalendar::MaxBillingDay);
    edtBillingDay->setValue(UsageCalendar::DefaultBillingDay);
    lblAllowance = MakeChild<QLabel>(this, "lblAllowance", QRect(8, 66, 60, 17));
    lblAllowance->setText(QStringLiteral("Allowance"));
    edtAllowance = MakeChild<QDoubleSpinBox>(this, "edtAllowance", QRect(72, 64, 98, 21));
    edtAllowance->setRange(0, 1'000'000);
    edtAllowance->setDecimals(1);
    edtAllowance->setSuffix(QStringLiteral(" GB"));
    // Shown in place of the number at the minimum, so 0 reads "none".
    edtAllowance->setSpecialValueText(QStringLiteral("none"));
    edtAllowance->setToolTip(QStringLiteral("Traffic allowed per billing month; notices at 80 % and 100 %"));
    cmbAllowanceDirection = MakeChild<QComboBox>(this, "cmbAllowanceDirection", QRect(174, 64, 95, 21));
    // The order must match Directions: Load and Save translate between the two by index alone.
    cmbAllowanceDirection->addItems(
        {QStringLiteral("both ways"), QStringLiteral("received"), QStringLiteral("sent")});
    cmbAllowanceDirection->setToolTip(
        QStringLiteral("What counts against the allowance: received and sent, or one of them"));
    connect(edtAllowance, &QDoubleSpinBox::valueChanged, this, &UsageSettingsBox::AllowanceChanged);
    // The value is still 0 and connecting emits nothing, so the direction box is disabled by this
    // first call.
    AllowanceChanged();
}

void UsageSettingsBox::AllowanceChanged()
{
    // Disabling keeps the selected direction, and Save still writes it when there is no allowance.
    cmbAllowanceDirection->setEnabled(edtAllowance->value() > 0);
}

// Call SetUnits first: the stored bytes are divided by the GB of FUnits, and a later change of
// units does not convert the number already shown.
void UsageSettingsBox::Load(const SettingsRecord& record)
{
    if (record.UsageRecord)
        chkUsageRecord->setChecked(*record.UsageRecord);
    if (record.BillingDay)
        edtBillingDay->setValue(*record.BillingDay);
    // Takes both fields as they are, absent or not, so the allowance controls are set on every
    // Load, unlike the two above.
    const Allowance allowance = AllowanceOf(record.Allowance, record.AllowanceDirection);
    edtAllowance->setValue(static_cast<double>(allowance.Bytes) / static_cast<double>(GigabyteOf(FUnits)));
    for (std::size_t i = 0; i < std::size(Directions); ++i)
        if (Directions[i] == allowance.Counts)
            cmbAllowanceDirection->setCurrentIndex(int(i));
}

void UsageSettingsBox::Save(SettingsRecord& record) const
{
    record.UsageRecord = chkUsageRecord->isChecked();
    record.BillingDay = edtBillingDay->value();
    // Rounded to whole bytes. With a GB of 1,073,741,824 bytes, 0.1 GB is 107,374,182.4 and is
    // stored as 107374182; Load divides that back to just under 0.1, which the single decimal
    // shows as 0.1 again.
    const auto bytes = static_cast<std::uint64_t>(
        std::llround(edtAllowance->value() * static_cast<double>(GigabyteOf(FUnits))));
    record.Allowance = std::to_string(bytes);
    // The index is valid because the constructor filled the list, which selects its first entry.
    record.AllowanceDirection =
        std::string(AllowanceDirectionName(Directions[std::size_t(cmbAllowanceDirection->currentIndex())]));
}
