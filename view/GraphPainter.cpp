#include "GraphPainter.h"

#include <QPainter>
#include <QString>

#include <algorithm>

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

QImage GraphPainter::Paint(QSize size, const MonitorState& state, GraphBox box, bool showHelp)
{
    QImage picture;
    Paint(picture, size, state, box, showHelp);
    return picture;
}

void GraphPainter::Paint(QImage& picture, QSize size, const MonitorState& state, GraphBox box, bool showHelp)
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

void GraphPainter::DrawBars(QImage& picture, const MonitorState& state, GraphBox box)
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
                             std::int64_t average, int averageRow)
{
    const SampleHistory& history = box == GraphBox::Send ? state.FSentHistory : state.FRecvHistory;
    const bool averageTag = showHelp && averageRow >= 0;
    if (history.empty() && !averageTag)
        return;

    const int w = picture.width();
    const int h = picture.height();
    QPainter painter(&picture);

    if (averageTag) {
        painter.setPen(QColor(Grey));
        FSmallFont.Draw(painter, 0, averageRow - FSmallFont.Height(), "Average");
    }
    if (history.empty())
        return;

    auto caption = [this](const char* prefix, std::int64_t value) -> const std::string& {
        FText.assign(prefix);
        FText += FormatRate(value, FSeparators);
        return FText;
    };

    painter.setPen(QColor(White));
    caption(showHelp ? "Current: " : "", history.back());
    FCurrentFont.Draw(painter, (w - FCurrentFont.Width(FText)) / 2, (h - FCurrentFont.Height()) / 2, FText);

    const int bottom = h - FSmallFont.Height();
    caption(showHelp ? "Average: " : "", average);
    FSmallFont.Draw(painter, (w - FSmallFont.Width(FText)) / 2, bottom, FText);

    painter.setPen(QColor(Olive));
    caption(showHelp ? "Max: " : "", state.FMaximum);
    FSmallFont.Draw(painter, w - FSmallFont.Width(FText), 0, FText);

    caption("", 0);
    FSmallFont.Draw(painter, w - FSmallFont.Width(FText), bottom, FText);
}
