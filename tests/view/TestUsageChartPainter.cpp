// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageChartPainter.h"

#include "Printing.h"

#include <QImage>
#include <QtTest/QTest>

#include <cstdint>
#include <vector>

// Paints usage bars into a QImage and compares pixels with the painter's colour constants, so
// stacking, scale, coverage, gaps and labels are checked without reference images. The tests ask
// PlotArea, Columns or BarAt where a bar lies, call Paint, and read the result through At or Runs.
// Geometry and painting must be given the same logical size and number of bars, or the columns
// looked at belong to another bar. The metatype declarations let the bar types pass through Qt
// Test's data tables, from a _data slot to QFETCH in its partner.
Q_DECLARE_METATYPE(UsageCoverage)
Q_DECLARE_METATYPE(UsageBar)
Q_DECLARE_METATYPE(std::vector<UsageBar>)

namespace {

using P = UsageChartPainter;

// Alpha is forced to opaque, so a comparison depends on red, green and blue only and not on what
// the image format keeps in the alpha byte.
QRgb At(const QImage& image, int x, int y)
{
    return image.pixel(x, y) | 0xFF000000u;
}

// The title is fixed because the expected tool tips start with it. Coverage defaults to Watched
// and the label to empty, so most rows state amounts alone.
UsageBar Bar(std::uint64_t received, std::uint64_t sent, UsageCoverage coverage = UsageCoverage::Watched,
             std::string label = {})
{
    UsageBar bar;
    bar.Label = std::move(label);
    bar.Title = "Tue 15 Dec 2026";
    bar.Received = received;
    bar.Sent = sent;
    bar.Coverage = coverage;
    return bar;
}

/// The colours of column x from the plot's bottom row upwards, as runs: colour and length.
std::vector<std::pair<QRgb, int>> Runs(const QImage& image, QRect plot, int x)
{
    std::vector<std::pair<QRgb, int>> runs;
    // Bottom-up, because bars grow from the bottom row: the first run is the received part. The
    // lengths add up to the plot's height, so an expected list must account for the black rest
    // too.
    for (int y = plot.bottom(); y >= plot.top(); --y) {
        const QRgb p = At(image, x, y);
        if (runs.empty() || runs.back().first != p)
            runs.emplace_back(p, 0);
        ++runs.back().second;
    }
    return runs;
}

using RunList = std::vector<std::pair<QRgb, int>>;

} // namespace

// Declared outside the anonymous namespace because the macro specialises a Qt template. It needs
// the alias: the comma in the pair type would split the macro's argument in two.
Q_DECLARE_METATYPE(RunList)

class TestUsageChartPainter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: the one ending in _data runs first, and its partner then runs
    // once per row.
    void barsStackReceivedUnderSent_data();
    void barsStackReceivedUnderSent();
    void coverageIsDrawnApart_data();
    void coverageIsDrawnApart();
    void notWatchedIsHatched();
    void gapColumnBetweenWideBarsOnly();
    void barAtFindsTheBarOfEveryColumn_data();
    void barAtFindsTheBarOfEveryColumn();
    void labelsNeverCrowd();
    void scaleCaptionTopRightAndNoBarsLeaveBlack();
    void toolTipGivesExactFigures_data();
    void toolTipGivesExactFigures();
    void scaledScreenCoversTheSameBox();
};

void TestUsageChartPainter::barsStackReceivedUnderSent_data()
{
    QTest::addColumn<std::vector<UsageBar>>("bars");
    QTest::addColumn<int>("bar");
    QTest::addColumn<RunList>("runs"); // from the bottom row up, the plot being 100 rows high
    // The largest sum sets the scale, here 30 + 10 = 40. Bar 0 gets 30 * 100 / 40 = 75 rows
    // received and 25 sent; bar 1 gets 20 * 100 / 40 = 50.
    const std::vector<UsageBar> two{Bar(30, 10), Bar(0, 20)};
    QTest::newRow("largest bar fills the plot") << two << 0 << RunList{{P::Received, 75}, {P::Sent, 25}};
    QTest::newRow("half the scale, sent only") << two << 1 << RunList{{P::Sent, 50}, {P::Black, 50}};
    // 1 / 3 of 100 rows is 33.3: truncated, and the sent part is what the sum adds.
    const std::vector<UsageBar> thirds{Bar(1, 1), Bar(1, 0), Bar(2, 1)};
    QTest::newRow("truncated heights") << thirds << 1 << RunList{{P::Received, 33}, {P::Black, 67}};
    // The scale is 3. Received ends at 33 rows and the sum at 2 * 100 / 3 = 66, so sent gets 66 -
    // 33 = 33. Rounding the sum to 67 would give 34.
    QTest::newRow("sum truncated once")
        << thirds << 0 << RunList{{P::Received, 33}, {P::Sent, 33}, {P::Black, 34}};
    // The sum 2^63 still fits in 64 unsigned bits, but multiplied by 100 rows it would not. Bar 1
    // is half of the scale, hence 50 rows.
    const std::uint64_t huge = std::uint64_t{1} << 62; // no overflow on the way to the rows
    QTest::newRow("huge amounts") << std::vector<UsageBar>{Bar(huge, huge), Bar(huge, 0)} << 1
                                  << RunList{{P::Received, 50}, {P::Black, 50}};
    // The scale is 0 here, so the painter has to get by without dividing by it.
    QTest::newRow("all zero") << std::vector<UsageBar>{Bar(0, 0)} << 0 << RunList{{P::Black, 100}};
}

