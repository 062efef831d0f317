// SPDX-License-Identifier: GPL-3.0-or-later
// Notices on a bus of the test's own, to a stand-in notification service, as a desktop's
// notification daemon receives them; and what happens where none takes them.
#include "DesktopNotifications.h"

#include "Printing.h"
#include "PrivateBus.h"

#include <QSignalSpy>
#include <QtTest/QTest>

// Sends notices over a private D-Bus and checks that each ends as shown or is handed back to the
// caller. One bus serves all tests, while each test makes its own sender and, where needed, its
// own notification service, so that a service from one test does not answer in the next. Outcomes
// arrive later as signals; spies are therefore attached before sending, and the checks wait with
// the event loop running.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceShowsTheNotice();
    void noticeComesBackWhereNoServiceTakesIt_data();
    void noticeComesBackWhereNoServiceTakesIt();
    void serviceThatLeavesLaterGivesTheNoticeBack();

private:
    std::unique_ptr<PrivateBus> FBus;
};

void TestDesktopNotifications::initTestCase()
{
    FBus = std::make_unique<PrivateBus>();
    // A failure here makes Qt Test skip the other tests, which all need the address.
    QVERIFY2(!FBus->Address().isEmpty(), "dbus-daemon did not start");
}

void TestDesktopNotifications::serviceShowsTheNotice()
{
    NotificationServer server;
    QVERIFY(server.Start(FBus->Address()));
    DesktopNotifications notices(FBus->Address());
    QSignalSpy shown(&notices, &DesktopNotifications::Shown);
    QSignalSpy unavailable(&notices, &DesktopNotifications::Unavailable);
    notices.Notify(QStringLiteral("Sorvane: 80 % of the monthly allowance used"),
                   QStringLiteral("This month: 80.00GB of 100.00GB\nsince 1 Dec – übrig"));
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
    // The number that comes with the signal is 1 for the first notice a newly started service
    // takes.
    QCOMPARE(shown.first().first().toUInt(), 1u);
    QCOMPARE(unavailable.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 1, 5000);
    // The service records a notice as one line, with bars between name, title and body. The line
    // break in the body therefore appears as a backslash and an n, and the text is compared as
    // UTF-8 to cover the dash and the umlaut.
    QCOMPARE(
        server.Notices(),
        QList<QByteArray>{QStringLiteral("notify Sorvane|Sorvane: 80 % of the monthly allowance used|This "
                                         "month: 80.00GB of 100.00GB\\nsince 1 Dec – übrig")
                              .toUtf8()});
}

void TestDesktopNotifications::noticeComesBackWhereNoServiceTakesIt_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("no service on the bus") << QStringLiteral("none");
    QTest::newRow("service answers an error") << QStringLiteral("failing");
    QTest::newRow("no bus at the address") << QStringLiteral("no bus");
}

void TestDesktopNotifications::noticeComesBackWhereNoServiceTakesIt()
{
    QFETCH(QString, where);
    NotificationServer server;
    if (where == QLatin1String("failing"))
        QVERIFY(server.Start(FBus->Address(), true));
    const QByteArray address = where == QLatin1String("no bus")
                                   ? QByteArray("unix:path=/nonexistent/sorvane-test-bus")
                                   : FBus->Address();
    DesktopNotifications notices(address);
    QSignalSpy shown(&notices, &DesktopNotifications::Shown);
    QSignalSpy unavailable(&notices, &DesktopNotifications::Unavailable);
    notices.Notify(QStringLiteral("Sorvane: monthly allowance used up"), QStringLiteral("body"));
    // Checked before the event loop runs again, so a caller's handler cannot be entered while the
    // caller is still inside Notify.
    QCOMPARE(unavailable.size(), 0); // handed back later, never from inside the call
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 1, 10000);
    // Title and body come back whole, so the caller can present the notice in another way without
    // having kept it.
    QCOMPARE(unavailable.first().at(0).toString(), QStringLiteral("Sorvane: monthly allowance used up"));
    QCOMPARE(unavailable.first().at(1).toString(), QStringLiteral("body"));
    QCOMPARE(shown.size(), 0);
    if (where == QLatin1String("failing")) {
        QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 1, 5000); // it was asked, and refused
    }
}

void TestDesktopNotifications::serviceThatLeavesLaterGivesTheNoticeBack()
{
    DesktopNotifications notices(FBus->Address());
    QSignalSpy shown(&notices, &DesktopNotifications::Shown);
    QSignalSpy unavailable(&notices, &DesktopNotifications::Unavailable);
    {
        // Lives only in this block: its end takes the service off the bus before the second notice
        // is sent. The wait for the first one must stay inside, or the service could leave before
        // answering.
        NotificationServer server;
        QVERIFY(server.Start(FBus->Address()));
        notices.Notify(QStringLiteral("first"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
    }
    notices.Notify(QStringLiteral("second"), QString()); // on the same connection
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 1, 10000);
    QCOMPARE(unavailable.first().at(0).toString(), QStringLiteral("second"));
    NotificationServer again;
    QVERIFY(again.Start(FBus->Address()));
    notices.Notify(QStringLiteral("third"), QString());
    // The spy has been counting since the start, so two means the first and the third; the sender
    // has found the new service without being set up again.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(again.Notices().size(), 1, 5000);
    // The new service sees the third notice alone: one that was handed back is not sent again
    // later. The empty body leaves nothing after the last bar.
    QCOMPARE(again.Notices(), QList<QByteArray>{"notify Sorvane|third|"});
}

// The signals and waits need an event loop, hence an application object, but no display.
QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "TestDesktopNotifications.moc"
