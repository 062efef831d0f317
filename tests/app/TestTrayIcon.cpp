// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayIcon.h"

#include "Printing.h"

#include <TrayIconPainter.h>

#include <QIcon>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>

namespace {

/// Only the X11 tray, which the offscreen platform lets the test drive by hand.
TTrayIcon::Options X11Only()
{
    TTrayIcon::Options options;
    options.StatusNotifier = false;
    return options;
}

/// A picture of one colour at any size.
TTrayIcon::IconPainter Plain(QRgb colour)
{
    // The painter holds the colour by value, so it can still be called long after Plain has
    // returned.
    return [colour](QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        // This fill stores the raw pixel value. It works with a QRgb because ARGB32 keeps pixels
        // in that same layout; another format would need a QColor here.
        image.fill(colour);
        return image;
    };
}

/// The monitor's icon in the error look, at any size.
QImage RedIcon(QSize size)
{
    // Serves both as the painter handed to the tray and as the expected picture. Comparisons with
    // it therefore check size and placement; the look itself is pinned by the pixel checks in
    // picturesDrawnAtEachSize.
    return DrawTrayIcon(size, TrayLook{true, false, -1, -1, 1}, qRgb(240, 240, 240));
}

} // namespace

// Every test builds its own tray from X11Only, so no state passes between them and they may run in
// any order. Qt Test calls a slot once per row of the slot with the same name plus _data.
class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void hintShowsTextBeforeBar_data();
    void hintShowsTextBeforeBar();
    void clickComesFromLeftAndRightButtons_data();
    void clickComesFromLeftAndRightButtons();
    void shownWhileActiveWithImage();
    void keepsItsOwnCopyOfTheImage();
    void picturesDrawnAtEachSize();
    void x11TrayDrawsAtItsSizeAndPixelRatio_data();
    void x11TrayDrawsAtItsSizeAndPixelRatio();
};

void TestTrayIcon::hintShowsTextBeforeBar_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("shown");

    // Carriage returns in the hint come out as line feeds.
    QTest::newRow("three lines") << "Sorvane [host] eth0\rSent: 0 bps\rRecv: 12 bps" << QString()
                                 << "Sorvane [host] eth0\nSent: 0 bps\nRecv: 12 bps";
    QTest::newRow("text after a bar is dropped") << "Sorvane [a|b] eth0" << QString() << "Sorvane [a";
    QTest::newRow("63 characters stay") << QString(63, u'x') << QString() << QString(63, u'x');
    // 70 characters lose their last 7. With the row above it this pins the limit at exactly 63.
    QTest::newRow("cut after 63 characters") << QString(70, u'y') << QString() << QString(63, u'y');
    // Each of these takes two bytes in UTF-8, the form in which the test passes the hint. A limit
    // of 63 bytes would leave only 31 whole characters.
    QTest::newRow("characters, not bytes") << QString(64, u'\u00e9') << QString() << QString(63, u'\u00e9');
    QTest::newRow("empty") << QString() << QString() << QString();
    const QString use = QStringLiteral("80.00 GB of 100.00 GB received and sent this month (80 %)");
    // The note is joined after the cut, on a line of its own, and does not count towards the 63
    // characters.
    QTest::newRow("note under the cut hint") << QString(70, u'y') << use << QString(63, u'y') + u'\n' + use;
    QTest::newRow("note under three lines") << "Sorvane [host] eth0\rSent: 0 bps\rRecv: 12 bps" << use
                                            << "Sorvane [host] eth0\nSent: 0 bps\nRecv: 12 bps\n" + use;
}

void TestTrayIcon::hintShowsTextBeforeBar()
{
    QFETCH(QString, hint);
    QFETCH(QString, note);
    QFETCH(QString, shown);
    TTrayIcon tray(X11Only());
    tray.SetIcon(Plain(qRgb(240, 0, 0)));
    tray.SetActive(true);
    tray.SetNote(note);
    tray.SetHint(hint.toStdString());
    QCOMPARE(tray.Hint(), shown);
    QCOMPARE(tray.XEmbedIcon()->toolTip(), shown);
    // The note may come after the hint, and go again.
    TTrayIcon later(X11Only());
    // This tray gets no icon and is never made active: the text must be right without being shown.
    later.SetHint(hint.toStdString());
    later.SetNote(note);
    QCOMPARE(later.Hint(), shown);
    later.SetNote(QString());
    // Compared with the bare hint text, not with shown, which still holds the note in the last two
    // rows.
    QCOMPARE(later.Hint(), QString::fromStdString(TrayTooltipText(hint.toStdString())));
}

void TestTrayIcon::clickComesFromLeftAndRightButtons_data()
{
    // The reason travels as an int, which needs no metatype declaration; the test casts it back to
    // the enum.
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left") << int(QSystemTrayIcon::Trigger) << 1;
    QTest::newRow("right") << int(QSystemTrayIcon::Context) << 1;
    // One activated signal gives one Click, also for a double click.
    QTest::newRow("double") << int(QSystemTrayIcon::DoubleClick) << 1;
    QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
}

void TestTrayIcon::clickComesFromLeftAndRightButtons()
{
    QFETCH(int, reason);
    QFETCH(int, clicks);
    TTrayIcon tray(X11Only());
    tray.SetIcon(Plain(qRgb(240, 0, 0)));
    tray.SetActive(true);
    QSignalSpy spy(&tray, &TTrayIcon::Click);
    auto* system = tray.XEmbedIcon();
    QVERIFY(system);
    // The right button has to arrive as Click, so no menu of the icon's own may take it.
    QVERIFY(!system->contextMenu());
    // Emitted by hand in place of a real mouse. The spy has to be in place before this.
    emit system->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(spy.count(), clicks);
}