void TestUsageChartPainter::barsStackReceivedUnderSent()
{
    QFETCH(std::vector<UsageBar>, bars);
    QFETCH(int, bar);
    QFETCH(RunList, runs);
    UsageChartPainter painter;
    QSize size(300, 100);
    // The rows outside the plot are taken as independent of the height. If 100 rows left a plot of
    // 70, the new height would be 100 + 100 - 70 = 130, again with 30 rows outside; the comparison
    // below confirms it.
    size.setHeight(100 + size.height() - painter.PlotArea(size).height()); // a plot of 100 rows
    const QRect plot = painter.PlotArea(size);
    QCOMPARE(plot.height(), 100);
    const QImage image = painter.Paint(size, bars);
    QCOMPARE(image.size(), size);
    const auto [left, right] = P::Columns(size, bars.size(), std::size_t(bar));
    // The last column is left out because bars this wide end in a black gap column.
    for (int x = left; x < right - 1; ++x)
        QCOMPARE(Runs(image, plot, x), runs);
}

void TestUsageChartPainter::coverageIsDrawnApart_data()
{
    QTest::addColumn<UsageCoverage>("coverage");
    QTest::addColumn<RunList>("runs");
    QTest::newRow("watched") << UsageCoverage::Watched
                             << RunList{{P::Received, 10}, {P::Sent, 10}, {P::Black, 80}};
    QTest::newRow("partly watched: dim above")
        << UsageCoverage::Partly << RunList{{P::Received, 10}, {P::Sent, 10}, {P::Partly, 80}};
    QTest::newRow("filled: lighter") << UsageCoverage::Filled
                                     << RunList{{P::FilledReceived, 10}, {P::FilledSent, 10}, {P::Black, 80}};
}

void TestUsageChartPainter::coverageIsDrawnApart()
{
    QFETCH(UsageCoverage, coverage);
    QFETCH(RunList, runs);
    UsageChartPainter painter;
    QSize size(200, 100);
    size.setHeight(100 + size.height() - painter.PlotArea(size).height());
    // The second bar sets the scale: the first is a fifth of it.
    const std::vector<UsageBar> bars{Bar(100, 100, coverage), Bar(500, 500)};
    // Each bar is 100 columns wide, so columns 40 and 140 lie well inside bar 0 and bar 1. With a
    // scale of 1000, each 100 makes 10 of the 100 rows, and coverage decides the colours and what
    // fills the other 80.
    const QImage image = painter.Paint(size, bars);
    QCOMPARE(Runs(image, painter.PlotArea(size), 40), runs);
    QCOMPARE(Runs(image, painter.PlotArea(size), 140), (RunList{{P::Received, 50}, {P::Sent, 50}}));
}

void TestUsageChartPainter::notWatchedIsHatched()
{
    UsageChartPainter painter;
    const QSize size(90, 80);
    // The unknown amounts take no part in the scale: the watched bar still fills the plot.
    const std::vector<UsageBar> bars{Bar(0, 0, UsageCoverage::NotWatched), Bar(7, 0),
                                     Bar(999, 999, UsageCoverage::NotWatched)};
    const QImage image = painter.Paint(size, bars);
    const QRect plot = painter.PlotArea(size);
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        // Each bar has 30 columns, and column 29 is its gap. The hatch is two pixels on and two
        // off along the diagonal, counted from the image's origin and not from the bar, so column
        // 70 in the third bar follows the same formula.
        for (int x = 0; x < 29; ++x)
            QCOMPARE(At(image, x, y), (x + y) % 4 < 2 ? P::Unwatched : P::Black);
        QCOMPARE(At(image, 45, y), P::Received);
        QCOMPARE(At(image, 70, y), (70 + y) % 4 < 2 ? P::Unwatched : P::Black);
    }
    QCOMPARE(At(image, 29, plot.center().y()), P::Black); // the gap after the first bar
}

