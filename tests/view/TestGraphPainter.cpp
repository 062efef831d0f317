// SPDX-License-Identifier: GPL-3.0-or-later
#include "GraphPainter.h"
#include "MonitorState.h"

#include <QImage>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::uint32_t>)
Q_DECLARE_METATYPE(GraphBox)

namespace {

constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Grey = qRgb(128, 128, 128);

/// State with both histories set to samples and the given scale; no refresh counted yet (average 0).
MonitorState StateWith(const std::vector<std::uint32_t>& samples, std::int64_t maximum)
{
    MonitorState state;
    for (std::uint32_t v : samples) {
        state.FSentHistory.push_back(v);
        state.FRecvHistory.push_back(v);
    }
    state.FMaximum = maximum;
    return state;
}

QRgb Bar(GraphBox box, int shade)
{
    return box == GraphBox::Send ? qRgb(shade, 0, 0) : qRgb(0, 0, shade);
}

QRgb At(const QImage& image, int x, int y)
{
    return image.pixel(x, y) | 0xFF000000u; // compare colours only
}

/// Pixels of a rectangle that are neither black nor one of the allowed colours.
int OtherPixels(const QImage& image, QRect area, std::initializer_list<QRgb> allowed = {})
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y) | 0xFF000000u;
            bool known = p == (Black | 0xFF000000u);
            for (QRgb a : allowed)
                known = known || p == (a | 0xFF000000u);
            count += known ? 0 : 1;
        }
    return count;
}

/// Leftmost column in area holding a pixel for which pick is true, or -1.
template <typename Pick> int LeftmostColumn(const QImage& image, QRect area, Pick pick)
{
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (pick(image.pixel(x, y)))
                return x;
    return -1;
}

bool Whitish(QRgb p)
{
    return qRed(p) > 140 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); // brighter than the grey marker
}

bool Olivish(QRgb p)
{
    return qRed(p) > 30 && qRed(p) == qGreen(p) && qBlue(p) == 0;
}

} // namespace

class TestGraphPainter : public QObject
{
    Q_OBJECT

private slots:
    void emptyHistoryIsBlackWithMarkerInColumnZero();
    void emptyHistoryWithHelpShowsAverageTagAtTheBottom();
    void barsInColumnBeforeTheirIndex_data();
    void barsInColumnBeforeTheirIndex();
    void heightsAreExactQuotientsTruncated();
    void fullWidthHistoryHasNoMarkerAndBlackLastColumn();
    void historyLongerThanBoxIsClipped();
    void wrappedSampleFillsItsColumn();
    void averageLineIsDottedThreeOnThreeOff();
    void noAverageLineAtTheMaximum();
    void averageTagSitsOnTheLineWithHelp();
    void captionsAppearWithSamples();
    void helpPrefixesWidenTheCaptions();
    void staleCurrentRateIsGreyWithTheSameWords();
    void pictureBufferIsReused();
    void emptyBoxGivesNullPicture();
    void scaledScreenKeepsLogicalGeometryAtDeviceResolution_data();
    void scaledScreenKeepsLogicalGeometryAtDeviceResolution();
};

void TestGraphPainter::emptyHistoryIsBlackWithMarkerInColumnZero()
{
    GraphPainter painter;
    const MonitorState state = StateWith({}, 1);
    const QImage image = painter.Paint(QSize(20, 30), state, GraphBox::Send, false);
    QCOMPARE(image.size(), QSize(20, 30));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            QCOMPARE(At(image, x, y), x == 0 ? Grey : Black);
}

void TestGraphPainter::emptyHistoryWithHelpShowsAverageTagAtTheBottom()
{
    GraphPainter painter;
    const MonitorState state = StateWith({}, 1);
    const QImage image = painter.Paint(QSize(100, 60), state, GraphBox::Receive, true);
    // The dotted line falls on row 60, outside; the tag sits one text line above it, bottom left.
    QVERIFY(OtherPixels(image, QRect(1, 48, 60, 12)) > 0);
    QCOMPARE(OtherPixels(image, QRect(1, 0, 99, 40)), 0);
    QCOMPARE(OtherPixels(image, QRect(65, 0, 35, 60)), 0);
}

void TestGraphPainter::barsInColumnBeforeTheirIndex_data()
{
    QTest::addColumn<GraphBox>("box");
    QTest::newRow("sent in red") << GraphBox::Send;
    QTest::newRow("received in blue") << GraphBox::Receive;
}

