// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowDrag.h"

#include "WindowFrame.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <utility>

// Turns mouse events of the watched widgets into window moves and view switches. They arrive in
// eventFilter: a press calls Begin, moves call Follow, and a release calls End. Until the pointer
// has gone far enough neither move flag is set; after that one of the two is, and it also tells
// the release that this was no click. Window, frame and click target are not owned and must
// outlive their use here.
WindowDrag::WindowDrag(QWidget& window, const WindowFrame& frame, QWidget* clickTarget,
                       std::function<void()> switchView)
    : FWindow(window)
    , FFrame(frame)
    , FClickTarget(clickTarget)
    , FSwitchView(std::move(switchView))
{}

void WindowDrag::Watch(QWidget* widget)
{
    widget->installEventFilter(this);
}

void WindowDrag::Begin(Qt::MouseButton button, QPoint globalPosition)
{
    FArmed = button == Qt::LeftButton;
    FSystemMove = false;
    FManualMove = false;
    FStart = globalPosition;
    FOrigin = FFrame.OuterRect().topLeft();
}

void WindowDrag::Follow(QPoint globalPosition)
{
    if (!FArmed || FSystemMove)
        return;
    const QPoint delta = globalPosition - FStart;
    if (!FManualMove) {
        // The distance is the sum of both axes: if the limit is 10, a move by (6, 3) waits and one
        // by (6, 4) starts the drag.
        if (delta.manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
            return;
        // The window manager moves the window from here on, as if by its title bar.
        FSystemMove = FWindow.windowHandle() && FWindow.windowHandle()->startSystemMove();
        FManualMove = !FSystemMove; // no window manager: the window follows the pointer itself
        if (FSystemMove)
            return;
    }
    // Reckoned from the press, not from the last move, so no error adds up: origin (100, 50) and a
    // pointer moved by (20, 5) give (120, 55).
    FWindow.move(FOrigin + delta);
}

void WindowDrag::End()
{
    FArmed = false;
    FSystemMove = false;
    FManualMove = false;
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event)
{
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse)
        return false;
    const QPoint global = mouse->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        FPressTarget = watched;
        Begin(mouse->button(), global);
        return true;
    case QEvent::MouseButtonDblClick:
        FPressTarget = nullptr; // the release that follows is no click
        if (watched == FClickTarget) {
            Begin(mouse->button(), global);
        } else {
            End();
            FSwitchView();
        }
        return true;
    case QEvent::MouseMove:
        if (mouse->buttons() & Qt::LeftButton)
            Follow(global);
        return true;
    case QEvent::MouseButtonRelease: {
        // Read before End clears the flags.
        const bool moved = FSystemMove || FManualMove;
        const bool click = watched == FClickTarget && FPressTarget == FClickTarget &&
                           mouse->button() == Qt::LeftButton && !moved &&
                           FClickTarget->rect().contains(mouse->position().toPoint());
        // The drag state is reset before the callback runs, so switching the view starts with no
        // drag armed.
        End();
        FPressTarget = nullptr;
        if (click)
            FSwitchView();
        return true;
    }
    default:
        return false;
    }
}
