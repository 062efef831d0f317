// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptionFont.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QtTest/QTest>

#include <string>

// Lets QTest carry std::string as a column type in the data table and fetch it again.
Q_DECLARE_METATYPE(std::string)

namespace {

// Every picture starts with the same size, format and black fill, so two of them differ only by
// what was drawn.
QImage Blank()
{
    QImage image(120, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

} // namespace

class TestCaptionFont : public QObject
{
    Q_OBJECT

private slots:
    void pointsBecomeWholePixelsAt96Dpi();
    void drawsLikeTheTextLayoutWithoutKerning_data();
    void drawsLikeTheTextLayoutWithoutKerning();
    void widthIsTheSumOfWholePixelAdvances();
    void characterMissingFromTheFaceFallsBack();
};

// A point is 1/72 inch, so 10 points give 10 * 96 / 72 = 13.33, cut to 13 pixels, and 7 points
// give 9.33, cut to 9.
void TestCaptionFont::pointsBecomeWholePixelsAt96Dpi()
{
    QCOMPARE(CaptionFont(QStringLiteral("Arial"), 10).Font().pixelSize(), 13);
    QCOMPARE(CaptionFont(QStringLiteral("Arial"), 7).Font().pixelSize(), 9);
    const CaptionFont font(QStringLiteral("Arial"), 10);
    QCOMPARE(font.Height(), QFontMetrics(font.Font()).height());
    QVERIFY(font.Ascent() > 0 && font.Ascent() < font.Height());
}

void TestCaptionFont::drawsLikeTheTextLayoutWithoutKerning_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<std::string>("text");
    QTest::newRow("rate") << 10 << std::string("1023 bps");
    QTest::newRow("help prefix") << 10 << std::string("Current: 4194304.0 kb/s");
    QTest::newRow("small") << 7 << std::string("Max: 1,5 kb/s");
    QTest::newRow("tag") << 7 << std::string("Average");
}

void TestCaptionFont::drawsLikeTheTextLayoutWithoutKerning()
{
    QFETCH(int, points);
    QFETCH(std::string, text);
    CaptionFont font(QStringLiteral("Arial"), points);

    QImage cached = Blank();
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&cached);
        painter.setPen(Qt::white);
        font.Draw(painter, 3, 2, text);
    }
    QImage laidOut = Blank();
    {
        QFont plain = font.Font();
        plain.setKerning(false);
        QPainter painter(&laidOut);
        painter.setPen(Qt::white);
        painter.setFont(plain);
        // drawText takes the baseline while Draw is given the top of the text, hence the ascent
        // added to the same y of 2.
        painter.drawText(3, 2 + font.Ascent(), QString::fromStdString(text));
    }
    // Without this check, two pictures left black would count as equal.
    QVERIFY(cached != Blank());
    QCOMPARE(cached, laidOut);
}

void TestCaptionFont::widthIsTheSumOfWholePixelAdvances()
{
    CaptionFont font(QStringLiteral("Arial"), 10);
    const QFontMetrics metrics(font.Font());
    int sum = 0;
    // Each character is measured alone, so kerning between neighbours cannot enter the sum.
    for (QChar c : QStringLiteral("12.5 kb/s"))
        sum += metrics.horizontalAdvance(c);
    QCOMPARE(font.Width("12.5 kb/s"), sum);
    QCOMPARE(font.Width(""), 0);
    QVERIFY(font.Width("10.0 kb/s") > font.Width("1.0 kb/s"));
}

void TestCaptionFont::characterMissingFromTheFaceFallsBack()
{
    // A CJK decimal separator is not in the Latin face; the text is still drawn and measured.
    CaptionFont font(QStringLiteral("Arial"), 10);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 5 would join \x82.
    const std::string text = "1\xE3\x80\x82"
                             "5 kb/s"; // U+3002
    QImage image = Blank();
    {
        QPainter painter(&image);
        painter.setPen(Qt::white);
        font.Draw(painter, 0, 0, text);
    }
    QVERIFY(image != Blank());
    // The same text without the separator must be narrower, which shows that the missing character
    // adds a width of its own.
    QVERIFY(font.Width(text) > font.Width("15 kb/s"));
}

// Supplies main() with the application object that Qt's fonts need.
QTEST_MAIN(TestCaptionFont)
#include "TestCaptionFont.moc"
