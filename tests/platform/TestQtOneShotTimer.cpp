// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "QtOneShotTimer.h"

#include <QtTest/QTest>

// Counts the expiries of a QtOneShotTimer through lambdas that capture local counters, while
// QTest's waits run the event loop. One test lets a start run out and then swaps the handler; the
// other checks that a restart or a stop discards the expiry still pending.
class TestQtOneShotTimer : public QObject
{
    Q_OBJECT

private slots:
    void expiresOnceAfterStart();
    void restartAndStopForgetTheEarlierStart();
};

void TestQtOneShotTimer::expiresOnceAfterStart()
{
    int expiries = 0;
    QtOneShotTimer timer([&expiries] { ++expiries; });
    timer.Start(20);
    QVERIFY(timer.IsActive());
    QCOMPARE(expiries, 0); // only the event loop runs the expiry
    QTRY_COMPARE(expiries, 1);
    QVERIFY(!timer.IsActive());
    // Five times the 20 ms interval, so a repeating timer would have counted again.
    QTest::qWait(100);
    QCOMPARE(expiries, 1); // single shot

    int replaced = 0;
    timer.SetOnExpiry([&replaced] { ++replaced; });
    timer.Start(1);
    QTRY_COMPARE(replaced, 1);
    QCOMPARE(expiries, 1);
}

void TestQtOneShotTimer::restartAndStopForgetTheEarlierStart()
{
    int expiries = 0;
    QtOneShotTimer timer([&expiries] { ++expiries; });
    timer.Start(1);
    timer.Start(100000); // the short start is forgotten
    QTest::qWait(100);
    QCOMPARE(expiries, 0);
    QVERIFY(timer.IsActive());

    timer.Stop();
    QVERIFY(!timer.IsActive());
    timer.Start(1);
    timer.Stop();
    QTest::qWait(100);
    QCOMPARE(expiries, 0);
}

QTEST_GUILESS_MAIN(TestQtOneShotTimer)
#include "TestQtOneShotTimer.moc"
