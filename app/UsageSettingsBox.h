// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Allowance.h>
#include <SettingsStore.h>
#include <UnitSystem.h>

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

/// The usage settings of the configuration dialog, together in one box `grpUsage`: the usage record
/// on or off (`chkUsageRecord`), the first day of the billing month (`edtBillingDay`, 1..28), and the
/// monthly allowance: its amount in GB of the chosen units (`edtAllowance`, 0 for none) and what
/// it counts (`cmbAllowanceDirection`: received and sent, received, sent).
class UsageSettingsBox : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr int BoxHeight = 92; // pixels

    explicit UsageSettingsBox(QWidget* parent = nullptr);

    /// A GB in the dialog is GigabyteOf(units) bytes.
    void SetUnits(UnitSystem units) { FUnits = units; }

    /// Shows the stored values; absent ones leave the defaults (on, day 1, no allowance, both).
    void Load(const SettingsRecord& record);
    /// Puts every value into record.
    void Save(SettingsRecord& record) const;

private:
    void AllowanceChanged();

    UnitSystem FUnits = UnitSystem::Classic;
    QCheckBox* chkUsageRecord;
    QLabel* lblBillingDay;
    QSpinBox* edtBillingDay;
    QLabel* lblAllowance;
    QDoubleSpinBox* edtAllowance;
    QComboBox* cmbAllowanceDirection;
};
