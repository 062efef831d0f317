// SPDX-License-Identifier: GPL-3.0-or-later
#include "GraphPainter.h"

#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

// Paints a traffic graph into a QImage from back to front: black fill, bars, dotted average line,
// captions. Bars and lines are written straight into pixel memory by FillLogical, which converts
// logical to device coordinates itself, while the captions go through a QPainter that scales by
// the picture's device pixel ratio, so that ratio has to be set before DrawTexts runs. Paint works
// out the average and its row once and passes both on, which keeps the line, its label and the
// average caption consistent.
GraphPainter::GraphPainter()
    : FCurrentFont(QStringLiteral("Arial"), 10)
    , FSmallFont(QStringLiteral("Arial"), 7)
{}

std::int64_t GraphPainter::WholeAverage(const MonitorState& state, GraphBox box)
{
    if (state.FSampleCount <= 0)
        return 0;
    return static_cast<std::int64_t>(box == GraphBox::Send ? state.FAvgSent : state.FAvgRecv);
}

QImage GraphPainter::Paint(QSize size, const MonitorState& state, GraphBox box, bool showHelp, qreal ratio)
{
    QImage picture;
    Paint(picture, size, state, box, showHelp, ratio);
    return picture;
}

namespace {

/// The first device pixel of logical coordinate v.
int Device(std::int64_t v, qreal ratio)
{
    // Edges are rounded, not widths, so neighbouring rectangles share an edge without gap or
    // overlap: at ratio 1.5, columns 0, 1 and 2 start at device pixels 0, 2 and 3.
    return ratio == 1.0 ? static_cast<int>(v) : static_cast<int>(std::lround(v * ratio));
}

/// Fills the device pixels of the logical rectangle [left, right) x [top, bottom).
void FillLogical(QImage& picture, qreal ratio, std::int64_t left, std::int64_t top, std::int64_t right,
                 std::int64_t bottom, QRgb colour)
{
    const int x0 = std::max(Device(left, ratio), 0);
    const int x1 = std::min(Device(right, ratio), picture.width());
    const int y0 = std::max(Device(top, ratio), 0);
    const int y1 = std::min(Device(bottom, ratio), picture.height());
    // Nothing is left after clipping, or a ratio below 1 has squeezed the rectangle away: at 0.5,
    // column 1 runs from pixel 1 to pixel 1.
    if (x1 <= x0 || y1 <= y0)
        return;
    // bits() once: scanLine() on a non-const image checks for sharing on every row.
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(row + x0, row + x1, colour);
    }
}

} // namespace

void GraphPainter::Paint(QImage& picture, QSize size, const MonitorState& state, GraphBox box, bool showHelp,
                         qreal ratio)
{
    if (size.isEmpty() || ratio <= 0) {
        picture = QImage();
        return;
    }
    const QSize pixels(Device(size.width(), ratio), Device(size.height(), ratio));
    if (picture.size() != pixels || picture.format() != QImage::Format_RGB32)
        picture = QImage(pixels, QImage::Format_RGB32);
    // Set on each call, because a kept buffer may still carry the ratio of an earlier drawing.
    picture.setDevicePixelRatio(ratio);
    picture.fill(Black); // detaches a shared buffer first

    DrawBars(picture, size, ratio, state, box);

    const int w = size.width();
    const int h = size.height();
    const std::int64_t average = WholeAverage(state, box);
    // Stays -1 when the average is not below the maximum, which tells DrawTexts to leave out the
    // "Average" label.
    int averageRow = -1;
    if (average < state.FMaximum) {
        // average is at least 0 and below FMaximum, so the row lies in 1..H.
        averageRow = static_cast<int>(h - average * h / state.FMaximum);
        // A tiny average lands on row h, just below the picture: with h = 50, average 1 and
        // maximum 100 the quotient is 0. No line is drawn then, but the row is still passed on, so
        // the label appears.
        if (averageRow < h) {
            // The gaps are painted black too, so the line stays dotted where it crosses bars.
            for (int x = 0; x < w; x += DotRun)
                FillLogical(picture, ratio, x, averageRow, std::min(x + DotRun, w), averageRow + 1,
                            (x / DotRun) % 2 == 0 ? Grey : Black);
        }
    }
    DrawTexts(picture, size, state, box, showHelp, average, averageRow);
}

