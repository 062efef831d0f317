// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFrame.h"

#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

Qt::WindowFlags WindowFrame::Style(bool onTop, bool frameless)
{
    Qt::WindowFlags flags = Qt::Window;
    if (frameless)
        flags |= Qt::FramelessWindowHint; // button hints would bring the frame back
    else
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    return flags;
}

WindowFrame::WindowFrame(QWidget& window, int titleBarHeight, std::function<void()> framed)
    : FWindow(window)
    , FTitleBarHeight(titleBarHeight)
    , FFramed(std::move(framed))
{
    FPoll.setInterval(100);
    QObject::connect(&FPoll, &QTimer::timeout, &FWindow, [this] {
        Update();
        if (++FChecks >= 30)
            FPoll.stop();
    });
}

QMargins WindowFrame::Margins() const
{
    if (FWindow.windowFlags().testFlag(Qt::FramelessWindowHint))
        return {};
    return FFrame;
}

QSize WindowFrame::OuterSize() const
{
    return FWindow.size().grownBy(Margins());
}

QRect WindowFrame::OuterRect() const
{
    const QMargins m = Margins();
    return QRect(FWindow.geometry().topLeft() - QPoint(m.left(), m.top()), OuterSize());
}

void WindowFrame::MoveOuter(QPoint topLeft)
{
    // The platform window takes the frame's position as given; the widget's move would compare it
    // with a frame position that is out of date right after the window manager framed the window.
    if (QWindow* window = FWindow.windowHandle(); window && !Margins().isNull())
        window->setFramePosition(topLeft);
    else
        FWindow.move(topLeft);
}

void WindowFrame::SetOuterSize(QSize size)
{
    ++FPlacement;
    if (!FWindow.windowFlags().testFlag(Qt::FramelessWindowHint) && FFrame.isNull())
        FPendingOuterSize = size;
    FWindow.resize(size.shrunkBy(Margins()));
}

int WindowFrame::TitleBarHeight() const
{
    if (FTitleBarHeight >= 0)
        return FTitleBarHeight;
    return std::max(0, FFrame.top() - FFrame.left());
}

void WindowFrame::PlaceOuter(const QRect& rect)
{
    ++FPlacement;
    const QMargins m = Margins();
    FWindow.setMinimumSize(QSize(MinimumWidth, MinimumHeight).shrunkBy(m).expandedTo(QSize(0, 0)));
    if (m.isNull()) {
        FWindow.setGeometry(rect);
    } else {
        FWindow.resize(rect.size().shrunkBy(m));
        FWindow.move(rect.topLeft()); // a window's position is that of its frame
    }
}

void WindowFrame::SetStayOnTop(bool onTop)
{
    if (FWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return; // the style is not touched, so the window is not rebuilt
    const QRect outer = OuterRect();
    FWindow.setWindowFlags(Style(onTop, false));
    PlaceOuter(outer);
}

void WindowFrame::HideTitleBar(bool hide)
{
    const bool present = !FWindow.windowFlags().testFlag(Qt::FramelessWindowHint);
    if (present != hide)
        return;
    const int titleBar = TitleBarHeight();
    QRect outer = OuterRect();
    FWindow.setWindowFlags(Style(FWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint), hide));
    outer.setHeight(outer.height() + (hide ? -titleBar : titleBar));
    PlaceOuter(outer);
}

void WindowFrame::Shown()
{
    if (!FShownOnce) {
        FShownOnce = true;
        CentreOnScreen();
        FCentreWhenFramed = FFrame.isNull();
    }
    // The window manager frames a mapped window a moment later; not every window manager makes that
    // reach us as an event, so the frame is also looked for a few times a second for a while.
    FChecks = 0;
    if (!FPoll.isActive())
        FPoll.start();
}

void WindowFrame::Update()
{
    if (FUpdating || !FWindow.isVisible() || FWindow.windowFlags().testFlag(Qt::FramelessWindowHint))
        return;
    const QScopedValueRollback guard(FUpdating, true); // its resize reports back here
    // Asked of the platform window: the widget's own frame geometry is only brought up to date when
    // the window moves or resizes, and a window manager that frames a window in place does neither.
    const QMargins m = FWindow.windowHandle() ? FWindow.windowHandle()->frameMargins() : QMargins();
    if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return; // not framed yet
    if (m == FFrame && !FPendingOuterSize && !FCentreWhenFramed)
        return;
    FFrame = m;
    FWindow.setMinimumSize(QSize(MinimumWidth, MinimumHeight).shrunkBy(m).expandedTo(QSize(0, 0)));
    if (FPendingOuterSize) {
        const QSize outer = *FPendingOuterSize;
        FPendingOuterSize.reset();
        FWindow.resize(outer.shrunkBy(m));
    }
    if (FCentreWhenFramed) {
        FCentreWhenFramed = false;
        CentreOnScreen();
    }
    FFramed();
}

void WindowFrame::CentreOnScreen()
{
    const QScreen* screen = FWindow.screen() ? FWindow.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = OuterSize();
    MoveOuter(QPoint(area.x() + (area.width() - outer.width()) / 2,
                     area.y() + (area.height() - outer.height()) / 2));
}
