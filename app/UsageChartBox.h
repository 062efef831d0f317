// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <UsageChartPainter.h>

#include <QImage>
#include <QWidget>

#include <vector>

/// A drawing box holding one usage chart (`pbDays`, `pbMonths`). The chart is drawn when the box is
/// painted after its bars or its size changed; hovering a bar shows its exact figures as a tooltip.
class UsageChartBox : public QWidget
{
    Q_OBJECT

public:
    UsageChartBox(UsageChartPainter& painter, QWidget* parent = nullptr);

    void SetBars(std::vector<UsageBar> bars);
    const std::vector<UsageBar>& Bars() const { return FBars; }
    /// The chart as shown now, drawn first when it is out of date.
    const QImage& Picture();
    /// The tooltip at a point of the box, empty away from the bars.
    QString ToolTipAt(QPoint position) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    UsageChartPainter& FPainter;
    std::vector<UsageBar> FBars;
    QImage FPicture;
    bool FStale = true;
};
