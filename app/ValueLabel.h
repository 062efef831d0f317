// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPixmap>

#include <memory>

class QTextLayout;

/// A label whose text changes often (`status`, `sent`, ...): it repaints alone. It keeps a picture
/// of what the window shows behind it, taken from the event loop after it is shown and after a change
/// of palette, style or activation, and draws its text over that picture, so a new text does not
/// repaint the boxes, the tab and the window behind it. The picture spans the label's rows of its box
/// from the last sibling on its left to the box's right edge, so a new text that moves or resizes the
/// label along them needs no new picture; one is taken when the label leaves them or the box is
/// resized or moved. The pixels are those of a transparent label; until the picture is taken it is one.
///
/// A one-line plain text is laid out once per text: its size and its drawing come from that one
/// layout, where a label lays the text out three times to tell its size and once more to draw it.
/// The pixels and sizes are a label's; texts it cannot lay out alike (several lines, tabs, rich
/// text, right-to-left, a frame, margins, indent, word wrap, a disabled label, a style other than
/// Fusion) go the label's own way.
class ValueLabel : public QLabel
{
public:
    explicit ValueLabel(QWidget* parent = nullptr);
    ~ValueLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void DropBackground();
    void TakeBackground();
    QRect Strip() const;           // where the picture is taken, in the box's coordinates
    bool BackgroundCovers() const; // the picture still holds what lies behind the label
    bool OneLine() const;
    const QTextLayout& Laid() const;
    void DrawText();

    QPixmap FBackground;                          // what lies behind FStrip, at the screen's resolution
    QRect FStrip;                                 // in the box's coordinates, when the picture was taken
    QSize FBoxSize;                               // the box's size then
    QPoint FBoxPlace;                             // and its place in the window
    bool FCapturing = false;                      // the window is drawing what lies behind the label
    bool FTakePending = false;                    // a TakeBackground waits in the event queue
    mutable std::unique_ptr<QTextLayout> FLayout; // the text laid out, for FLaidText in FLaidFont
    mutable QString FLaidText;
    mutable QFont FLaidFont;
    mutable qreal FLaidHeight = 0; // of the line, unrounded
};
