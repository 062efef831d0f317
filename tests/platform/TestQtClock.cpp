// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "QtClock.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest/QTest>

#include <ctime>

// Sets the process's time zone, reads QtClock once between two UTC readings and checks that its
// date and time fields, taken as local time in that zone, name an instant within those bounds.
class TestQtClock : public QObject
{
    Q_OBJECT

private slots:
    void nowIsLocalTime();
};

void TestQtClock::nowIsLocalTime()
{
    // A zone 5:45 east of UTC: a clock reading UTC instead would be hours off.
    qputenv("TZ", "Asia/Kathmandu");
    // The C library may keep the zone it read earlier, so the new TZ has to be loaded before the
    // clock is asked.
    tzset();

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const LocalDateTime now = QtClock().Now();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QDateTime local(QDate(now.Year, now.Month, now.Day),
                          QTime(now.Hour, now.Minute, now.Second, now.Millisecond),
                          QTimeZone(QByteArrayLiteral("Asia/Kathmandu")));
    QVERIFY(local.isValid());
    QVERIFY2(before <= local && local <= after, qPrintable(local.toString(Qt::ISODateWithMs)));
}

QTEST_GUILESS_MAIN(TestQtClock)
#include "TestQtClock.moc"
