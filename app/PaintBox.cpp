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
    painter.fillRect(rect(), palette().window());
    if (Picture)
        painter.drawImage(0, 0, Picture());
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    FFresh = false; // a picture drawn for the old size is redrawn at the next paint
    QWidget::resizeEvent(event);
}
