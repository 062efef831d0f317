// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStatusBar>

class QLabel;

/// The main window's status bar: three sunken text panels spanning it from edge to edge, 2 pixels
/// apart, as the platform's status bars draw their parts. The first two are 100 pixels wide, or as
/// wide as their text needs; the last one takes the rest, up to the window's right edge. There is
/// no size grip: the window's frame resizes it. While a message is shown (showMessage) the panels
/// give way to it; they come back when it is cleared.
class PanelStatusBar : public QStatusBar
{
public:
    explicit PanelStatusBar(QWidget* parent);

    /// Panel 0, 1 or 2 (objectName "sbSVPanel" and the number).
    QLabel* Panel(int index) const { return FPanels[index]; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* FRow;
    QLabel* FPanels[3];
};
