// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "TrayIconPainter.h"

#include <QImage>
#include <QtTest/QTest>

#include <cstdint>
#include <string>

// Checks the tray icon pixel by pixel: two overlapping framed squares, sent at the top left and
// received at the bottom right, drawn over a transparent ground. A test describes a state with
// Style and Showing, has DrawTrayIcon paint it, and reads the result through Colour, Opaque,
// RowsOf and CheckFrame. The classic style fills a square whole, while the new style draws a meter
// against Maximum. Further tests cover centring in the icon box, the tooltip text and SamePixels,
// whose answer is held against real drawings.
Q_DECLARE_METATYPE(IconRect)
Q_DECLARE_METATYPE(TrayLook)
Q_DECLARE_METATYPE(std::string)

namespace {

constexpr QRgb ButtonFace = qRgb(212, 208, 200);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Silver = qRgb(192, 192, 192);
constexpr QRgb Red = qRgb(240, 0, 0);
constexpr QRgb Busy = qRgb(0, 240, 0);
constexpr QRgb Idle = qRgb(0, 100, 0);

// Sets what the drawing depends on apart from the samples, which Showing adds. The maximum of 100
// lets a sample be read as a percentage in the meter tests.
TrayLook Style(bool newColor, bool error = false, std::int64_t maximum = 100)
{
    TrayLook look;
    look.NewStyle = newColor;
    look.Error = error;
    look.Maximum = maximum;
    return look;
}

/// look with the two current samples.
TrayLook Showing(TrayLook look, std::int64_t sent, std::int64_t received)
{
    look.Sent = sent;
    look.Received = received;
    return look;
}

// Reads the alpha channel alone, because the mask of the icon is kept there.
bool Opaque(const QImage& icon, int x, int y)
{
    return qAlpha(icon.pixel(x, y)) == 255;
}

// Forces alpha to 255 so that the result can equal the qRgb constants, which are opaque. A
// transparent pixel therefore passes for its hidden colour here.
QRgb Colour(const QImage& icon, int x, int y)
{
    return icon.pixel(x, y) | 0xFF000000u; // the colour alone; Opaque() checks the mask
}

/// Checks the frame of a square drawn last where it overlaps; the inner rectangle is left to the caller.
void CheckFrame(const QImage& icon, IconRect r)
{
    // Right and Bottom are exclusive. For {12, 12, 31, 31} black runs down column 12 and along row
    // 12, silver lies in columns 13 and 30 and rows 13 and 30, and columns and rows 14 to 29
    // remain as the inside. A failing QCOMPARE returns from this helper only, so the calling test
    // goes on.
    for (int y = r.Top; y < r.Bottom; ++y) {
        QCOMPARE(Colour(icon, r.Left, y), Black);
        if (y > r.Top) {
            QCOMPARE(Colour(icon, r.Left + 1, y), Silver);
            QCOMPARE(Colour(icon, r.Right - 1, y), Silver);
        }
    }
    for (int x = r.Left + 1; x < r.Right; ++x) {
        QCOMPARE(Colour(icon, x, r.Top), Black);
        QCOMPARE(Colour(icon, x, r.Top + 1), Silver);
        QCOMPARE(Colour(icon, x, r.Bottom - 1), Silver);
    }
}

/// Rows of the inner rectangle of r in column x that have colour, from the top.
int RowsOf(const QImage& icon, IconRect r, int x, QRgb colour)
{
    int rows = 0;
    // Skips two frame rows at the top and one at the bottom: a square from 0 to 19 has rows 2 to
    // 17, which makes 16. Matching rows need not be adjacent to be counted.
    for (int y = r.Top + 2; y < r.Bottom - 1; ++y)
        rows += Colour(icon, x, y) == colour ? 1 : 0;
    return rows;
}

} // namespace

class TestTrayIconPainter : public QObject
{
    Q_OBJECT

private slots:
    void squaresFollowTheIconSize_data();
    void squaresFollowTheIconSize();
    void framesAndMask_data();
    void framesAndMask();
    void classicColours();
    void errorDrawsBothSquaresRed();
    void newStyleMeter_data();
    void newStyleMeter();
    void newStyleMeterAtSixteenPixels();
    void ledColourRules();
    void iconBoxCentresTheIcon();
    void iconBufferIsReused();
    void tooltipText_data();
    void tooltipText();
    void samePixels_data();
    void samePixels();
};

