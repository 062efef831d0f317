// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;
class WindowFrame;

/// Moves the main window by its contents, and switches its view by a double-click on them. On each
/// widget it watches: a left-button press arms a drag; moving the pointer beyond the drag distance
/// then hands the window to the window manager's move, as if by its title bar, or, where there is
/// none, moves the window with the pointer. A double-click runs switchView, except on clickTarget,
/// where a single click that moved nothing does.
class WindowDrag : public QObject
{
public:
    WindowDrag(QWidget& window, const WindowFrame& frame, QWidget* clickTarget,
               std::function<void()> switchView);

    /// Handles the mouse on widget from now on.
    void Watch(QWidget* widget);

    /// A button went down on the contents: only the left button arms a drag.
    void Begin(Qt::MouseButton button, QPoint globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow(QPoint globalPosition);
    void End();

    QWidget& FWindow;
    const WindowFrame& FFrame;
    QWidget* FClickTarget;
    std::function<void()> FSwitchView;
    bool FArmed = false;      // the left button is down on the contents
    bool FSystemMove = false; // the window manager moves the window
    bool FManualMove = false; // the window follows the pointer
    QPoint FStart;            // pointer, global
    QPoint FOrigin;           // outer top-left at the press
    QObject* FPressTarget = nullptr;
};
