// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPixmap>

/// A label whose text changes often (`status`, `sent`, ...): it repaints alone. It keeps a picture
/// of what the window shows behind it, taken from the event loop after it is shown, moved or resized
/// and after a change of palette, style or activation, and draws its text over that picture, so a
/// new text does not repaint the boxes, the tab and the window behind it. The pixels are those of a
/// transparent label; until the picture is taken it is one.
class ValueLabel : public QLabel
{
public:
    explicit ValueLabel(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void DropBackground();
    void TakeBackground();

    QPixmap FBackground;       // what lies behind the label, at its size and resolution
    bool FCapturing = false;   // the window is drawing what lies behind the label
    bool FTakePending = false; // a TakeBackground waits in the event queue
};
