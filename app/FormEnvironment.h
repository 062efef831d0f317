// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

/// What the main window takes from the desktop: the standard icon size, the title bar and whether
/// there is a notification area. Tests set the values they need.
struct FormEnvironment
{
    int IconWidth = 32;      // pixels; the tray icon is this size square
    int TitleBarHeight = -1; // pixels; below 0: measured from the window manager's frame
    /// Asked whenever it matters, as a panel with a tray may start after the program (autostart).
    /// Empty: the main window fills in its tray icon's answer (a StatusNotifierItem host took the
    /// icon, or there is an X11 tray).
    std::function<bool()> TrayAvailable = [] { return true; };
    /// Which trays the icon may use: a StatusNotifierItem host on the D-Bus session bus, the X11
    /// system tray (XEmbed, X11 sessions only).
    bool StatusNotifierTray = false;
    bool XEmbedTray = true;
    /// The window's controls, fonts and icon are made when it is first shown, not with the window:
    /// the monitor hidden in the tray needs none of them.
    bool WindowAtFirstShow = false;
    /// The profile this monitor runs under (sorvane --profile NAME), empty for the default settings.
    /// A profile's tray icon has an id of its own, and its window caption names the watched host.
    QString Profile;
    /// The D-Bus address where desktop notices go ("unix:path=..."); empty: the session bus.
    QByteArray NotificationBus;
    /// Monotonic milliseconds, for telling when counter lines stopped coming; empty: the system's
    /// steady clock. Tests drive it.
    std::function<std::int64_t()> MonotonicMs;
    /// The usage record's database; empty: the profile's own (SqliteUsageStore::DefaultPath).
    QString UsageDatabase;

    /// The values of the running desktop: the style's large icon size, both kinds of tray (the X11
    /// one on X11 only), and the tray's presence as the tray icon sees it.
    static FormEnvironment FromDesktop();
};
