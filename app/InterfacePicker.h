// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <InterfaceList.h>

#include <QComboBox>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;

/// The interface field of the configuration dialog: an editable drop-down whose list the chosen source
/// fills. The line edit of the box keeps the box's name, so the field is found as a QLineEdit as well.
class InterfaceBox : public QComboBox
{
    Q_OBJECT

public:
    explicit InterfaceBox(QWidget* parent = nullptr);

    /// Runs before the drop-down opens (the picker lists the interfaces when it has not yet).
    std::function<void()> BeforePopup;

    void showPopup() override;
    /// Opens the drop-down as wide as its entries need, never narrower than the field.
    void OpenList();
};

/// Fills the interface field from the source the dialog's settings name, without blocking the dialog:
/// the "List" action in the field (or opening the drop-down before any listing) asks the source's
/// InterfaceLister; the names come in offering order (default route first and marked, loopback and
/// down ones last, greyed), with their address and state beside them. Typing stays possible all along,
/// and a listing never changes what the field holds: only the user's pick does. Once the source has
/// listed its names, a typed name that is not among them is flagged in the field and in the note,
/// and may still be saved.
class InterfacePicker : public QObject
{
    Q_OBJECT

public:
    /// box and note belong to the dialog; settings gives what the dialog holds now; listers, when
    /// null, are made on the first listing (the sources this program has). what names one listed
    /// item in the notes ("interface"; "instance" lists as "instances").
    InterfacePicker(InterfaceBox& box, QLabel& note, std::function<SettingsRecord()> settings,
                    InterfaceListers* listers = nullptr, const QString& what = QStringLiteral("interface"));
    ~InterfacePicker() override;

    /// Asks the source of the dialog's settings for its interfaces.
    void List();
    /// The host, port, source or password changed: what was listed no longer holds.
    void SettingsChanged();

    bool Listing() const { return FListing; }
    /// The names of the last successful listing, in offering order.
    const QStringList& Offered() const { return FOffered; }
    /// True while the typed name is flagged as not listed by the source.
    bool Flagged() const { return FFlagged; }
    QAction* ListAction() const { return FListAction; }

private:
    void Listed(const InterfaceListing& listing);
    void UpdateFlag();
    void SetNote(const QString& text);
    InterfaceLister* ListerForSettings(SettingsRecord& settings);

    InterfaceBox& FBox;
    QLabel& FNote;
    QString FWhat; // one listed item
    std::function<SettingsRecord()> FSettings;
    InterfaceListers* FListers;
    std::unique_ptr<InterfaceListers> FOwnListers;
    InterfaceLister* FRunning = nullptr; // the lister of the listing under way
    QAction* FListAction;
    QAction* FFlagAction; // the warning sign at the field's left
    QStringList FOffered;
    QString FListedNote;           // what the last listing came to, shown while nothing is flagged
    bool FPopupWhenListed = false; // the drop-down asked for the listing: it opens with the answer
    bool FListing = false;
    bool FListed = false; // a listing ended since the settings last changed
    bool FFlagged = false;
};
