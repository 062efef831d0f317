// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ErrorBox.h"

#include <QDialog>
#include <QString>

#include <SettingsStore.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class InterfaceBox;
class InterfaceListers;
class InterfacePicker;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class PrometheusSettingsBox;
class QPushButton;
class UsageSettingsBox;

/// The configuration dialog `SorvaneConfigForm`: edits the stored settings, the source (traffic server
/// or node_exporter) with its https option and user name included, and the traffic server's TLS
/// option with the pinned certificate's fingerprint (shown, and forgotten on request). It loads them when
/// created and, on OK, checks what it must before it saves all of them; on Cancel, Escape or the close button
/// it writes nothing. Errors go to its own message box and leave the dialog open.
class TSorvaneConfigForm : public QDialog
{
    Q_OBJECT

public:
    /// listers: where the interface field's "List" asks; null: the sources this program has.
    explicit TSorvaneConfigForm(SettingsStore& store, QWidget* parent = nullptr,
                                InterfaceListers* listers = nullptr);
    ~TSorvaneConfigForm() override;

    /// Checks the port and the user name, then writes every value; closes with the OK result when
    /// the store took them.
    void btnOKClick();
    /// The source changed: a port still at the other source's default becomes this one's, and the
    /// Prometheus box shows for that source alone (the dialog grows by its height).
    void cmbSourceChange();
    void btnCancelClick();
    /// The units changed: the example beside them shows a rate of 1.5 MB/s in them.
    void cmbUnitsChange();
    /// Forgets the pinned certificate: the next TLS connection after OK asks whether to trust the one
    /// it meets.
    void btnForgetClick();
    /// TLS ticked: the plain default port becomes the usual TLS port (4665), and back when unticked.
    void chkTlsClick(bool checked);

    /// The error met when the stored values were loaded, empty when there was none.
    const QString& LoadError() const { return FLoadError; }
    const ErrorBox& Errors() const { return FErrors; }
    InterfacePicker& Picker() { return *FPicker; }
    PrometheusSettingsBox& PrometheusBox() { return *grpPrometheus; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    /// The settings as the controls hold them; the port when it reads as one.
    SettingsRecord DialogSettings(std::optional<int> port) const;
    /// Shows the Prometheus box when that source is chosen, and places what lies below it.
    void ArrangeForSource();

    /// The settings shown as they are stored: a text in a line edit, a flag in a check box. The
    /// port, the source and the interface have readers of their own; a new setting of this kind needs one row
    /// in TextFields or CheckFields.
    struct TextField
    {
        std::optional<std::string> SettingsRecord::*Member;
        QLineEdit* Edit;
    };
    struct CheckField
    {
        std::optional<bool> SettingsRecord::*Member;
        QCheckBox* Check;
    };
    std::vector<TextField> TextFields() const;
    std::vector<CheckField> CheckFields() const;

    SettingsStore& FStore;
    ErrorBox FErrors;
    QString FLoadError;
    std::optional<std::string> FLoadedUnits; // Units as the store held it
    bool FLoadErrorShown = false;

    QFrame* Bevel1;
    QLabel* Label1;
    QLineEdit* edtHost;
    QLabel* Label2;
    QLineEdit* edtPort;
    QLabel* Label3;
    InterfaceBox* edtInterface; // an editable drop-down; its line edit carries the same name
    QCheckBox* chkNew;
    QLabel* Label4;
    QLineEdit* edtPassword;
    QCheckBox* chkNewColor;
    QCheckBox* chkLog;
    QCheckBox* chkshowtrafficintitle;
    QLabel* Label5;
    QComboBox* cmbSource; // item 0 the traffic server, item 1 node_exporter
    QCheckBox* chkHttps;
    QLabel* Label6;
    QLineEdit* edtUser;
    QCheckBox* chkTls;
    QLineEdit*
        edtFingerprint; // read only: the pinned certificate's SHA-256, to compare with the server's log
    QPushButton* btnForget;
    UsageSettingsBox* grpUsage;
    PrometheusSettingsBox* grpPrometheus; // below the usage box, for the Prometheus source only
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QLabel* Label7;
    QComboBox* cmbUnits;     // item data: the stored name
    QLabel* lblUnitsExample; // "1.5 MB/s"
    QLabel* lblListNote;     // what the interface listing came to
    std::unique_ptr<InterfacePicker> FPicker;
};
