// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayIcon.h"

#include "StatusNotifierItem.h"

#include <TrayIconPainter.h>

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace {

/// An icon drawn by the painter at whatever size it is shown: the X11 tray paints its window through
/// it, at the window's size and device pixel ratio, so no picture is scaled.
class PaintedIconEngine : public QIconEngine
{
public:
    explicit PaintedIconEngine(TTrayIcon::IconPainter painter)
        : FPainter(std::move(painter))
    {}

    // The painter is asked for the device's real pixels and the picture is then marked with the
    // same ratio: a square of 22 at ratio 1.5 is drawn as 33 pixels and still covers 22 units. A
    // painter without a device counts as ratio 1.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        const int pixels = static_cast<int>(std::lround(side * ratio));
        QImage picture = FPainter(QSize(pixels, pixels));
        picture.setDevicePixelRatio(ratio);
        // Centres the square along the longer side: in a rectangle 30 wide and 22 high it starts 4
        // units in.
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                           side);
        painter->drawImage(square, picture);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return QPixmap();
        const int pixels = static_cast<int>(std::lround(side * scale));
        QPixmap pixmap = QPixmap::fromImage(FPainter(QSize(pixels, pixels)));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int side : TTrayIcon::ItemSizes())
            sizes.append(QSize(side, side));
        return sizes;
    }

    // QIcon clones the engine when a shared icon is about to change. The clone holds its own copy
    // of the painter and belongs to the caller.
    QIconEngine* clone() const override { return new PaintedIconEngine(FPainter); }
    QString key() const override { return QStringLiteral("SorvanePainted"); }

private:
    TTrayIcon::IconPainter FPainter;
};

} // namespace

const QList<int>& TTrayIcon::ItemSizes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<int> sizes{16, 22, 24, 32, 48, 64};
    return sizes;
}

TTrayIcon::TTrayIcon(QObject* parent)
    : TTrayIcon(Options{}, parent)
{}