void TestTrayIconPainter::squaresFollowTheIconSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<IconRect>("sent");
    QTest::addColumn<IconRect>("received");
    // The squares end at 31, not 32, so the last column and row of the icon stay empty.
    QTest::newRow("32") << QSize(32, 32) << IconRect{0, 0, 19, 19} << IconRect{12, 12, 31, 31};
    QTest::newRow("16") << QSize(16, 16) << IconRect{0, 0, 9, 9} << IconRect{6, 6, 15, 15};
    // An icon that is not square shows that width and height are worked out separately. The sent
    // rectangle is 14 by 12 but the received one 14 by 11, so the two cannot be assumed to be
    // equal in size.
    QTest::newRow("24 by 20") << QSize(24, 20) << IconRect{0, 0, 14, 12} << IconRect{9, 8, 23, 19};
}

void TestTrayIconPainter::squaresFollowTheIconSize()
{
    QFETCH(QSize, size);
    QFETCH(IconRect, sent);
    QFETCH(IconRect, received);
    const TraySquares squares = TrayIconSquares(size);
    QVERIFY(squares.Sent == sent);
    QVERIFY(squares.Received == received);
}

void TestTrayIconPainter::framesAndMask_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<IconRect>("sent");
    QTest::addColumn<IconRect>("received");
    QTest::newRow("32") << 32 << IconRect{0, 0, 19, 19} << IconRect{12, 12, 31, 31};
    QTest::newRow("16") << 16 << IconRect{0, 0, 9, 9} << IconRect{6, 6, 15, 15};
}

void TestTrayIconPainter::framesAndMask()
{
    QFETCH(int, side);
    QFETCH(IconRect, sent);
    QFETCH(IconRect, received);
    // Sent is idle and received busy, so the two insides have different colours and the overlap
    // shows which was drawn last.
    const QImage icon = DrawTrayIcon(QSize(side, side), Showing(Style(false), 0, 500), ButtonFace);
    QCOMPARE(icon.size(), QSize(side, side));
    QCOMPARE(icon.format(), QImage::Format_ARGB32);

    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The sent square starts at (0, 0), so only its right and bottom edges need testing.
            // At 32 pixels the two squares cover 361 each and share 7 by 7, which leaves 361 + 361
            // - 49 = 673 opaque pixels.
            const bool inSent = x < sent.Right && y < sent.Bottom;
            const bool inReceived =
                x >= received.Left && y >= received.Top && x < received.Right && y < received.Bottom;
            QCOMPARE(Opaque(icon, x, y), inSent || inReceived);
            if (!inSent && !inReceived)
                QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
        }
    CheckFrame(icon, received);
    // The sent frame where the received square does not cover it.
    for (int y = 0; y < sent.Bottom; ++y)
        QCOMPARE(Colour(icon, 0, y), Black);
    for (int x = 1; x < sent.Right; ++x) {
        QCOMPARE(Colour(icon, x, 0), Black);
        QCOMPARE(Colour(icon, x, 1), Silver);
    }
    QCOMPARE(Colour(icon, sent.Right - 1, 2), Silver);
    QCOMPARE(Colour(icon, 2, sent.Bottom - 1), Silver);
    // The received square is drawn second: the overlap shows its frame and inside.
    QCOMPARE(Colour(icon, received.Left, received.Top + 3), Black);
    QCOMPARE(Colour(icon, received.Left + 2, received.Top + 2), Busy);
    // The last corner of the sent square would be silver on its own; the received inside covers
    // it.
    QCOMPARE(Colour(icon, sent.Right - 1, sent.Bottom - 1), Busy);
    QCOMPARE(Colour(icon, 2, 2), Idle);
    // The last inner column of the sent square, one row above the received one: the idle colour
    // reaches right up to the overlap.
    QCOMPARE(Colour(icon, sent.Right - 2, received.Top - 1), Idle);
}

void TestTrayIconPainter::classicColours()
{
    const QImage busyIdle = DrawTrayIcon(QSize(32, 32), Showing(Style(false), 0, 500), ButtonFace);
    QCOMPARE(Colour(busyIdle, 5, 5), Idle);
    QCOMPARE(Colour(busyIdle, 25, 25), Busy);
    // A sample of 7 is far below the maximum of 100 and still gives the full busy colour, because
    // the classic style asks only whether the sample is above zero.
    const QImage idleBusy = DrawTrayIcon(QSize(32, 32), Showing(Style(false), 7, 0), ButtonFace);
    QCOMPARE(Colour(idleBusy, 5, 5), Busy);
    QCOMPARE(Colour(idleBusy, 25, 25), Idle);
    // Classic squares are filled whole, whatever the scale.
    QCOMPARE(RowsOf(idleBusy, {0, 0, 19, 19}, 5, Busy), 16);
}

