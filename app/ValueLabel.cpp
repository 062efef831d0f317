// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValueLabel.h"

#include <QEvent>
#include <QPainter>

ValueLabel::ValueLabel(QWidget* parent)
    : QLabel(parent)
{}

bool ValueLabel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange: // styles may draw an inactive window in other colours
    case QEvent::Show:
        DropBackground();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void ValueLabel::DropBackground()
{
    // Until the picture is taken again, the window paints what lies behind the label, as for any
    // transparent widget.
    FBackground = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (FTakePending)
        return;
    FTakePending = true;
    // Not from a paint: the window is drawn into the picture, which a paint in progress forbids.
    QMetaObject::invokeMethod(this, &ValueLabel::TakeBackground, Qt::QueuedConnection);
}

void ValueLabel::TakeBackground()
{
    FTakePending = false;
    if (!isVisible() || size().isEmpty())
        return; // taken when it is shown
    const qreal ratio = devicePixelRatioF();
    QPixmap background(size() * ratio);
    background.setDevicePixelRatio(ratio);
    FCapturing = true;
    QWidget* top = window();
    top->render(&background, QPoint(), QRegion(QRect(mapTo(top, QPoint(0, 0)), size())));
    FCapturing = false;
    FBackground = background;
    setAttribute(Qt::WA_OpaquePaintEvent); // the picture covers every pixel
}

void ValueLabel::paintEvent(QPaintEvent* event)
{
    if (FCapturing)
        return; // the window draws what lies behind the label: leave it
    if (!FBackground.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(0, 0, FBackground);
    }
    QLabel::paintEvent(event);
}
