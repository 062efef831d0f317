#pragma once

#include <functional>

/// What the main window takes from the desktop: the standard icon size, the title bar and whether
/// there is a notification area. Tests set the values they need.
struct FormEnvironment
{
    int IconWidth = 32;      // pixels; the tray icon is this size square
    int TitleBarHeight = -1; // pixels; below 0: measured from the window manager's frame
    /// Asked whenever it matters, as a panel with a tray may start after the program (autostart).
    std::function<bool()> TrayAvailable = [] { return true; };

    /// The values of the running desktop: the style's large icon size and the system tray's presence.
    static FormEnvironment FromDesktop();
};
