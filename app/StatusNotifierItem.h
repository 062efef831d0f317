// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <SdBusLoop.h>

struct sd_bus_message;

/// One picture of a StatusNotifierItem: width, height and the pixels as ARGB32 in network byte
/// order (A, R, G, B bytes per pixel, not premultiplied), rows top to bottom.
struct SniPixmap
{
    int Width = 0;
    int Height = 0;
    QByteArray Bytes;

    /// The pixels of image (converted to ARGB32 first when needed).
    static SniPixmap FromImage(const QImage& image);
};
using SniPixmapList = QList<SniPixmap>;

/// The tooltip of a StatusNotifierItem: icon name, icon pictures, title and text.
struct SniToolTip
{
    QString IconName;
    SniPixmapList Pixmaps;
    QString Title;
    QString Text;
};

/// The tray icon as a StatusNotifierItem on the D-Bus session bus, the tray of KDE Plasma, Xfce's
/// status tray, GNOME's AppIndicator extension, waybar and the other Wayland panels.
///
/// The item lives on a connection of its own under a name "org.kde.StatusNotifierItem-PID-N", object
/// /StatusNotifierItem. The connection is served on the thread that made the item, from its event
/// loop: a panel reads every property after each NewIcon and NewToolTip, and each read is answered
/// at once without a hop to another thread. While active it registers with the bus's
/// org.kde.StatusNotifierWatcher, and again whenever a watcher (re)appears on the bus: a panel that starts
/// after the program, or that restarts, shows the item within a moment. OnTray() tells whether a panel shows
/// it now.
///
/// Clicks come back as the item's methods: Activate (left click) raises Activated, ContextMenu
/// (right click) raises ContextMenuRequested; SecondaryActivate (middle click) and Scroll do
/// nothing.
///
/// Its Status is "Active", or "NeedsAttention" while something waits for the user (a host may make
/// the item stand out, and shows AttentionIconPixmap in place of the icon where it has one).
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* WatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* WatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* ItemPath = "/StatusNotifierItem";

    /// Connects to the session bus. Without one the item stays off the bus and never on a tray.
    /// id: the program's name ("sorvane"); title: what a panel may show for the item ("Sorvane").
    StatusNotifierItem(const QString& id, const QString& title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    /// True when the item is on the session bus (a bus was found and the object exported).
    bool OnBus() const { return FLoop.Bus() != nullptr; }
    /// The bus name the item is registered under.
    QString ServiceName() const { return FServiceName; }

    /// Registers with the watcher (now, and whenever one appears) while active; unregisters by
    /// leaving the bus name when made inactive. With probe, the first registration and the question
    /// for a host are answered before it returns (Probe).
    void SetActive(bool active, bool probe = false);
    bool Active() const { return FActive; }

    /// The watcher accepted the item and a host (a panel) is registered with it.
    bool OnTray() const { return FRegistered && FHostRegistered; }
    bool Registered() const { return FRegistered; }
    /// A watcher is on the bus while the item is active: only then do NewIcon and NewToolTip go out
    /// on the bus (the Qt signals are raised either way). Without one nobody listens, and a host that
    /// comes later reads every property when the item registers.
    bool Announcing() const { return FActive && (FWatcherPresent || FRegistered); }
    bool HostRegistered() const { return FHostRegistered; }

    /// Asks the bus, blocking for at most timeoutMs, whether a watcher with a host is there, and
    /// registers at once when the item is active but not registered. For the decisions that cannot
    /// wait (at start-up: show the window?); later changes arrive by themselves.
    void Probe(int timeoutMs = 1000);

    /// The pictures of IconPixmap, each drawn at its own size. NewIcon tells the host.
    void SetPictures(const QList<QImage>& pictures);
    const SniPixmapList& Pixmaps() const { return FPixmaps; }
    /// The tooltip text (lines separated by line feeds); the first line is the tooltip's title, the
    /// rest its text. NewToolTip tells the host.
    void SetToolTip(const QString& text);
    const QString& ToolTipText() const { return FToolTipText; }
    /// Status "NeedsAttention" while needs, with attention as the pictures of AttentionIconPixmap, each
    /// drawn at its own size; back to "Active" (and no attention pictures) without. On a change
    /// NewAttentionIcon and then NewStatus tell the host.
    void SetNeedsAttention(bool needs, const QList<QImage>& attention = {});
    bool NeedsAttention() const { return FNeedsAttention; }
    const SniPixmapList& AttentionPixmaps() const { return FAttentionPixmaps; }

    // The item's D-Bus properties.
    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return FId; }
    QString Title() const { return FTitle; }
    QString Status() const { return QString::fromLatin1(StatusText()); }
    SniToolTip ToolTip() const;

signals:
    /// OnTray() changed.
    void OnTrayChanged(bool onTray);
    /// Activate: the host's primary action, the left click.
    void Activated();
    /// ContextMenu: the right click (the item has no menu of its own).
    void ContextMenuRequested();

    // Raised whenever the pictures, the tooltip or the status change; the D-Bus signals of the same
    // names go out only while Announcing().
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    friend struct StatusNotifierItemBus;
    using Answer = void (StatusNotifierItem::*)(sd_bus_message* reply, quint64 generation);

    void HostRegisteredSignal();
    void HostUnregisteredSignal();
    void WatcherOwnerChanged(bool present);
    void Register();
    void Registered(sd_bus_message* reply, quint64 generation);
    void QueryHost();
    void HostAnswered(sd_bus_message* reply, quint64 generation);
    void SetState(bool registered, bool hostRegistered);
    void OwnName(bool own);
    /// Sends the item's signal member, with the text argument when one is given.
    void EmitOnBus(const char* member, const char* argument = nullptr);
    const char* StatusText() const { return FNeedsAttention ? "NeedsAttention" : "Active"; }
    /// Sends call and hands its answer (or the error in its place) to answer later.
    void CallLater(sd_bus_message* call, Answer answer);
    /// The connection failed: off the bus, off any tray.
    void BusLost(int error);

    QString FId;
    QString FTitle;
    QByteArray FIdText;    // FId as UTF-8, for the bus
    QByteArray FTitleText; // FTitle as UTF-8
    SdBusLoop FLoop;       // the item's own connection, served from this thread's event loop
    QString FServiceName;
    bool FNameWanted = false;
    bool FActive = false;
    bool FRegistered = false;
    bool FHostRegistered = false;
    bool FWatcherPresent = false; // a watcher answered or appeared, and has not gone since
    quint64 FGeneration = 0;      // counts watcher appearances, so a late answer to an old one is ignored
    SniPixmapList FPixmaps;
    QString FToolTipText;
    QByteArray FToolTipTitle; // the tooltip's first line as UTF-8
    QByteArray FToolTipBody;  // the rest
    bool FNeedsAttention = false;
    SniPixmapList FAttentionPixmaps;
};