void TestGraphPainter::barsInColumnBeforeTheirIndex()
{
    QFETCH(GraphBox, box);
    GraphPainter painter;
    // Entry 0 falls in column -1; entries 1..4 land in columns 0..3, the marker in column 5.
    const MonitorState state = StateWith({100, 10, 50, 100, 0}, 100);
    const QImage image = painter.Paint(QSize(200, 100), state, box, false);
    struct Column
    {
        int X;
        int Top; // first coloured row; 100 for none
        int Shade;
    };
    for (const Column& c : {Column{0, 90, 131}, Column{1, 50, 162}, Column{2, 0, 193}, Column{3, 100, 0}}) {
        for (int y = 0; y < 100; ++y)
            QCOMPARE(At(image, c.X, y), y >= c.Top ? Bar(box, c.Shade) : Black);
    }
    QCOMPARE(At(image, 4, 50), Black);
    for (int y = 0; y < 100; ++y)
        QCOMPARE(At(image, 5, y), Grey);
    QCOMPARE(OtherPixels(image, QRect(6, 0, 50, 100)), 0); // nothing else on the left half
}

void TestGraphPainter::heightsAreExactQuotientsTruncated()
{
    GraphPainter painter;
    // 1 / 49 * 49 is 0.999... in binary floating point; the true quotient is 1, one pixel.
    // Shades: 155 / 3 * 1 + 100 = 151.67 -> 151, 155 / 3 * 2 + 100 = 203.33 -> 203.
    const MonitorState state = StateWith({0, 1, 48}, 49);
    const QImage image = painter.Paint(QSize(60, 49), state, GraphBox::Send, false);
    QCOMPARE(At(image, 0, 48), qRgb(151, 0, 0));
    QCOMPARE(At(image, 0, 47), Black);
    QCOMPARE(At(image, 1, 1), qRgb(203, 0, 0)); // 48 * 49 / 49 = 48 rows: 1..48
    QCOMPARE(At(image, 1, 0), Black);
}

void TestGraphPainter::fullWidthHistoryHasNoMarkerAndBlackLastColumn()
{
    GraphPainter painter;
    const int w = 120;
    std::vector<std::uint32_t> samples(w, 10); // all equal: every bar is full height
    const MonitorState state = StateWith(samples, 10);
    const QImage image = painter.Paint(QSize(w, 200), state, GraphBox::Receive, false);
    for (int y = 0; y < 200; ++y)
        QCOMPARE(At(image, 0, y), Bar(GraphBox::Receive, 155 * 1 / w + 100));
    for (int y = 12; y < 188; ++y) { // between the right-aligned captions
        QCOMPARE(At(image, w - 1, y), Black);
        QCOMPARE(At(image, w - 2, y), Bar(GraphBox::Receive, 155 * (w - 1) / w + 100));
    }
    QCOMPARE(At(image, 1, 100), Bar(GraphBox::Receive, 155 * 2 / w + 100));
}

void TestGraphPainter::historyLongerThanBoxIsClipped()
{
    GraphPainter painter;
    // A box made narrower keeps the longer history until the next sample: columns past the
    // right edge are not drawn, the shades still divide by the whole length and there is no marker.
    std::vector<std::uint32_t> samples(30, 5);
    const MonitorState state = StateWith(samples, 5);
    const QImage image = painter.Paint(QSize(20, 200), state, GraphBox::Send, false);
    QCOMPARE(At(image, 19, 150), qRgb(155 * 20 / 30 + 100, 0, 0));
    QCOMPARE(At(image, 0, 20), qRgb(155 * 1 / 30 + 100, 0, 0));
}

void TestGraphPainter::wrappedSampleFillsItsColumn()
{
    GraphPainter painter;
    const MonitorState state = StateWith({1000, 4294967246u, 1000}, 1000);
    const QImage image = painter.Paint(QSize(200, 120), state, GraphBox::Send, false);
    for (int y = 0; y < 120; ++y)
        QCOMPARE(At(image, 0, y), qRgb(155 / 3 + 100, 0, 0));
    QCOMPARE(At(image, 1, 0), qRgb(155 * 2 / 3 + 100, 0, 0));
}

void TestGraphPainter::averageLineIsDottedThreeOnThreeOff()
{
    GraphPainter painter;
    std::vector<std::uint32_t> samples(8, 100);
    samples.push_back(10); // columns 0..6 full bars, column 7 short
    MonitorState state = StateWith(samples, 100);
    state.FSampleCount = 3;
    state.FAvgSent = 50.9; // truncated to 50: row 100 - 50 = 50
    const QImage image = painter.Paint(QSize(200, 100), state, GraphBox::Send, false);
    for (int x = 0; x < 30; ++x)
        QCOMPARE(At(image, x, 50), x % 6 < 3 ? Grey : Black); // the gaps cut the bars too
    QCOMPARE(At(image, 0, 49), qRgb(155 / 9 + 100, 0, 0));
    QCOMPARE(At(image, 3, 51), qRgb(155 * 4 / 9 + 100, 0, 0));
    QCOMPARE(At(image, 10, 49), Black);
    QCOMPARE(At(image, 10, 51), Black);
}

