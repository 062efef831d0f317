// SPDX-License-Identifier: GPL-3.0-or-later
#include "PaintBox.h"

#include <QPainter>

PaintBox::PaintBox(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintBox::Changed()
{
    if (FPainting)
        return; // drawn by this very paint
    FFresh = true;
    update();
}

void PaintBox::paintEvent(QPaintEvent*)
{
    FPainting = true;
    if (!FFresh && OnPaint)
        OnPaint();
    FFresh = false;
    FPainting = false;
    QPainter painter(this);
    const QImage* picture = Picture ? &Picture() : nullptr;
    const bool covered = picture && !picture->hasAlphaChannel() &&
                         picture->deviceIndependentSize().toSize().expandedTo(size()) ==
                             picture->deviceIndependentSize().toSize();
    if (!covered) // the face colour shows only where the picture leaves room
        painter.fillRect(rect(), palette().window());
    if (picture)
        painter.drawImage(0, 0, *picture);
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    FFresh = false; // a picture drawn for the old size is redrawn at the next paint
    QWidget::resizeEvent(event);
}