void TestUsageChartPainter::gapColumnBetweenWideBarsOnly()
{
    UsageChartPainter painter;
    // 3 columns per bar leave one black; 2 per bar leave none, so that narrow bars stay visible.
    for (const int width : {9, 6}) {
        const QSize size(width, 60);
        const std::vector<UsageBar> bars{Bar(5, 0), Bar(5, 0), Bar(5, 0)};
        const QImage image = painter.Paint(size, bars);
        // Equal bars fill the plot, so a black pixel in its bottom row can only be a gap.
        const int row = painter.PlotArea(size).bottom();
        for (int x = 0; x < width; ++x) {
            // At width 9 the gaps are columns 2, 5 and 8: the last bar has one too.
            const bool gap = width == 9 && x % 3 == 2;
            QCOMPARE(At(image, x, row), gap ? P::Black : P::Received);
        }
    }
}

void TestUsageChartPainter::barAtFindsTheBarOfEveryColumn_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::newRow("31 days in 400") << 400 << 31;
    QTest::newRow("12 months in 250") << 250 << 12;
    // With 31 bars in 20 columns some bars get no column. The test therefore goes from columns to
    // bars: each column must still belong to one.
    QTest::newRow("more bars than columns") << 20 << 31;
    QTest::newRow("one bar") << 7 << 1;
}

void TestUsageChartPainter::barAtFindsTheBarOfEveryColumn()
{
    QFETCH(int, width);
    QFETCH(int, count);
    const QSize size(width, 50);
    for (int x = 0; x < width; ++x) {
        const int i = P::BarAt(size, std::size_t(count), x);
        QVERIFY(i >= 0 && i < count);
        // The range is half open: left belongs to the bar, right is the first column after it.
        const auto [left, right] = P::Columns(size, std::size_t(count), std::size_t(i));
        QVERIFY2(left <= x && x < right, qPrintable(QStringLiteral("column %1 in bar %2").arg(x).arg(i)));
    }
    // -1 means no bar: left of the chart, at the first column past its width, or when there are no
    // bars.
    QCOMPARE(P::BarAt(size, std::size_t(count), -1), -1);
    QCOMPARE(P::BarAt(size, std::size_t(count), width), -1);
    QCOMPARE(P::BarAt(size, 0, 0), -1);
}

void TestUsageChartPainter::labelsNeverCrowd()
{
    UsageChartPainter painter;
    // One glyph each, whose ink has no blank column inside: every run of inked columns is one label.
    const std::vector<UsageBar> bars(31, Bar(1, 1, UsageCoverage::Watched, "8"));
    for (const int width : {150, 200, 800}) {
        const QSize size(width, 100);
        const QImage image = painter.Paint(size, bars);
        // The labels are looked for from the first row below the plot down to the image's end.
        const int strip = painter.PlotArea(size).bottom() + 1;
        std::vector<int> inkStarts;
        // Far enough left that the first inked column starts a label; being negative, it also
        // keeps the margin before that label out of the gaps.
        int lastInk = -100;
        int shortestGap = width;
        for (int x = 0; x < width; ++x) {
            bool inked = false;
            for (int y = strip; y < size.height(); ++y)
                inked = inked || At(image, x, y) != P::Black;
            if (!inked)
                continue;
            // A step of more than one column starts a new label. Ink at 14 and next at 20 leaves
            // 20 - 14 - 1 = 5 blank columns.
            if (x - lastInk > 1) {
                inkStarts.push_back(x);
                if (lastInk >= 0)
                    shortestGap = std::min(shortestGap, x - lastInk - 1);
            }
            lastInk = x;
        }
        QVERIFY2(shortestGap >= 4, qPrintable(QString::number(shortestGap)));
        // Below 800 a bar has under 7 columns, too few for a label each: some must be dropped, but
        // not nearly all.
        if (width < 800) {
            QVERIFY(inkStarts.size() >= 5 && inkStarts.size() < 31);
        } else {
            QCOMPARE(inkStarts.size(), std::size_t(31)); // 25 columns a bar: every bar has its label
            for (std::size_t i = 0; i < 31; ++i)
                QCOMPARE(P::BarAt(size, 31, inkStarts[i]), int(i)); // under its own bar
        }
    }
}

