// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

/// The frame that the window manager puts around the main window, adopted so that the window's
/// sizes can be outer sizes (title bar and frame included). The frame becomes known only after the
/// window manager has framed the mapped window, which not every window manager reports as an
/// event: it is read again at each move, resize and activation, and a few times a second for three
/// seconds after each show. An outer size set before the frame is known is applied once it is.
class WindowFrame
{
public:
    /// Smallest outer size of the window.
    static constexpr int MinimumWidth = 200;
    static constexpr int MinimumHeight = 140;

    /// Window flags for the style: a sizeable frame with title bar, system menu, minimise and close
    /// buttons but no maximise button; or, without the title bar, no frame at all.
    static Qt::WindowFlags Style(bool onTop, bool frameless);

    /// `framed` runs whenever a new frame was adopted (the layout follows the outer size).
    /// titleBarHeight, when not negative, replaces the height read from the frame.
    WindowFrame(QWidget& window, int titleBarHeight, std::function<void()> framed);

    /// The window's size with title bar and frame; without them when it has no frame.
    QSize OuterSize() const;
    /// The outer rectangle in screen coordinates.
    QRect OuterRect() const;
    /// Sets the outer size. Before the window manager has framed the window once, the client area
    /// gets this size and the frame is taken off it as soon as its size is known.
    void SetOuterSize(QSize size);
    /// Puts the window's outer rectangle at rect, under the current window flags.
    void PlaceOuter(const QRect& rect);
    /// Puts the window's outer top-left corner at topLeft.
    void MoveOuter(QPoint topLeft);
    /// Height of the title bar that the compact view removes: the frame's top less its side border.
    int TitleBarHeight() const;
    /// Counts geometry changes, so that a late re-apply of an old one can be skipped.
    int Placement() const { return FPlacement; }

    /// Switches the stay-on-top style. Like a rebuilt window, it gets its standard frame back, title
    /// bar included, with the outer rectangle unchanged.
    void SetStayOnTop(bool onTop);
    /// Removes (true) or restores (false) the title bar, making the window shorter or taller by its
    /// height; nothing happens when it is already in the requested state.
    void HideTitleBar(bool hide);

    /// The window was shown: the first time it is centred on its screen (again once framed), and
    /// the frame is looked for a while.
    void Shown();
    /// Reads the frame the window manager gave the window and applies what waited for it; runs at
    /// each move, resize and activation of the window.
    void Update();
    void CentreOnScreen();

private:
    QMargins Margins() const;

    QWidget& FWindow;
    int FTitleBarHeight;
    std::function<void()> FFramed;
    QMargins FFrame;                        // frame of the framed window, once the window manager has set one
    std::optional<QSize> FPendingOuterSize; // waits for the first frame
    bool FUpdating = false;
    QTimer FPoll; // looks for the frame for a while after each show
    int FChecks = 0;
    bool FShownOnce = false;
    bool FCentreWhenFramed = false;
    int FPlacement = 0;
};
