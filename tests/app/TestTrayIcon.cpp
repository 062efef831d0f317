#include "TrayIcon.h"

#include "Printing.h"

#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>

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
};

void TestTrayIcon::hintShowsTextBeforeBar_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");

    QTest::newRow("three lines") << "Sorvane [host] eth0\rSent: 0 bps\rRecv: 12 bps"
                                 << "Sorvane [host] eth0\nSent: 0 bps\nRecv: 12 bps";
    QTest::newRow("text after a bar is dropped") << "Sorvane [a|b] eth0"
                                                 << "Sorvane [a";
    QTest::newRow("63 characters stay") << QString(63, u'x') << QString(63, u'x');
    QTest::newRow("cut after 63 characters") << QString(70, u'y') << QString(63, u'y');
    QTest::newRow("characters, not bytes") << QString(64, u'\u00e9') << QString(63, u'\u00e9');
    QTest::newRow("empty") << QString() << QString();
}

void TestTrayIcon::hintShowsTextBeforeBar()
{
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    TTrayIcon tray;
    tray.SetHint(hint.toStdString());
    QCOMPARE(tray.Hint(), shown);
    QCOMPARE(tray.findChild<QSystemTrayIcon*>()->toolTip(), shown);
}

void TestTrayIcon::clickComesFromLeftAndRightButtons_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left") << int(QSystemTrayIcon::Trigger) << 1;
    QTest::newRow("right") << int(QSystemTrayIcon::Context) << 1;
    QTest::newRow("double") << int(QSystemTrayIcon::DoubleClick) << 1;
    QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
}

void TestTrayIcon::clickComesFromLeftAndRightButtons()
{
    QFETCH(int, reason);
    QFETCH(int, clicks);
    TTrayIcon tray;
    QSignalSpy spy(&tray, &TTrayIcon::Click);
    auto* system = tray.findChild<QSystemTrayIcon*>();
    QVERIFY(system);
    QVERIFY(!system->contextMenu());
    emit system->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(spy.count(), clicks);
}

void TestTrayIcon::shownWhileActiveWithImage()
{
    TTrayIcon tray;
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(qRgb(240, 0, 0));

    tray.SetActive(true);
    QVERIFY2(!tray.Shown(), "no image yet: nothing to show");
    tray.SetIcon(red);
    QVERIFY(tray.Shown());
    QVERIFY(!tray.findChild<QSystemTrayIcon*>()->icon().isNull());
    tray.SetActive(false);
    QVERIFY(!tray.Shown());
    tray.SetActive(true);
    QVERIFY(tray.Shown());
    tray.SetIcon(QImage());
    QVERIFY(!tray.Shown());
}

void TestTrayIcon::keepsItsOwnCopyOfTheImage()
{
    TTrayIcon tray;
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(qRgb(0, 240, 0));
    tray.SetIcon(picture);
    picture.fill(qRgb(240, 0, 0)); // the drawing side reuses its buffer
    QCOMPARE(tray.Icon().pixel(5, 5), qRgb(0, 240, 0));
    tray.SetIcon(picture);
    QCOMPARE(tray.Icon().pixel(5, 5), qRgb(240, 0, 0));
}

QTEST_MAIN(TestTrayIcon)
#include "TestTrayIcon.moc"
