// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageChartPainter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Paints a usage chart of stacked bars, received below sent, with the scale at the top right and
// labels underneath, and supplies the matching tooltips. Paint takes the vertical scale from
// Scale, the drawing area from PlotArea and each bar's place from Columns. BarAt uses the same
// Columns to find the bar under a pointer position, so drawing and hit testing agree. Sizes are
// logical pixels; only Hatch works in device pixels.
constexpr int TextGap = 2;    // rows between a caption and the plot
constexpr int LabelSpace = 4; // columns kept clear between two labels

/// trunc(value * rows / scale), for value at most scale.
int Rows(std::uint64_t value, int rows, std::uint64_t scale)
{
    // Computed in floating point because value * rows could overflow 64 bits. With 45 rows and a
    // scale of 1000, a value of 250 gives 11.25 and so 11 rows.
    return static_cast<int>(
        std::floor(static_cast<long double>(value) * rows / static_cast<long double>(scale)));
}

/// Hatches the logical rectangle area in Unwatched grey: device pixel (x, y) where (x + y) % 4 < 2.
void Hatch(QImage& picture, qreal ratio, QRect area)
{
    const int x0 = std::max(static_cast<int>(std::lround(area.left() * ratio)), 0);
    // QRect::right() is the last column inside, so 1 is added to get an exclusive edge. The left
    // edge of an adjoining area rounds to the same device column, leaving no seam.
    const int x1 = std::min(static_cast<int>(std::lround((area.right() + 1) * ratio)), picture.width());
    const int y0 = std::max(static_cast<int>(std::lround(area.top() * ratio)), 0);
    const int y1 = std::min(static_cast<int>(std::lround((area.bottom() + 1) * ratio)), picture.height());
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // The pattern counts from the picture's corner, not from the area's, so the diagonal
        // stripes run on across neighbouring bars.
        for (int x = x0; x < x1; ++x)
            if ((x + y) % 4 < 2)
                row[x] = UsageChartPainter::Unwatched;
    }
}

} // namespace

UsageChartPainter::UsageChartPainter()
    : FFont(QStringLiteral("Arial"), 7)
{}

std::uint64_t UsageChartPainter::Scale(const std::vector<UsageBar>& bars)
{
    // Starting at 1 keeps Rows from dividing by 0 when there are no bars or all amounts are 0.
    std::uint64_t scale = 1;
    for (const UsageBar& bar : bars)
        if (bar.Coverage != UsageCoverage::NotWatched)
            scale = std::max(scale, bar.Received + bar.Sent);
    return scale;
}

QRect UsageChartPainter::PlotArea(QSize size)
{
    // The same margin is kept above for the scale text and below for the labels. With a font
    // height of 10 it is 12, and a chart of 100 rows keeps 76 for the plot.
    const int margin = FFont.Height() + TextGap;
    return QRect(0, margin, size.width(), std::max(size.height() - 2 * margin, 0));
}

std::pair<int, int> UsageChartPainter::Columns(QSize size, std::size_t count, std::size_t i)
{
    const auto w = static_cast<std::int64_t>(size.width());
    const auto n = static_cast<std::int64_t>(count);
    const auto index = static_cast<std::int64_t>(i);
    // Each bar ends where the next begins, so the rounding leaves no column unassigned: 7 bars on
    // 100 columns start at 0, 14, 28, 42 and 57, some 14 and some 15 wide. The count must not be
    // 0.
    return {static_cast<int>(index * w / n), static_cast<int>((index + 1) * w / n)};
}

int UsageChartPainter::BarAt(QSize size, std::size_t count, int x)
{
    if (count == 0 || x < 0 || x >= size.width())
        return -1;
    // Columns() rounds down, so bar x * n / W or its neighbour holds x.
    auto i = static_cast<std::size_t>(static_cast<std::int64_t>(x) * static_cast<std::int64_t>(count) /
                                      size.width());
    // With 7 bars on 100 columns, x = 28 gives 196 / 100 = 1, but bar 2 starts at 28, so one step
    // is taken. With more bars than columns this also passes over bars that have no column of
    // their own.
    while (i + 1 < count && Columns(size, count, i + 1).first <= x)
        ++i;
    while (i > 0 && Columns(size, count, i).first > x)
        --i;
    return static_cast<int>(i);
}

