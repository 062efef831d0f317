#include "GraphPainter.h"

#include <QPainter>
#include <QString>

#include <algorithm>

namespace {

constexpr int PixelsPerInch = 96;

QFont ArialAtPoints(int points)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    // Rounded like a window font height: 10 points give 13 pixels, 7 points give 9.
    font.setPixelSize((points * PixelsPerInch + 36) / 72);
    return font;
}

} // namespace

GraphPainter::GraphPainter()
    : FCurrentFont(ArialAtPoints(10))
    , FSmallFont(ArialAtPoints(7))
    , FCurrentMetrics(FCurrentFont)
    , FSmallMetrics(FSmallFont)
{}

std::int64_t GraphPainter::WholeAverage(const MonitorState& state, GraphBox box)
{
    if (state.FSampleCount <= 0)
        return 0;
    return static_cast<std::int64_t>(box == GraphBox::Send ? state.FAvgSent : state.FAvgRecv);
}

QImage GraphPainter::Paint(QSize size, const MonitorState& state, GraphBox box, bool showHelp) const
{
    QImage picture;
    Paint(picture, size, state, box, showHelp);
    return picture;
}

void GraphPainter::Paint(QImage& picture, QSize size, const MonitorState& state, GraphBox box,
                         bool showHelp) const
{
    if (size.isEmpty()) {
        picture = QImage();
        return;
    }
    if (picture.size() != size || picture.format() != QImage::Format_RGB32)
        picture = QImage(size, QImage::Format_RGB32);
    picture.fill(Black); // detaches a shared buffer first

    DrawBars(picture, state, box);

    const int w = size.width();
    const int h = size.height();
    const std::int64_t average = WholeAverage(state, box);
    int averageRow = -1;
    if (average < state.FMaximum) {
        // average is at least 0 and below FMaximum, so the row lies in 1..H.
        averageRow = static_cast<int>(h - average * h / state.FMaximum);
        if (averageRow < h) {
            auto* row = reinterpret_cast<QRgb*>(picture.bits() + averageRow * picture.bytesPerLine());
            for (int x = 0; x < w; ++x)
                row[x] = (x / DotRun) % 2 == 0 ? Grey : Black;
        }
    }
    DrawTexts(picture, state, box, showHelp, average, averageRow);
}

void GraphPainter::DrawBars(QImage& picture, const MonitorState& state, GraphBox box) const
{
    const SampleHistory& history = box == GraphBox::Send ? state.FSentHistory : state.FRecvHistory;
    const std::int64_t n = static_cast<std::int64_t>(history.size());
    const int w = picture.width();
    const int h = picture.height();
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    auto pixel = [bits, stride](int x, int y) -> QRgb& {
        return reinterpret_cast<QRgb*>(bits + y * stride)[x];
    };

    if (n > 1) {
        const std::int64_t maximum = std::max<std::int64_t>(state.FMaximum, 1);
        const std::int64_t lastColumn = std::min<std::int64_t>(n - 1, w); // entries 1..lastColumn are visible
        for (std::int64_t i = 1; i <= lastColumn; ++i) {
            const std::int64_t value = history[static_cast<std::size_t>(i)]; // unsigned 32-bit, so v * H fits
            const std::int64_t top = h - value * h / maximum;                // negative above the maximum
            const int shade = static_cast<int>(155 * i / n + 100);
            const QRgb colour = box == GraphBox::Send ? qRgb(shade, 0, 0) : qRgb(0, 0, shade);
            const int x = static_cast<int>(i - 1);
            for (int y = static_cast<int>(std::max<std::int64_t>(top, 0)); y < h; ++y)
                pixel(x, y) = colour;
        }
    }
    if (n < w) {
        const int x = static_cast<int>(n);
        for (int y = 0; y < h; ++y)
            pixel(x, y) = Grey;
    }
}

void GraphPainter::DrawTexts(QImage& picture, const MonitorState& state, GraphBox box, bool showHelp,
                             std::int64_t average, int averageRow) const
{
    const SampleHistory& history = box == GraphBox::Send ? state.FSentHistory : state.FRecvHistory;
    const bool averageTag = showHelp && averageRow >= 0;
    if (history.empty() && !averageTag)
        return;

    const int w = picture.width();
    const int h = picture.height();
    QPainter painter(&picture);
    auto write = [&painter](int left, int top, const QFontMetrics& metrics, const QString& text) {
        painter.drawText(left, top + metrics.ascent(), text);
    };

    if (averageTag) {
        painter.setFont(FSmallFont);
        painter.setPen(QColor(Grey));
        write(0, averageRow - FSmallMetrics.height(), FSmallMetrics, QStringLiteral("Average"));
    }
    if (history.empty())
        return;

    QString text = QString::fromStdString(FormatRate(history.back(), FSeparators));
    if (showHelp)
        text.prepend(QStringLiteral("Current: "));
    painter.setFont(FCurrentFont);
    painter.setPen(QColor(White));
    write((w - FCurrentMetrics.horizontalAdvance(text)) / 2, (h - FCurrentMetrics.height()) / 2,
          FCurrentMetrics, text);

    painter.setFont(FSmallFont);
    const int bottom = h - FSmallMetrics.height();
    text = QString::fromStdString(FormatRate(average, FSeparators));
    if (showHelp)
        text.prepend(QStringLiteral("Average: "));
    write((w - FSmallMetrics.horizontalAdvance(text)) / 2, bottom, FSmallMetrics, text);

    painter.setPen(QColor(Olive));
    text = QString::fromStdString(FormatRate(state.FMaximum, FSeparators));
    if (showHelp)
        text.prepend(QStringLiteral("Max: "));
    write(w - FSmallMetrics.horizontalAdvance(text), 0, FSmallMetrics, text);

    text = QString::fromStdString(FormatRate(0, FSeparators));
    write(w - FSmallMetrics.horizontalAdvance(text), bottom, FSmallMetrics, text);
}
