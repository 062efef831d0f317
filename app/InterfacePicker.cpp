// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfacePicker.h"

#include <QtInterfaceListers.h>

#include <QAbstractItemView>
#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Runs one listing at a time for an editable drop-down and keeps the typed text apart from the
// listed names. List cancels a request under way, reads the settings and starts a lister, whose
// answer arrives in Listed; that refills the box and lets UpdateFlag compare the typed text with
// FOffered. SettingsChanged drops both the request and the names. Code that ends a request must
// clear FRunning and FListing together and before UpdateFlag, which leaves the note alone while
// FListing is set.
constexpr int DetailRole = Qt::UserRole + 1; // "default route, 192.168.1.5"
constexpr int DimmedRole = Qt::UserRole + 2; // loopback or down: offered last, greyed

/// Shows an item's name with its details beside it; the name alone is what a pick puts into the field.
class InterfaceItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString detail = index.data(DetailRole).toString();
        if (!detail.isEmpty())
            option->text += QStringLiteral("   (") + detail + u')';
        if (index.data(DimmedRole).toBool())
            option->palette.setColor(QPalette::Text,
                                     option->palette.color(QPalette::Disabled, QPalette::Text));
    }
};

// Joins what applies in a fixed order. An interface that is up, not loopback, without default
// route and address gives an empty string, and the delegate then adds no brackets.
QString Detail(const InterfaceInfo& info)
{
    QStringList parts;
    if (info.DefaultRoute)
        parts << QStringLiteral("default route");
    if (info.Loopback)
        parts << QStringLiteral("loopback");
    if (!info.Up)
        parts << QStringLiteral("down");
    if (!info.Address.empty())
        parts << QString::fromStdString(info.Address);
    return parts.join(QStringLiteral(", "));
}

} // namespace

InterfaceBox::InterfaceBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert); // Enter confirms the dialog, it adds nothing to the list
    setCompleter(nullptr);                // a listed name is never filled in unasked
    setMaxVisibleItems(16);
}

void InterfaceBox::showPopup()
{
    // A set handler takes over the opening completely and has to call OpenList itself. OpenList
    // goes to QComboBox::showPopup directly, so it does not come back here.
    if (BeforePopup)
        BeforePopup();
    else
        OpenList();
}

void InterfaceBox::OpenList()
{
    // The entries carry their details beside the name: the list takes the width they need, which
    // is more than the field's.
    QAbstractItemView* list = view();
    // The widest entry, the frame on both sides and a scroll bar, so that a long list does not
    // cover the ends of its entries.
    const int needed = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    list->setMinimumWidth(std::max(needed, width()));
    QComboBox::showPopup();
}

InterfacePicker::InterfacePicker(InterfaceBox& box, QLabel& note, std::function<SettingsRecord()> settings,
                                 InterfaceListers* listers, const QString& what)
    : QObject(&box)
    , FBox(box)
    , FNote(note)
    , FWhat(what)
    , FSettings(std::move(settings))
    , FListers(listers)
{
    FBox.setItemDelegate(new InterfaceItemDelegate(&FBox));
    QLineEdit* edit = FBox.lineEdit();
    const QIcon listIcon = QIcon::fromTheme(QStringLiteral("view-refresh"),
                                            FBox.style()->standardIcon(QStyle::SP_BrowserReload));
    FListAction = edit->addAction(listIcon, QLineEdit::TrailingPosition);
    FListAction->setObjectName(QStringLiteral("actList"));
    FListAction->setText(QStringLiteral("List"));
    FListAction->setToolTip(QStringLiteral("List: ask the source for its %1s").arg(FWhat));
    FFlagAction =
        edit->addAction(FBox.style()->standardIcon(QStyle::SP_MessageBoxWarning), QLineEdit::LeadingPosition);
    FFlagAction->setObjectName(QStringLiteral("actNotListed"));
    FFlagAction->setVisible(false);

    connect(FListAction, &QAction::triggered, this, &InterfacePicker::List);
    connect(&FBox, &QComboBox::editTextChanged, this, &InterfacePicker::UpdateFlag);
    // After a successful listing the drop-down opens at once; during one it stays shut. Otherwise
    // the wish to open is noted before List is called, because List withdraws it when no request
    // can be started.
    FBox.BeforePopup = [this] {
        if (FListed || FListing) {
            if (FListed)
                FBox.OpenList();
            return;
        }
        FPopupWhenListed = true;
        List();
    };
}

InterfacePicker::~InterfacePicker()
{
    // The handler captures this picker. Without it the box falls back to opening its list
    // directly. The callback of a running listing captures the picker too, hence the Cancel.
    FBox.BeforePopup = nullptr;
    if (FRunning)
        FRunning->Cancel();
}