void GraphPainter::DrawBars(QImage& picture, QSize size, qreal ratio, const MonitorState& state, GraphBox box)
{
    const SampleHistory& history = box == GraphBox::Send ? state.FSentHistory : state.FRecvHistory;
    const std::int64_t n = static_cast<std::int64_t>(history.size());
    const int w = size.width();
    const int h = size.height();

    if (n > 1) {
        // At least 1, to keep the division below defined while the maximum is still 0.
        const std::int64_t maximum = std::max<std::int64_t>(state.FMaximum, 1);
        const std::int64_t lastColumn = std::min<std::int64_t>(n - 1, w); // entries 1..lastColumn are visible
        for (std::int64_t i = 1; i <= lastColumn; ++i) {
            const std::int64_t value = history[static_cast<std::size_t>(i)]; // unsigned 32-bit, so v * H fits
            // With h = 50 and maximum 200, a value of 50 gives 50 - 12 = 38, a bar over rows 38 to
            // 49.
            const std::int64_t top = h - value * h / maximum;                // negative above the maximum
            // Brightens towards the newest entry: with n = 100, entry 1 gets shade 101 and entry
            // 99 gets 253.
            const int shade = static_cast<int>(155 * i / n + 100);
            const QRgb colour = box == GraphBox::Send ? qRgb(shade, 0, 0) : qRgb(0, 0, shade);
            FillLogical(picture, ratio, i - 1, std::max<std::int64_t>(top, 0), i, h, colour);
        }
    }
    // Column n - 1 stays black between the newest bar and the marker: with n = 10, bars fill
    // columns 0 to 8 and the marker stands in column 10.
    if (n < w)
        FillLogical(picture, ratio, n, 0, n + 1, h, Grey);
}

void GraphPainter::DrawTexts(QImage& picture, QSize size, const MonitorState& state, GraphBox box,
                             bool showHelp, std::int64_t average, int averageRow)
{
    const SampleHistory& history = box == GraphBox::Send ? state.FSentHistory : state.FRecvHistory;
    const bool averageTag = showHelp && averageRow >= 0;
    if (history.empty() && !averageTag)
        return;

    const int w = size.width();
    const int h = size.height();
    QPainter painter(&picture); // in logical pixels: the picture carries the device pixel ratio

    if (averageTag) {
        painter.setPen(QColor(Grey));
        FSmallFont.Draw(painter, 0, averageRow - FSmallFont.Height(), "Average");
    }
    if (history.empty())
        return;

    // Each call overwrites FText, so a caption must be measured and drawn before the next one is
    // written.
    auto caption = [this](const char* prefix, std::int64_t value) -> const std::string& {
        FText.assign(prefix);
        FText += FormatRate(value, FSeparators, FUnits);
        return FText;
    };

    painter.setPen(QColor(FCurrentStale ? Grey : White));
    caption(showHelp ? "Current: " : "", history.back());
    FCurrentFont.Draw(painter, (w - FCurrentFont.Width(FText)) / 2, (h - FCurrentFont.Height()) / 2, FText);

    painter.setPen(QColor(White));

    const int bottom = h - FSmallFont.Height();
    caption(showHelp ? "Average: " : "", average);
    FSmallFont.Draw(painter, (w - FSmallFont.Width(FText)) / 2, bottom, FText);

    painter.setPen(QColor(Olive));
    caption(showHelp ? "Max: " : "", state.FMaximum);
    FSmallFont.Draw(painter, w - FSmallFont.Width(FText), 0, FText);

    caption("", 0);
    FSmallFont.Draw(painter, w - FSmallFont.Width(FText), bottom, FText);
}