void TestGraphPainter::noAverageLineAtTheMaximum()
{
    GraphPainter painter;
    std::vector<std::uint32_t> samples(8, 100);
    MonitorState state = StateWith(samples, 100);
    state.FSampleCount = 8;
    state.FAvgRecv = 100;
    const QImage image = painter.Paint(QSize(200, 100), state, GraphBox::Receive, true);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(At(image, x, y), Bar(GraphBox::Receive, 155 * (x + 1) / 8 + 100));
    QCOMPARE(OtherPixels(image, QRect(9, 20, 30, 60)), 0); // no line, no tag
}

void TestGraphPainter::averageTagSitsOnTheLineWithHelp()
{
    GraphPainter painter;
    MonitorState state = StateWith({}, 100);
    state.FSampleCount = 1;
    state.FAvgSent = 50; // the line on row 50; empty history: no captions
    const QImage plain = painter.Paint(QSize(200, 100), state, GraphBox::Send, false);
    const QImage helped = painter.Paint(QSize(200, 100), state, GraphBox::Send, true);
    const QRect aboveLine(1, 38, 60, 12);
    QCOMPARE(OtherPixels(plain, aboveLine), 0);
    QVERIFY(OtherPixels(helped, aboveLine) > 0);
    QCOMPARE(OtherPixels(helped, QRect(1, 0, 199, 36)), 0);  // nothing higher up
    QCOMPARE(OtherPixels(helped, QRect(1, 51, 199, 49)), 0); // nor below the line
    for (int x = 0; x < 30; ++x)
        QCOMPARE(At(helped, x, 50), x % 6 < 3 ? Grey : Black);
}

void TestGraphPainter::captionsAppearWithSamples()
{
    GraphPainter painter;
    MonitorState state = StateWith({0, 2048}, 4096);
    const QImage image = painter.Paint(QSize(164, 180), state, GraphBox::Send, false);
    auto any = [&image](QRect area, bool (*pick)(QRgb)) { return LeftmostColumn(image, area, pick) >= 0; };
    QVERIFY(any(QRect(50, 80, 64, 20), Whitish));   // current rate, centred
    QVERIFY(any(QRect(60, 168, 44, 12), Whitish));  // average, bottom centre
    QVERIFY(any(QRect(110, 0, 54, 12), Olivish));   // maximum, top right
    QVERIFY(any(QRect(120, 168, 44, 12), Olivish)); // zero, bottom right
    QVERIFY(!any(QRect(0, 0, 40, 180), Whitish));
    QVERIFY(!any(QRect(0, 0, 100, 60), Olivish));
}

void TestGraphPainter::helpPrefixesWidenTheCaptions()
{
    GraphPainter painter;
    MonitorState state = StateWith({0, 2048}, 4096);
    const QImage plain = painter.Paint(QSize(164, 180), state, GraphBox::Receive, false);
    const QImage helped = painter.Paint(QSize(164, 180), state, GraphBox::Receive, true);
    const QRect centre(2, 80, 162, 20);
    const QRect top(2, 0, 162, 12);
    const QRect bottomRight(130, 168, 34, 12);
    QVERIFY(LeftmostColumn(helped, centre, Whitish) < LeftmostColumn(plain, centre, Whitish) - 10);
    QVERIFY(LeftmostColumn(helped, top, Olivish) < LeftmostColumn(plain, top, Olivish) - 10);
    QCOMPARE(LeftmostColumn(helped, bottomRight, Olivish), LeftmostColumn(plain, bottomRight, Olivish));
}

void TestGraphPainter::staleCurrentRateIsGreyWithTheSameWords()
{
    GraphPainter painter;
    MonitorState state = StateWith({0, 2048}, 4096);
    const QImage fresh = painter.Paint(QSize(164, 180), state, GraphBox::Send, true);
    painter.SetCurrentStale(true);
    const QImage stale = painter.Paint(QSize(164, 180), state, GraphBox::Send, true);
    const QRect centre(4, 80, 160, 20); // "Current: 2 kb/s" (the marker is in column 2)
    const QRect bottom(20, 168, 124, 12);
    auto neutral = [](QRgb p) { return qRed(p) > 0 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); };
    auto brightest = [](const QImage& image, QRect area) {
        int most = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                most = std::max(most, qRed(image.pixel(x, y)));
        return most;
    };
    QCOMPARE(brightest(fresh, centre), 255);
    QCOMPARE(brightest(stale, centre), int(qRed(Grey)));
    // The same words in the same place: the text starts in the same column, and every pixel it
    // covers is covered again.
    QCOMPARE(LeftmostColumn(stale, centre, neutral), LeftmostColumn(fresh, centre, neutral));
    for (int y = centre.top(); y <= centre.bottom(); ++y)
        for (int x = centre.left(); x <= centre.right(); ++x)
            QCOMPARE(At(stale, x, y) == Black, At(fresh, x, y) == Black);
    // The other captions stay as they are defined.
    QCOMPARE(stale.copy(bottom), fresh.copy(bottom));
    QVERIFY(brightest(stale, bottom) > int(qRed(Grey)));
    painter.SetCurrentStale(false);
    QCOMPARE(painter.Paint(QSize(164, 180), state, GraphBox::Send, true), fresh);
}