TTrayIcon::TTrayIcon(const Options& options, QObject* parent)
    : QObject(parent)
    , FOptions(options)
{
    if (FOptions.StatusNotifier) {
        FItem = new StatusNotifierItem(FOptions.Id, FOptions.Title, this);
        connect(FItem, &StatusNotifierItem::Activated, this, &TTrayIcon::Click);
        connect(FItem, &StatusNotifierItem::ContextMenuRequested, this, &TTrayIcon::Click);
        // Visibility comes first, so that a listener to TrayChanged finds the X11 icon already
        // shown or hidden, except while EnsureXEmbed is still deciding.
        connect(FItem, &StatusNotifierItem::OnTrayChanged, this, [this] {
            UpdateVisibility();
            emit TrayChanged();
        });
    }
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::SetActive(bool active)
{
    // Set before the item is told: the probe can raise OnTrayChanged inside the call below, and
    // UpdateVisibility then reads this flag through Shown().
    FActive = active;
    if (FItem) {
        // Whether a panel shows the item is known before the first decisions (show the window, use
        // the X11 tray); later changes arrive as they happen.
        FItem->SetActive(active, active && !FProbed);
        // Stays true after the first activation, so later ones do not block on the bus again.
        FProbed = FProbed || active;
    }
    UpdateVisibility();
}

bool TTrayIcon::Shown() const
{
    return FActive && !FImage.isNull();
}

bool TTrayIcon::OnTray() const
{
    if (FItem && FItem->OnTray())
        return true;
    // Without FXEmbed the answer is false even where an X11 tray exists, as nothing has been
    // offered to it.
    return FXEmbed && QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetIcon(IconPainter painter)
{
    QImage image;
    QList<QImage> pictures;
    if (painter) {
        image = painter(QSize(FOptions.StandardSize, FOptions.StandardSize));
        // The standard picture is reused where its size is in the list: with 32 the painter runs
        // six times, with 40 it would run seven times. An empty painter leaves a null image and no
        // pictures, which makes Shown() false.
        for (int side : ItemSizes())
            pictures.append(side == FOptions.StandardSize ? image : painter(QSize(side, side)));
    }
    if (image == FImage && pictures == FPictures)
        return; // most refreshes draw the icon they drew before: spare the desktop
    // Moved only now, after its last call above, and before SetXEmbedPicture, which copies
    // FPainter into the new icon.
    FPainter = std::move(painter);
    FImage = image;
    FPictures = pictures;
    if (FItem)
        FItem->SetPictures(FPictures);
    SetXEmbedPicture();
    UpdateVisibility();
}

void TTrayIcon::SetNote(const QString& note)
{
    FNote = note;
    // Composes the whole text again from the stored hint, so an earlier note or error is replaced
    // and never piles up.
    SetHint(FHintText);
}

void TTrayIcon::SetError(const QString& error)
{
    FError = error;
    SetHint(FHintText);
}

void TTrayIcon::SetHint(const std::string& hint)
{
    FHintText = hint;
    QString shown = QString::fromStdString(TrayTooltipText(hint));
    // With the lines "A" and "B", error "E" and note "N", the result is "A", "ERROR: E", "N". If
    // there is no line feed, indexOf gives -1 and left(-1) keeps the whole text.
    if (!FError.isEmpty())
        shown = shown.left(shown.indexOf(u'\n')) + QStringLiteral("\nERROR: ") + FError;
    if (!FNote.isEmpty())
        shown += u'\n' + FNote;
    if (shown == FHint)
        return;
    // Kept even when no X11 icon exists yet: EnsureXEmbed hands it over when it makes one.
    FHint = shown;
    if (FItem)
        FItem->SetToolTip(FHint);
    if (FXEmbed)
        FXEmbed->setToolTip(FHint);
}

void TTrayIcon::SetNeedsAttention(bool needs)
{
    FNeedsAttention = needs;
    if (!FItem)
        return;
    QList<QImage> attention;
    if (needs)
        for (int side : ItemSizes()) // the error look ignores the button face
            attention.append(DrawTrayIcon(QSize(side, side), TrayLook{true}, TrayColours::ErrorRed));
    FItem->SetNeedsAttention(needs, attention);
}

void TTrayIcon::SetXEmbedPicture()
{
    if (!FXEmbed)
        return;
    // The engine holds a copy of the painter, so a new painter needs a new icon. QIcon takes
    // ownership of the engine.
    FXEmbed->setIcon(FPainter ? QIcon(new PaintedIconEngine(FPainter)) : QIcon());
}

void TTrayIcon::EnsureXEmbed()
{
    if (FXEmbed || !FOptions.XEmbed)
        return;
    if (FItem && FItem->OnBus()) {
        // Made now, the QSystemTrayIcon fixes Qt's choice for the process: it must see no host.
        FDeciding = true;
        // The probe may block, by default for up to a second, and may raise OnTrayChanged.
        // FDeciding makes the UpdateVisibility called from there return at once; otherwise it
        // could enter this method again and create the icon before the answer is in.
        FItem->Probe();
        FDeciding = false;
        if (FItem->OnTray())
            return;
    }
    FXEmbed = new QSystemTrayIcon(this);
    FXEmbed->setToolTip(FHint);
    SetXEmbedPicture();
    connect(FXEmbed, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Context:
        case QSystemTrayIcon::DoubleClick:
            emit Click();
            break;
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

void TTrayIcon::UpdateVisibility()
{
    if (FDeciding)
        return; // EnsureXEmbed decides with the state it has just asked for
    const bool shown = Shown();
    const bool onItemTray = FItem && FItem->OnTray();
    if (shown && !onItemTray)
        EnsureXEmbed();
    // The item is asked again instead of using onItemTray, because the probe in EnsureXEmbed may
    // just have put it on a tray. An X11 icon that gives way to a panel is hidden, not deleted,
    // and is shown again if the panel goes.
    if (FXEmbed)
        FXEmbed->setVisible(shown && !(FItem && FItem->OnTray()));
}
