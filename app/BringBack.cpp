// SPDX-License-Identifier: GPL-3.0-or-later
#include "BringBack.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

/// How many owners lie between top and window: 1 for a dialog of window, 2 for a box of that dialog;
/// 0 when top does not belong to window.
int OwnerDepth(const QWidget* top, const QWidget* window)
{
    int depth = 0;
    for (const QWidget* w = top; w && w->parentWidget(); ++depth) {
        w = w->parentWidget()->window();
        if (w == window)
            return depth + 1;
    }
    return 0;
}

void ShowInFront(QWidget* window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
}

} // namespace

void MapAgain(QWidget* dialog)
{
    // Through its QWindow: hiding the QDialog itself would end the event loop of its exec(), while Qt
    // (6.4) hides and shows the widget of a QWindow without it.
    if (QWindow* handle = dialog->windowHandle(); handle && handle->isVisible()) {
        handle->hide();
        handle->show();
    }
}

void BringBack(QWidget* window)
{
    // A Wayland compositor may keep a window the program has shown out of sight (sway's scratchpad),
    // and a shown window cannot ask to be shown again; one mapped anew is shown where the user is.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    bool mappedAgain = false;
    if (wayland && window->isVisible() && !window->isActiveWindow()) {
        window->hide();
        mappedAgain = true;
    }
    ShowInFront(window);
    std::vector<std::pair<int, QWidget*>> owned;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != window)
            if (const int depth = OwnerDepth(top, window))
                owned.emplace_back(depth, top);
    std::stable_sort(owned.begin(), owned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, top] : owned) {
        // A dialog out of sight too, or one that a window mapped anew now covers (stacking cannot be
        // asked for there): mapped anew above its owner, as are the boxes above it.
        if (wayland && (mappedAgain || !top->isActiveWindow())) {
            MapAgain(top);
            mappedAgain = true;
        }
        ShowInFront(top);
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (modal == window || OwnerDepth(modal, window))) {
        modal->raise();
        modal->activateWindow();
    } else {
        window->activateWindow();
    }
}

void KeepAboveOwner(QWidget* dialog)
{
    const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const bool onTop = owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}
