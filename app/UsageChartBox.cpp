// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageChartBox.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

// Keeps the bars and the last image rendered from them, and renders again only when a paint or a
// caller of Picture finds that image out of date. SetBars and a resize merely mark it stale, so
// several changes between two paints cost one rendering. Tooltips are worked out from the bars,
// not from the image. The painter is held by reference and must outlive its use here.
UsageChartBox::UsageChartBox(UsageChartPainter& painter, QWidget* parent)
    : QWidget(parent)
    , FPainter(painter)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the picture covers the box
    setMinimumSize(60, 60);
}

void UsageChartBox::SetBars(std::vector<UsageBar> bars)
{
    if (bars == FBars)
        return;
    FBars = std::move(bars);
    FStale = true;
    update();
}

const QImage& UsageChartBox::Picture()
{
    // Compared in device-independent pixels: an image of 400x200 pixels with a ratio of 2 counts
    // as 200x100.
    if (FStale || FPicture.deviceIndependentSize().toSize() != size()) {
        FPicture = FPainter.Paint(size(), FBars, devicePixelRatioF());
        FStale = false;
    }
    return FPicture;
}

QString UsageChartBox::ToolTipAt(QPoint position) const
{
    const QRect plot(0, 0, width(), height());
    if (!plot.contains(position))
        return {};
    const int bar = UsageChartPainter::BarAt(size(), FBars.size(), position.x());
    if (bar < 0)
        return {};
    return QString::fromStdString(FPainter.ToolTip(FBars[std::size_t(bar)]));
}

bool UsageChartBox::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = ToolTipAt(help->pos());
        // An empty text also takes away a tooltip left over from a bar the pointer has moved off.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void UsageChartBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Picture());
}

void UsageChartBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FStale = true;
}