void TestUsageChartPainter::scaleCaptionTopRightAndNoBarsLeaveBlack()
{
    UsageChartPainter painter;
    const QSize size(200, 80);
    // The caption shows the scale: 3 + 1 = 4 times 2^20 bytes, written "4.00MB".
    const QImage image = painter.Paint(size, {Bar(3 << 20, 1 << 20)});
    const QRect plot = painter.PlotArea(size);
    int olive = 0;
    for (int y = 0; y < plot.top(); ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb p = At(image, x, y);
            if (p == P::Black)
                continue;
            QVERIFY(x >= 120); // "4.00MB" on the right
            // Counts pixels with equal red and green and no blue, whatever their brightness, so
            // that softened glyph edges count as well. The total proves that a caption was drawn
            // at all.
            olive += qBlue(p) == 0 && qRed(p) == qGreen(p) ? 1 : 0;
        }
    QVERIFY(olive > 5);

    // Without bars there is no scale, so the caption is missing too.
    const QImage empty = painter.Paint(size, {});
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x)
            QCOMPARE(At(empty, x, y), P::Black);
    // A size without columns gives a null image, even when there are bars.
    QVERIFY(painter.Paint(QSize(0, 10), {Bar(1, 1)}).isNull());
}

void TestUsageChartPainter::toolTipGivesExactFigures_data()
{
    QTest::addColumn<UsageBar>("bar");
    QTest::addColumn<std::string>("text");
    // Each line pairs a rounded amount with the exact count: 1536 / 1024 = 1.50KB. The total is
    // summed from exact bytes, not from rounded figures.
    QTest::newRow("watched") << Bar(1536, 1234567890)
                             << std::string("Tue 15 Dec 2026\n"
                                            "Received: 1.50KB (1,536 bytes)\n"
                                            "Sent: 1.15GB (1,234,567,890 bytes)\n"
                                            "Total: 1.15GB (1,234,569,426 bytes)");
    QTest::newRow("partly") << Bar(0, 999, UsageCoverage::Partly)
                            << std::string("Tue 15 Dec 2026\nReceived: 0.00 bytes (0 bytes)\n"
                                           "Sent: 999.00 bytes (999 bytes)\nTotal: 999.00 bytes (999 bytes)\n"
                                           "Partly watched: the time not watched is not counted");
    QTest::newRow("filled") << Bar(1000, 0, UsageCoverage::Filled)
                            << std::string("Tue 15 Dec 2026\nReceived: 1,000.00 bytes (1,000 bytes)\n"
                                           "Sent: 0.00 bytes (0 bytes)\nTotal: 1,000.00 bytes (1,000 bytes)\n"
                                           "Includes a gap filled from the source's own counters");
    // The zeros are not printed, since they would read as a measured absence of traffic.
    QTest::newRow("not watched") << Bar(0, 0, UsageCoverage::NotWatched)
                                 << std::string("Tue 15 Dec 2026\nNot watched: amounts unknown");
}

void TestUsageChartPainter::toolTipGivesExactFigures()
{
    QFETCH(UsageBar, bar);
    QFETCH(std::string, text);
    UsageChartPainter painter;
    QCOMPARE(painter.ToolTip(bar), text);
    painter.SetSeparators(NumberSeparators{",", "."});
    // The second separator is the one that groups digits. The next two lines hold the edges: zero
    // still gives a digit, and three digits get no leading separator.
    QCOMPARE(GroupedDigits(1234567890, NumberSeparators{",", "."}), std::string("1.234.567.890"));
    QCOMPARE(GroupedDigits(0, NumberSeparators{}), std::string("0"));
    QCOMPARE(GroupedDigits(100, NumberSeparators{}), std::string("100"));
}

void TestUsageChartPainter::scaledScreenCoversTheSameBox()
{
    UsageChartPainter painter;
    const QSize size(100, 80);
    const std::vector<UsageBar> bars{Bar(10, 0), Bar(0, 0, UsageCoverage::NotWatched)};
    // Sizes and PlotArea stay logical; the ratio 2 doubles the image's pixels, and At reads device
    // pixels.
    const QImage image = painter.Paint(size, bars, 2.0);
    QCOMPARE(image.size(), QSize(200, 160));
    QCOMPARE(image.devicePixelRatio(), 2.0);
    const QRect plot = painter.PlotArea(size);
    // Logical row b covers device rows 2b and 2b + 1.
    const int row = 2 * plot.bottom() + 1; // the last device row of the plot
    QCOMPARE(At(image, 0, row), P::Received);
    // Bar 0 has logical columns 0 to 49 with its gap in 49, so colour ends at device column 97,
    // and 98 is black.
    QCOMPARE(At(image, 2 * 49 - 1, row), P::Received); // bar 0 ends before logical column 49
    QCOMPARE(At(image, 2 * 49, row), P::Black);
    // Stops at 198 because the second bar's gap takes device columns 198 and 199. The stripes stay
    // two device pixels wide instead of being doubled.
    for (int x = 100; x < 198; ++x) // the hatch on device pixels
        QCOMPARE(At(image, x, row), (x + row) % 4 < 2 ? P::Unwatched : P::Black);
}

QTEST_MAIN(TestUsageChartPainter)
#include "TestUsageChartPainter.moc"
