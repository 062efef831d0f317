// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

/// The program's error message box. At most one is open per owner: an error reported while it is
/// open replaces its text instead of stacking a second box (a setting that cannot be read is reported
/// again at every timer tick). The box does not block the caller; it is modal to the owner's window only, so
/// the tray icon keeps answering and brings the window back with the box.
class ErrorBox : public QObject
{
    Q_OBJECT

public:
    /// The box is created as a child of owner (objectName "ErrorBox") and centred on it, or on the
    /// screen while the owner is hidden.
    explicit ErrorBox(QWidget* owner);

    void Show(const QString& text);

    /// The owner has been shown: an open box moves over its middle and to the front (a box opened
    /// while the owner was hidden was placed without it).
    void OwnerShown();

    bool IsOpen() const { return FBox && FBox->isVisible(); }
    /// The text of the open box, empty when none is open.
    QString Text() const { return IsOpen() ? FBox->text() : QString(); }
    QMessageBox* Box() const { return FBox; }

private:
    void CentreOnScreen();

    QWidget* FOwner;
    QPointer<QMessageBox> FBox;
};
