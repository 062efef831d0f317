// SPDX-License-Identifier: GPL-3.0-or-later
#include "GraphLayout.h"

#include <QtTest/QTest>

// Checks the arithmetic that splits a window's outer size into a send graph, an icon box and a
// receive graph side by side. Each data row gives a size, an icon width and a view mode with the
// three expected rectangles; the test computes the layout once per row and compares exactly, so a
// shift of one pixel fails.
class TestGraphLayout : public QObject
{
    Q_OBJECT

private slots:
    void placesGraphsAroundIconBox_data();
    void placesGraphsAroundIconBox();
};

void TestGraphLayout::placesGraphsAroundIconBox_data()
{
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<int>("iconWidth");
    QTest::addColumn<bool>("fullView");
    QTest::addColumn<QRect>("send");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QRect>("receive");

    // Rectangles are x, y, width, height: send ends at 6 + 164 = 170, the icon box spans 178 to
    // 210, receive 216 to 380.
    QTest::newRow("start size, full view") << QSize(400, 299) << 32 << true << QRect(6, 20, 164, 180)
                                           << QRect(178, 20, 32, 180) << QRect(216, 20, 164, 180);
    QTest::newRow("minimum width") << QSize(200, 299) << 32 << true << QRect(6, 20, 64, 180)
                                   << QRect(78, 20, 32, 180) << QRect(116, 20, 64, 180);
    // Full view takes 299 - 180 = 119 pixels off the height, compact view only 280 - 210 = 70.
    QTest::newRow("compact view keeps the status bar's room")
        << QSize(400, 280) << 32 << false << QRect(6, 20, 164, 210) << QRect(178, 20, 32, 210)
        << QRect(216, 20, 164, 210);
    // The graphs stay 164 wide; the wider icon box ends at 211, one pixel nearer to receive.
    QTest::newRow("odd width truncates both halves")
        << QSize(401, 299) << 33 << true << QRect(6, 20, 164, 180) << QRect(178, 20, 33, 180)
        << QRect(216, 20, 164, 180);
    QTest::newRow("small icons") << QSize(513, 313) << 16 << true << QRect(6, 20, 228, 194)
                                 << QRect(242, 20, 16, 194) << QRect(264, 20, 228, 194);
    QTest::newRow("minimum size") << QSize(200, 140) << 32 << true << QRect(6, 20, 64, 21)
                                  << QRect(78, 20, 32, 21) << QRect(116, 20, 64, 21);
}

void TestGraphLayout::placesGraphsAroundIconBox()
{
    QFETCH(QSize, outer);
    QFETCH(int, iconWidth);
    QFETCH(bool, fullView);
    QFETCH(QRect, send);
    QFETCH(QRect, icon);
    QFETCH(QRect, receive);

    const GraphLayout layout = GraphLayout::Compute(outer, iconWidth, fullView, 19);
    QCOMPARE(layout.Send, send);
    QCOMPARE(layout.Icon, icon);
    QCOMPARE(layout.Receive, receive);
    QCOMPARE(layout.ReceivedLabelLeft, receive.left());
}

QTEST_APPLESS_MAIN(TestGraphLayout)
#include "TestGraphLayout.moc"