void TestTrayIconPainter::errorDrawsBothSquaresRed()
{
    for (bool newColor : {false, true}) {
        const QImage icon = DrawTrayIcon(QSize(32, 32), Showing(Style(newColor, true), -1, -1), ButtonFace);
        // Column 5 lies left of the received square and column 20 right of the sent one, so the 16
        // inner rows can be seen in both.
        QCOMPARE(RowsOf(icon, {0, 0, 19, 19}, 5, Red), 16);
        QCOMPARE(RowsOf(icon, {12, 12, 31, 31}, 20, Red), 16);
        CheckFrame(icon, {12, 12, 31, 31});
    }
    // Busy samples in the error state draw no meter.
    const QImage busy = DrawTrayIcon(QSize(32, 32), Showing(Style(true, true), 50, 300), ButtonFace);
    QCOMPARE(RowsOf(busy, {12, 12, 31, 31}, 20, Red), 16);
}

void TestTrayIconPainter::newStyleMeter_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<int>("blackRows"); // from the top of the 16-row inner square
    QTest::addColumn<int>("greenRows");
    QTest::newRow("at the maximum: full") << qint64(100) << 0 << 16;
    QTest::newRow("half: upper half black") << qint64(50) << 8 << 8;
    QTest::newRow("a quarter") << qint64(25) << 12 << 4;
    // The black part is (100 - 1)% of 16 rows = 15.84, cut to 15, so even the smallest busy sample
    // keeps one green row.
    QTest::newRow("one byte: 99% black, truncated") << qint64(1) << 15 << 1;
    // Above the maximum the bar shrinks again by the amount in excess: 50 too many leave 50%
    // black, the same picture as for a sample of 50.
    QTest::newRow("150%: shorter by the excess") << qint64(150) << 8 << 8;
    QTest::newRow("twice the maximum: nothing green") << qint64(200) << 16 << 0;
    // The sample is larger than a signed 32-bit integer holds, hence the qint64 column. The black
    // part stays limited to the 16 rows.
    QTest::newRow("far above: nothing green") << qint64(4294967246) << 16 << 0;
}

void TestTrayIconPainter::newStyleMeter()
{
    QFETCH(qint64, received);
    QFETCH(int, blackRows);
    QFETCH(int, greenRows);
    const IconRect r{12, 12, 31, 31};
    const QImage icon = DrawTrayIcon(QSize(32, 32), Showing(Style(true), 0, received), ButtonFace);
    // Looks at the whole inside, since RowsOf counts rows in one column and would not notice black
    // and green in the wrong order.
    for (int x = 14; x < 30; ++x) {
        for (int y = 14; y < 30; ++y)
            QCOMPARE(Colour(icon, x, y), y < 14 + blackRows ? Black : Busy);
    }
    QCOMPARE(RowsOf(icon, r, 20, Busy), greenRows);
    CheckFrame(icon, r);
    // The idle sent square shows the button face.
    QCOMPARE(Colour(icon, 5, 5), ButtonFace);
}

void TestTrayIconPainter::newStyleMeterAtSixteenPixels()
{
    // Inner squares of 6 rows: sent (2, 2, 8, 8), received (8, 8, 14, 14).
    const QImage icon = DrawTrayIcon(QSize(16, 16), Showing(Style(true, false, 100), 50, 100), ButtonFace);
    // Half the maximum blackens 3 of the 6 inner rows, which are rows 2 to 4, and green starts at
    // row 5.
    for (int y = 2; y < 6; ++y)
        QCOMPARE(Colour(icon, 3, y), y < 5 ? Black : Busy);
    QCOMPARE(RowsOf(icon, {6, 6, 15, 15}, 10, Busy), 6);
    // One pixel beyond both squares and one in the free corner at the top right: the mask holds at
    // this size too.
    QCOMPARE(qAlpha(icon.pixel(15, 15)), 0);
    QCOMPARE(qAlpha(icon.pixel(12, 3)), 0);
}