// Makes the listers on first use and keeps them for later calls. Settings without a source count
// as Sorvaned; List handles a null result.
InterfaceLister* InterfacePicker::ListerForSettings(SettingsRecord& settings)
{
    if (!FListers) {
        FOwnListers = MakeInterfaceListers();
        FListers = FOwnListers.get();
    }
    return FListers->For(settings.Source.value_or(TrafficSource::Sorvaned));
}

void InterfacePicker::List()
{
    SettingsRecord settings = FSettings();
    InterfaceLister* lister = ListerForSettings(settings);
    // The old request is ended before the early returns below, so that each of them leaves the
    // picker idle with its action enabled.
    if (FRunning)
        FRunning->Cancel(); // perhaps another source's
    FRunning = nullptr;
    FListing = false;
    FListAction->setEnabled(true);
    if (!lister) {
        FPopupWhenListed = false;
        SetNote(QStringLiteral("This source cannot list its %1s").arg(FWhat));
        return;
    }
    if (settings.Host.value_or(std::string()).empty()) {
        FPopupWhenListed = false;
        SetNote(QStringLiteral("Enter the host to list its %1s").arg(FWhat));
        return;
    }
    // The state is set before Start: if an answer came from within that call, Listed would reset
    // the state and nothing here would set it again.
    FListing = true;
    FRunning = lister;
    FListAction->setEnabled(false);
    SetNote(QStringLiteral("Listing..."));
    lister->Start(settings, [this](const InterfaceListing& listing) { Listed(listing); });
}

void InterfacePicker::Listed(const InterfaceListing& listing)
{
    FRunning = nullptr;
    FListing = false;
    FListAction->setEnabled(true);
    FOffered.clear();

    // The items change, the field keeps what it holds: a listed name gets there only by a pick.
    const QString typed = FBox.currentText();
    {
        // Without the blocker, each change of the field's text during the refill would run
        // UpdateFlag against a half-filled list.
        const QSignalBlocker quiet(&FBox);
        FBox.clear();
        for (const InterfaceInfo& info : listing.Interfaces) {
            const QString name = QString::fromStdString(info.Name);
            FOffered << name;
            FBox.addItem(name);
            const int row = FBox.count() - 1;
            FBox.setItemData(row, Detail(info), DetailRole);
            FBox.setItemData(row, Detail(info), Qt::ToolTipRole);
            FBox.setItemData(row, info.Loopback || !info.Up, DimmedRole);
        }
        // Qt makes the first item added to an empty box current and puts its name into the field.
        // Index -1 undoes this but empties the field, so the typed text has to be set last.
        FBox.setCurrentIndex(-1);
        FBox.setEditText(typed);
    }
    // A listing that ended with a problem does not count as listed, so the next opening of the
    // drop-down asks again.
    FListed = listing.Problem.empty();
    if (FListed)
        FListedNote = FOffered.size() == 1 ? QStringLiteral("1 %1 listed").arg(FWhat)
                                           : QStringLiteral("%1 %2s listed").arg(FOffered.size()).arg(FWhat);
    else
        FListedNote = QString::fromStdString(listing.Problem);
    UpdateFlag();

    // The wish is used up by this answer, even a failed one; otherwise a later listing started
    // with the action would open the drop-down unasked.
    const bool popup = FPopupWhenListed;
    FPopupWhenListed = false;
    if (popup && FListed && FBox.isVisible())
        FBox.OpenList();
}

void InterfacePicker::SettingsChanged()
{
    if (FRunning)
        FRunning->Cancel();
    FRunning = nullptr;
    FListing = false;
    FPopupWhenListed = false;
    FListAction->setEnabled(true);
    if (!FListed && FOffered.isEmpty() && FListedNote.isEmpty() && FBox.count() == 0)
        return;
    FListed = false;
    FOffered.clear();
    FListedNote.clear();
    const QString typed = FBox.currentText();
    {
        const QSignalBlocker quiet(&FBox);
        FBox.clear();
        FBox.setEditText(typed);
    }
    UpdateFlag();
}

void InterfacePicker::UpdateFlag()
{
    if (FListing)
        return; // the note says "Listing..." until the answer
    const QString typed = FBox.currentText();
    // The comparison is exact and case-sensitive: with "eth0" offered, "Eth0" is flagged. An empty
    // field or an empty listing flags nothing.
    FFlagged = FListed && !FOffered.isEmpty() && !typed.isEmpty() && !FOffered.contains(typed);
    FFlagAction->setVisible(FFlagged);
    const QString flag = QStringLiteral("The source does not list \"%1\"").arg(typed);
    FFlagAction->setToolTip(FFlagged ? flag : QString());
    SetNote(FFlagged ? flag : FListedNote);
}

void InterfacePicker::SetNote(const QString& text)
{
    FNote.setToolTip(text);
    // The text is cut to the label's width at this moment; the tooltip carries it in full.
    FNote.setText(FNote.fontMetrics().elidedText(text, Qt::ElideRight, FNote.width()));
}
