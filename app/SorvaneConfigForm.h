#pragma once

#include "ErrorBox.h"

#include <QDialog>
#include <QString>

#include <SettingsStore.h>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

/// The configuration dialog `SorvaneConfigForm`: edits the eight stored settings. It loads them when
/// created and, on OK, checks the port and saves all eight; on Cancel, Escape or the close button it
/// writes nothing. Errors go to its own message box and leave the dialog open.
class TSorvaneConfigForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSorvaneConfigForm(SettingsStore& store, QWidget* parent = nullptr);

    /// Checks the port, then writes every value; closes with the OK result when the store took them.
    void btnOKClick();
    void btnCancelClick();

    /// The error met when the stored values were loaded, empty when there was none.
    const QString& LoadError() const { return FLoadError; }
    const ErrorBox& Errors() const { return FErrors; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();

    SettingsStore& FStore;
    ErrorBox FErrors;
    QString FLoadError;
    bool FLoadErrorShown = false;

    QFrame* Bevel1;
    QLabel* Label1;
    QLineEdit* edtHost;
    QLabel* Label2;
    QLineEdit* edtPort;
    QLabel* Label3;
    QLineEdit* edtInterface;
    QCheckBox* chkNew;
    QLabel* Label4;
    QLineEdit* edtPassword;
    QCheckBox* chkNewColor;
    QCheckBox* chkLog;
    QCheckBox* chkshowtrafficintitle;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
