// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <string>

class QSystemTrayIcon;
class StatusNotifierItem;

/// The notification-area icon `tiSV`: shown while it is active and has a picture. Its hint shows the
/// text before the first "|", cut to 63 characters, each carriage return starting a new line. Left
/// and right clicks, double clicks included, raise Click; the middle button does nothing. There is
/// no context menu.
///
/// Two kinds of tray show it. A StatusNotifierItem panel on the D-Bus session bus (KDE Plasma, Xfce,
/// GNOME's AppIndicator extension, waybar; every Wayland session) gets the item whenever its watcher
/// is on the bus, at start or later, again after a restart. Only where no such panel shows the item,
/// in an X11 session, the X11 system tray (XEmbed) gets the icon, through QSystemTrayIcon. That one
/// is created only while no StatusNotifierItem host is on the bus: Qt chooses between its D-Bus tray
/// and the X11 tray once per process, when the first QSystemTrayIcon is made, and must choose the
/// X11 tray, as the D-Bus side is ours.
///
/// The picture is drawn by a painter at every size asked for: at 16, 22, 24, 32, 48 and 64 pixels for
/// the StatusNotifierItem, at the X11 tray icon's own size and device pixel ratio, and at the
/// standard icon size for Icon().
class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    /// Draws the icon at the given size in pixels.
    using IconPainter = std::function<QImage(QSize size)>;

    /// The sizes the StatusNotifierItem publishes, pixels square.
    static const QList<int>& ItemSizes();

    struct Options
    {
        bool StatusNotifier = true; // use a StatusNotifierItem host on the session bus
        bool XEmbed = true;         // use the X11 system tray (X11 sessions only) where none shows the item
        int StandardSize = 32;      // pixels, the size of Icon()
        QString Id = QStringLiteral("sorvane");
        QString Title = QStringLiteral("Sorvane");
    };
    explicit TTrayIcon(QObject* parent = nullptr);
    TTrayIcon(const Options& options, QObject* parent = nullptr);
    ~TTrayIcon() override;

    /// The item's id on the session bus, and the title it shows.
    const QString& Id() const { return FOptions.Id; }
    const QString& Title() const { return FOptions.Title; }

    void SetActive(bool active);
    bool Active() const { return FActive; }
    /// True while the icon is offered to the desktop (active with a picture), whether or not a tray
    /// shows it.
    bool Shown() const;
    /// True while a tray shows the icon or is there to show it: a StatusNotifierItem host that took
    /// the item, or an X11 system tray.
    bool OnTray() const;

    /// Sets the painter of the icon; an empty one removes the picture. The desktop is told only when
    /// the pictures change.
    void SetIcon(IconPainter painter);
    /// The picture at the standard size.
    const QImage& Icon() const { return FImage; }
    /// The pictures at ItemSizes(), in that order.
    const QList<QImage>& Pictures() const { return FPictures; }

    /// The desktop is told only when the shown text changes.
    void SetHint(const std::string& hint);
    /// A line shown under the hint, not cut (the month's use against the allowance); empty for none.
    void SetNote(const QString& note);
    /// The error the window shows, with its explanation on the lines that follow; empty when there
    /// is none. While there is one, the tooltip's lines after the first (the rates, which mean
    /// nothing then) give way to "ERROR: " and the error.
    void SetError(const QString& error);
    /// The text the desktop shows as the hint, the note included.
    QString Hint() const { return FHint; }

    /// Something waits for the user's answer (a certificate question): the StatusNotifierItem's status
    /// is "NeedsAttention" meanwhile, its attention icon the error look at ItemSizes(); "Active"
    /// otherwise. The X11 tray has no such status; its icon shows what SetIcon gave it.
    void SetNeedsAttention(bool needs);
    bool NeedsAttention() const { return FNeedsAttention; }

    /// The StatusNotifierItem, null when the options leave it out.
    StatusNotifierItem* Item() const { return FItem; }
    /// The X11 tray icon, null until one is needed.
    QSystemTrayIcon* XEmbedIcon() const { return FXEmbed; }

signals:
    void Click();
    /// OnTray() may have changed.
    void TrayChanged();

private:
    void UpdateVisibility();
    void EnsureXEmbed();
    void SetXEmbedPicture();

    Options FOptions;
    StatusNotifierItem* FItem = nullptr;
    QSystemTrayIcon* FXEmbed = nullptr;
    IconPainter FPainter;
    QImage FImage;
    QList<QImage> FPictures;
    QString FHint;
    std::string FHintText; // as last set, before the note is added
    QString FNote;
    QString FError;
    bool FActive = false;
    bool FNeedsAttention = false;
    bool FProbed = false;
    bool FDeciding = false;
};