QImage UsageChartPainter::Paint(QSize size, const std::vector<UsageBar>& bars, qreal ratio)
{
    if (size.isEmpty() || ratio <= 0)
        return QImage();
    QImage picture(QSize(static_cast<int>(std::lround(size.width() * ratio)),
                         static_cast<int>(std::lround(size.height() * ratio))),
                   QImage::Format_RGB32);
    // From here QPainter takes logical coordinates and scales them itself, while Hatch has to
    // apply the ratio on its own.
    picture.setDevicePixelRatio(ratio);
    picture.fill(Black);

    QPainter painter(&picture); // in logical pixels
    const QRect plot = PlotArea(size);
    const std::uint64_t scale = Scale(bars);
    const int rows = plot.height();
    const int bottom = plot.top() + rows; // first row under the plot

    for (std::size_t i = 0; i < bars.size(); ++i) {
        const UsageBar& bar = bars[i];
        auto [left, right] = Columns(size, bars.size(), i);
        // Narrower bars touch each other, as a gap would take half or all of their width.
        if (right - left >= 3)
            --right; // the gap to the next bar
        // With more bars than columns some get no width and are not drawn.
        if (right <= left)
            continue;
        if (bar.Coverage == UsageCoverage::NotWatched) {
            Hatch(picture, ratio, QRect(left, plot.top(), right - left, rows));
            continue;
        }
        const bool filled = bar.Coverage == UsageCoverage::Filled;
        const int receivedRows = Rows(bar.Received, rows, scale);
        // The sent part is the difference of two truncated heights, so the stack ends exactly at
        // the total. With 40 rows and a scale of 1000, 340 received and 340 sent give 13 and 27
        // rows, so 14 for sent; truncated separately they would add up to only 26.
        const int totalRows = Rows(bar.Received + bar.Sent, rows, scale);
        // The space above the stack is coloured; its height cannot be negative, as no total
        // exceeds the scale.
        if (bar.Coverage == UsageCoverage::Partly)
            painter.fillRect(QRect(left, plot.top(), right - left, rows - totalRows), QColor(Partly));
        painter.fillRect(QRect(left, bottom - receivedRows, right - left, receivedRows),
                         QColor(filled ? FilledReceived : Received));
        painter.fillRect(QRect(left, bottom - totalRows, right - left, totalRows - receivedRows),
                         QColor(filled ? FilledSent : Sent));
    }

    if (bars.empty())
        return picture;
    painter.setPen(QColor(Olive));
    const std::string scaleText = FormatBytes(static_cast<std::int64_t>(scale), FSeparators, FUnits);
    FFont.Draw(painter, size.width() - FFont.Width(scaleText), 0, scaleText);

    painter.setPen(QColor(Grey));
    int clearFrom = 0; // first column a label may use
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto [left, right] = Columns(size, bars.size(), i);
        const int width = FFont.Width(bars[i].Label);
        const int x = (left + right - width) / 2;
        // A label that does not fit is left out, not shortened. With 7 bars on 100 columns and
        // labels 30 wide, bar 0 would start at -8 and is skipped, bar 1 takes 6 to 35, bars 2 and
        // 3 would start before column 40, and bar 4 is drawn at 49.
        if (x < clearFrom || x + width > size.width())
            continue;
        FFont.Draw(painter, x, bottom + TextGap, bars[i].Label);
        clearFrom = x + width + LabelSpace;
    }
    return picture;
}

std::string GroupedDigits(std::uint64_t value, const NumberSeparators& separators)
{
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three, so 1234567 is split
        // before the 2 and the 5; the test for i > 0 keeps one from leading a number such as 123.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += separators.Thousands;
        text.push_back(digits[i]);
    }
    return text;
}

std::string UsageChartPainter::ToolTip(const UsageBar& bar) const
{
    std::string text = bar.Title;
    // Returns before the amounts, since zeros here would read as measured values.
    if (bar.Coverage == UsageCoverage::NotWatched)
        return text + "\nNot watched: amounts unknown";
    // Each line brings its own line feed in front, so the text never ends with an empty line.
    auto line = [this, &text](const char* name, std::uint64_t value) {
        text += '\n';
        text += name;
        text += FormatBytes(static_cast<std::int64_t>(value), FSeparators, FUnits);
        text += " (" + GroupedDigits(value, FSeparators) + " bytes)";
    };
    line("Received: ", bar.Received);
    line("Sent: ", bar.Sent);
    line("Total: ", bar.Received + bar.Sent);
    if (bar.Coverage == UsageCoverage::Partly)
        text += "\nPartly watched: the time not watched is not counted";
    else if (bar.Coverage == UsageCoverage::Filled)
        text += "\nIncludes a gap filled from the source's own counters";
    return text;
}