void TestTrayIcon::shownWhileActiveWithImage()
{
    TTrayIcon tray(X11Only());
    tray.SetActive(true);
    QVERIFY2(!tray.Shown(), "no image yet: nothing to show");
    tray.SetIcon(Plain(qRgb(240, 0, 0)));
    QVERIFY(tray.Shown());
    QVERIFY(tray.XEmbedIcon()->isVisible());
    QVERIFY(!tray.XEmbedIcon()->icon().isNull());
    tray.SetActive(false);
    QVERIFY(!tray.Shown());
    QVERIFY(!tray.XEmbedIcon()->isVisible());
    // The painter given earlier survives the inactive spell, so no second SetIcon is needed.
    tray.SetActive(true);
    QVERIFY(tray.Shown());
    // Taking the painter away hides the icon although the tray is still active.
    tray.SetIcon(nullptr);
    QVERIFY(!tray.Shown());
    QVERIFY(!tray.XEmbedIcon()->isVisible());
}

void TestTrayIcon::keepsItsOwnCopyOfTheImage()
{
    TTrayIcon tray(X11Only());
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(qRgb(0, 240, 0));
    // The painter refers to picture itself, so drawing later would give red. Green below proves
    // that SetIcon drew at once and kept the pixels.
    tray.SetIcon([&picture](QSize) { return picture; });
    picture.fill(qRgb(240, 0, 0)); // the drawing side reuses its buffer
    QCOMPARE(tray.Icon().pixel(5, 5), qRgb(0, 240, 0));
    tray.SetIcon([&picture](QSize) { return picture; });
    QCOMPARE(tray.Icon().pixel(5, 5), qRgb(240, 0, 0));
}

void TestTrayIcon::picturesDrawnAtEachSize()
{
    TTrayIcon::Options options = X11Only();
    // The side of the picture that Icon() returns, checked against RedIcon at 24 by 24 below.
    options.StandardSize = 24;
    TTrayIcon tray(options);
    tray.SetIcon(RedIcon);
    QCOMPARE(tray.Icon(), RedIcon(QSize(24, 24)));
    QCOMPARE(tray.Pictures().size(), TTrayIcon::ItemSizes().size());
    for (int i = 0; i < tray.Pictures().size(); ++i) {
        const int side = TTrayIcon::ItemSizes()[i];
        QCOMPARE(tray.Pictures()[i], RedIcon(QSize(side, side)));
    }
    // Drawn, not scaled: at 16 pixels the frames are one pixel wide as at 64.
    const QImage& small = tray.Pictures().constFirst();
    // Black frame, grey frame, then the red inside, one pixel further in each time. Shrinking a
    // 64-pixel picture to 16 would melt blocks of 4 by 4 pixels into one and blur these steps.
    QCOMPARE(small.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(small.pixel(1, 1), qRgb(192, 192, 192));
    QCOMPARE(small.pixel(2, 2), qRgb(240, 0, 0));
}

void TestTrayIcon::x11TrayDrawsAtItsSizeAndPixelRatio_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("square"); // where the icon lands, device pixels
    QTest::newRow("32 by 32") << QSize(32, 32) << 1.0 << QRect(0, 0, 32, 32);
    QTest::newRow("40 by 40") << QSize(40, 40) << 1.0 << QRect(0, 0, 40, 40);
    // The shorter side, 22, sets the square, and (30 - 22) / 2 = 4 pixels stay free above it.
    QTest::newRow("22 by 30: square, centred") << QSize(22, 30) << 1.0 << QRect(0, 4, 22, 22);
    QTest::newRow("24 by 24 at ratio 2") << QSize(24, 24) << 2.0 << QRect(0, 0, 48, 48);
    // 22 * 1.5 = 33 device pixels, so the picture must be drawn at 33, not enlarged from 22.
    QTest::newRow("22 by 22 at ratio 1.5") << QSize(22, 22) << 1.5 << QRect(0, 0, 33, 33);
}

void TestTrayIcon::x11TrayDrawsAtItsSizeAndPixelRatio()
{
    QFETCH(QSize, window);
    QFETCH(qreal, ratio);
    QFETCH(QRect, square);
    TTrayIcon tray(X11Only());
    tray.SetIcon(RedIcon);
    tray.SetActive(true);

    // What the X11 tray icon window does in its paint event: the icon painted into its rectangle.
    QImage device(window * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that it works in window units and the ratio turns them
    // into device pixels.
    device.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels until it is filled.
    device.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&device);
        tray.XEmbedIcon()->icon().paint(&painter, QRect(QPoint(0, 0), window));
    }
    const QImage expected = RedIcon(square.size());
    // square is in device pixels, as copy expects. Images of different formats never compare
    // equal, hence the conversion from the premultiplied one.
    QImage drawn = device.copy(square).convertToFormat(QImage::Format_ARGB32);
    drawn.setDevicePixelRatio(1); // compared pixel for pixel
    QCOMPARE(drawn, expected);
}

// Supplies main with the application object that the tray needs. The moc file follows because a
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestTrayIcon)
#include "TestTrayIcon.moc"