void TestTrayIconPainter::ledColourRules()
{
    // The style matters only for an idle square, dark green in classic and button face in new.
    // Busy is the same in both, zero and negative samples are idle, and an error overrides style
    // and sample.
    QCOMPARE(LedColor(Style(false), 1, ButtonFace), Busy);
    QCOMPARE(LedColor(Style(false), 0, ButtonFace), Idle);
    QCOMPARE(LedColor(Style(false), -1, ButtonFace), Idle);
    QCOMPARE(LedColor(Style(true), 1, ButtonFace), Busy);
    QCOMPARE(LedColor(Style(true), 0, ButtonFace), ButtonFace);
    QCOMPARE(LedColor(Style(true, true), 1, ButtonFace), Red);
    QCOMPARE(LedColor(Style(false, true), 0, ButtonFace), Red);
}

void TestTrayIconPainter::iconBoxCentresTheIcon()
{
    const QImage icon = DrawTrayIcon(QSize(32, 32), Showing(Style(false), 0, 500), ButtonFace);
    QImage box;
    // The box starts as a null image and is given its size by the call. The same object then goes
    // through two more sizes below.
    PaintIconBox(box, QSize(32, 65), icon, ButtonFace);
    QCOMPARE(box.size(), QSize(32, 65));
    const int top = 65 / 2 - 32 / 2; // 16
    QCOMPARE(Colour(box, 0, top - 1), ButtonFace);
    QCOMPARE(Colour(box, 0, top), Black);
    QCOMPARE(Colour(box, 5, top + 5), Idle);
    QCOMPARE(Colour(box, 25, top + 25), Busy);
    QCOMPARE(Colour(box, 25, top + 5), ButtonFace); // transparent in the icon
    QCOMPARE(Colour(box, 31, top + 31), ButtonFace);
    QCOMPARE(Colour(box, 30, top + 30), Silver);
    QCOMPARE(Colour(box, 10, top + 32), ButtonFace);

    // A box lower than the icon clips it; the icon starts above the box.
    PaintIconBox(box, QSize(32, 20), icon, ButtonFace);
    // The icon starts at row 10 - 16 = -6, so its first 6 rows are cut off. Box row 19 shows icon
    // row 25, and box row 0 shows icon row 6.
    QCOMPARE(Colour(box, 25, 25 + (20 / 2 - 16)), Busy);
    QCOMPARE(Colour(box, 5, 0), Idle);

    // A scaled screen (ratio 2): the same logical box, with the icon drawn at 64 pixels, not enlarged.
    const QImage sharp = DrawTrayIcon(QSize(64, 64), Showing(Style(false), 0, 500), ButtonFace);
    PaintIconBox(box, QSize(32, 65), sharp, ButtonFace, 2.0);
    QCOMPARE(box.size(), QSize(64, 130));
    QCOMPARE(box.devicePixelRatio(), 2.0);
    // The position is worked out in logical pixels and then doubled, 2 * 16 = 32. Centring 64 in
    // 130 device pixels directly would give 33.
    const int deviceTop = 2 * top; // 32
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            QCOMPARE(Colour(box, x, deviceTop + y),
                     qAlpha(sharp.pixel(x, y)) ? sharp.pixel(x, y) : ButtonFace);
    QCOMPARE(Colour(box, 0, deviceTop - 1), ButtonFace);
    // An icon enlarged from 32 pixels would have a black line two pixels wide, so (1, 1) would be
    // black instead of silver.
    QCOMPARE(Colour(box, 1, deviceTop + 1), Silver); // one device pixel of frame: drawn at 64
    QCOMPARE(Colour(box, 2, deviceTop + 2), Idle);
}

void TestTrayIconPainter::iconBufferIsReused()
{
    QImage icon;
    DrawTrayIcon(icon, QSize(32, 32), Showing(Style(false), 0, 0), ButtonFace);
    // constBits() does not detach, unlike bits(). A copy of icon held between the two draws would
    // share the data and could force a new buffer.
    const uchar* buffer = icon.constBits();
    DrawTrayIcon(icon, QSize(32, 32), Showing(Style(false), 9, 9), ButtonFace);
    QCOMPARE(icon.constBits(), buffer);
    QCOMPARE(Colour(icon, 5, 5), Busy);
    // This pixel belongs to neither square, so drawing into a used buffer has to leave it
    // transparent as well.
    QCOMPARE(qAlpha(icon.pixel(25, 5)), 0);
}