void TestGraphPainter::pictureBufferIsReused()
{
    GraphPainter painter;
    MonitorState state = StateWith({1, 2, 3}, 3);
    QImage picture;
    painter.Paint(picture, QSize(164, 180), state, GraphBox::Send, false);
    const uchar* buffer = picture.constBits();
    state.FSentHistory.push_back(3);
    painter.Paint(picture, QSize(164, 180), state, GraphBox::Send, false);
    QCOMPARE(picture.constBits(), buffer);
    QCOMPARE(At(picture, 2, 179), qRgb(155 * 3 / 4 + 100, 0, 0));
    QCOMPARE(At(picture, 4, 0), Grey);
}

void TestGraphPainter::emptyBoxGivesNullPicture()
{
    GraphPainter painter;
    const MonitorState state = StateWith({5, 6}, 6);
    QVERIFY(painter.Paint(QSize(0, 180), state, GraphBox::Send, true).isNull());
    QVERIFY(painter.Paint(QSize(164, 0), state, GraphBox::Receive, true).isNull());
}

void TestGraphPainter::scaledScreenKeepsLogicalGeometryAtDeviceResolution_data()
{
    QTest::addColumn<bool>("help");
    QTest::newRow("plain") << false;
    QTest::newRow("help") << true;
}

void TestGraphPainter::scaledScreenKeepsLogicalGeometryAtDeviceResolution()
{
    QFETCH(bool, help);
    GraphPainter painter;
    std::vector<std::uint32_t> samples;
    for (std::uint32_t v = 0; v < 60; ++v)
        samples.push_back(v * 37 % 101);
    MonitorState state = StateWith(samples, 100);
    state.FSampleCount = 5;
    state.FAvgSent = 40;
    const QSize size(164, 120);
    const QImage one = painter.Paint(size, state, GraphBox::Send, help);
    const QImage two = painter.Paint(size, state, GraphBox::Send, help, 2.0);
    QCOMPARE(two.size(), size * 2);
    QCOMPARE(two.devicePixelRatio(), 2.0);

    // Bars, marker and dotted line: each logical pixel is a 2 by 2 block of its colour, where no
    // caption lies (the captions sit in the middle rows and along the top and bottom edges).
    const QRect barsOnly(0, 20, 60, 30);
    for (int y = barsOnly.top(); y <= barsOnly.bottom(); ++y)
        for (int x = barsOnly.left(); x <= barsOnly.right(); ++x)
            for (int d = 0; d < 4; ++d)
                QCOMPARE(At(two, 2 * x + d % 2, 2 * y + d / 2), At(one, x, y));
    for (int x = 0; x < 60; ++x)
        QCOMPARE(At(two, 2 * x + 1, 2 * 72 + 1), At(one, x, 72)); // the average row, 120 - 40 * 120 / 100

    // The captions are drawn at the device's resolution, not enlarged: some 2 by 2 block of the
    // current rate's caption is not of one colour, and it sits where it sits at ratio 1.
    const QRect caption(40, 50, 84, 20);
    int mixed = 0;
    for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.left(); x <= caption.right(); ++x) {
            const QRgb a = two.pixel(2 * x, 2 * y);
            mixed += (two.pixel(2 * x + 1, 2 * y) != a || two.pixel(2 * x, 2 * y + 1) != a ||
                      two.pixel(2 * x + 1, 2 * y + 1) != a)
                         ? 1
                         : 0;
        }
    QVERIFY2(mixed > 20, "the caption looks like an enlarged picture");
    auto leftmostWhite = [](const QImage& image, QRect area) { return LeftmostColumn(image, area, Whitish); };
    const int left = leftmostWhite(one, caption);
    QVERIFY(left >= 0);
    const int leftTwo = leftmostWhite(two, QRect(caption.topLeft() * 2, caption.size() * 2));
    QVERIFY2(std::abs(leftTwo / 2 - left) <= 1,
             qPrintable(QStringLiteral("%1 / 2 against %2").arg(leftTwo).arg(left)));
}

QTEST_MAIN(TestGraphPainter)
#include "TestGraphPainter.moc"
