// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <SettingsStore.h>

#include <QGroupBox>
#include <QString>

#include <functional>
#include <memory>

class InterfaceBox;
class InterfacePicker;
class InterfaceListers;
class QLabel;
class QLineEdit;

/// The Prometheus settings of the configuration dialog, together in one box `grpPrometheus`: the
/// server's path prefix (`edtPathPrefix`), the watched instance (`cmbInstance`: picked from the
/// instances the server has, filtered by what is typed; empty for every instance, summed), the job
/// (`edtJob`) and further label matchers (`edtLabelFilter`), and the bearer token
/// (`edtBearerToken`), which is masked like the password and can be neither seen nor copied.
class PrometheusSettingsBox : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr int BoxHeight = 136; // pixels

    /// settings gives what the dialog holds now (for the instance listing); listers, when null, are
    /// made on the first listing. While the user types into the instance field, the listing offers
    /// the instances whose name holds the text typed; a name loaded or picked lists them all.
    PrometheusSettingsBox(QWidget* parent, std::function<SettingsRecord()> settings,
                          InterfaceListers* listers = nullptr);
    ~PrometheusSettingsBox() override;

    /// Shows the stored values; absent ones leave the fields empty.
    void Load(const SettingsRecord& record);
    /// Puts every value into record, as typed.
    void Save(SettingsRecord& record) const;
    /// Why the values cannot be saved with https on or off, empty when they can; focus goes to the
    /// field at fault.
    QString Problem(bool https) const;

    InterfacePicker& Instances() { return *FInstances; }

    /// The server's address or credentials changed in the dialog: the listed instances no longer hold.
    void SettingsChanged();

signals:
    /// A field that selects the series changed (path prefix, instance, job, filter or token).
    void SelectionChanged();

private:
    QLabel* lblPathPrefix;
    QLineEdit* edtPathPrefix;
    QLabel* lblInstance;
    InterfaceBox* cmbInstance; // an editable drop-down; its line edit carries the same name
    QLabel* lblJob;
    QLineEdit* edtJob;
    QLabel* lblLabelFilter;
    QLineEdit* edtLabelFilter;
    QLabel* lblBearerToken;
    QLineEdit* edtBearerToken;
    QLabel* lblInstanceNote;     // what the instance listing came to
    bool FInstanceTyped = false; // the instance field holds what the user typed, not a loaded or picked name
    std::unique_ptr<InterfaceListers> FOwnListers;
    std::unique_ptr<InterfacePicker> FInstances;
};