void TestTrayIconPainter::tooltipText_data()
{
    QTest::addColumn<std::string>("hint");
    QTest::addColumn<std::string>("shown");
    // Each carriage return of the hint becomes a line feed.
    QTest::newRow("lines") << std::string("Sorvane [host] eth0\rSent: 0 bps\rRecv: 1.5 kb/s")
                           << std::string("Sorvane [host] eth0\nSent: 0 bps\nRecv: 1.5 kb/s");
    QTest::newRow("cut at the bar") << std::string("before|after") << std::string("before");
    QTest::newRow("cut to 63") << std::string(70, 'x') << std::string(63, 'x');
    QTest::newRow("63 stays") << std::string(63, 'y') << std::string(63, 'y');
    // The two bytes of the UTF-8 letter count as one character, so 62 + 1 reaches the limit of 63
    // and the tail is dropped. Cutting by bytes would split the letter.
    QTest::newRow("multi-byte counts once")
        << std::string(62, 'z') + "\xC3\xBC" + "tail" << std::string(62, 'z') + "\xC3\xBC";
}

void TestTrayIconPainter::tooltipText()
{
    QFETCH(std::string, hint);
    QFETCH(std::string, shown);
    QCOMPARE(TrayTooltipText(hint), shown);
}

void TestTrayIconPainter::samePixels_data()
{
    QTest::addColumn<TrayLook>("a");
    QTest::addColumn<TrayLook>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("classic, both busy")
        << Showing(Style(false), 5, 700) << Showing(Style(false), 90, 1) << true;
    QTest::newRow("classic, sent idle")
        << Showing(Style(false), 0, 7) << Showing(Style(false), 3, 7) << false;
    QTest::newRow("classic, negative is idle")
        << Showing(Style(false), -1, 0) << Showing(Style(false), 0, 0) << true;
    // Maximum scales only the meter, so in the classic style it has no influence on the picture.
    QTest::newRow("classic, other maximum")
        << Showing(Style(false, false, 10), 5, 5) << Showing(Style(false, false, 99), 5, 5) << true;
    // Red squares look alike in both styles and for whatever samples, so style and samples drop
    // out of the comparison.
    QTest::newRow("error, any values")
        << Showing(Style(false, true), -1, -1) << Showing(Style(true, true), 50, 0) << true;
    QTest::newRow("error or not") << Showing(Style(false, true), 0, 0) << Showing(Style(false), 0, 0)
                                  << false;
    QTest::newRow("meter, same values")
        << Showing(Style(true), 50, 20) << Showing(Style(true), 50, 20) << true;
    QTest::newRow("meter, other value")
        << Showing(Style(true), 50, 20) << Showing(Style(true), 10, 20) << false;
    // The same sample fills half the meter at a maximum of 100 but an eighth at 400: 8 green rows
    // against 2.
    QTest::newRow("meter, other maximum")
        << Showing(Style(true, false, 100), 50, 0) << Showing(Style(true, false, 400), 50, 0) << false;
    // Idle squares show the button face and no meter, so neither the maximum nor the difference
    // between -3 and 0 can be seen.
    QTest::newRow("meter, idle, other maximum")
        << Showing(Style(true, false, 100), 0, -3) << Showing(Style(true, false, 400), 0, 0) << true;
    QTest::newRow("meter or classic")
        << Showing(Style(true), 50, 100) << Showing(Style(false), 50, 100) << false;
}

void TestTrayIconPainter::samePixels()
{
    QFETCH(TrayLook, a);
    QFETCH(TrayLook, b);
    QFETCH(bool, same);
    QCOMPARE(SamePixels(a, b), same);
    // The answer must not depend on the order of the two looks.
    QCOMPARE(SamePixels(b, a), same);
    // The answer is the drawing's: at every size the tray asks for, equal looks draw equal pictures,
    // and the looks told apart differ at the standard size.
    for (int side : {16, 22, 24, 32, 48, 64}) {
        // QImage compares size and content, so a single differing pixel makes this false.
        // Inequality is required at 32 only, since at fewer rows two different samples may round
        // to the same meter.
        const bool equal =
            DrawTrayIcon(QSize(side, side), a, ButtonFace) == DrawTrayIcon(QSize(side, side), b, ButtonFace);
        if (same)
            QVERIFY2(equal, qPrintable(QString::number(side)));
        else if (side == 32)
            QVERIFY(!equal);
    }
}

QTEST_MAIN(TestTrayIconPainter)
#include "TestTrayIconPainter.moc"
