// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

/// A drawing box (`pbSend`, `pbIcon`, `pbReceive`): shows a picture drawn elsewhere at (0, 0) over the
/// window's face colour. When the window system asks for a repaint, the paint handler runs first and
/// redraws the picture, unless the owner has just redrawn it (Changed) for the box's current size.
class PaintBox : public QWidget
{
    Q_OBJECT

public:
    explicit PaintBox(QWidget* parent = nullptr);

    /// The paint handler: brings the picture up to date.
    std::function<void()> OnPaint;
    /// The picture to show; the box keeps no copy of it.
    std::function<const QImage&()> Picture;

    /// The owner has redrawn the picture: it is shown at once, without running the paint handler.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FFresh = false;    // the picture was redrawn since the last paint
    bool FPainting = false; // inside paintEvent
};
