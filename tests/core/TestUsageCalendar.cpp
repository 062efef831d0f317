// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageCalendar.h"

#include <QtTest/QTest>

#include <cstdint>

/// Local days, hours and billing months, in a real zone with daylight saving (TZ=Europe/Berlin,
/// set by CMake): winter UTC+1, summer UTC+2; in 2026 the clock goes forward on 29 March at
/// 01:00 UTC and back on 25 October at 01:00 UTC.
class TestUsageCalendar : public QObject
{
    Q_OBJECT

private slots:
    void dayAndHourOfATime_data();
    void dayAndHourOfATime();
    void lengthOfADay_data();
    void lengthOfADay();
    void civilArithmetic_data();
    void civilArithmetic();
    void billingMonth_data();
    void billingMonth();
};

void TestUsageCalendar::dayAndHourOfATime_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("day");
    QTest::addColumn<qint64>("hourStart");
    // 2026-03-28 23:00 UTC is local midnight of 29 March (UTC+1).
    QTest::newRow("last second of a winter day") << qint64(1774738799) << 20260328 << qint64(1774735200);
    // Both functions take the first second as part of the new day and hour: this time is its own
    // hour start, while one second less falls into 28 March.
    QTest::newRow("local midnight") << qint64(1774738800) << 20260329 << qint64(1774738800);
    // 01:00 UTC: 02:00 CET does not exist, the clock shows 03:00 CEST.
    QTest::newRow("second before the spring change") << qint64(1774745999) << 20260329 << qint64(1774742400);
    // Only 7200 s after local midnight although the clock shows 03:00, so an hour start cannot be
    // found by adding the displayed hour times 3600 to the day's start.
    QTest::newRow("first summer hour") << qint64(1774746000) << 20260329 << qint64(1774746000);
    // 02:30 happens twice on 25 October: first in summer time, then in winter time.
    QTest::newRow("first 02:30") << qint64(1792888200) << 20261025 << qint64(1792886400);
    // The two times are 3600 s apart and read the same on the clock, yet their hour starts must
    // differ (1792886400 and 1792890000), or two real hours would merge into one.
    QTest::newRow("second 02:30") << qint64(1792891800) << 20261025 << qint64(1792890000);
    QTest::newRow("summer midnight") << qint64(1792879200) << 20261025 << qint64(1792879200);
    QTest::newRow("new year") << qint64(1798758000) << 20270101 << qint64(1798758000);
    QTest::newRow("new year's eve") << qint64(1798757999) << 20261231 << qint64(1798754400);
}

void TestUsageCalendar::dayAndHourOfATime()
{
    QFETCH(qint64, time);
    QFETCH(int, day);
    QFETCH(qint64, hourStart);
    QCOMPARE(UsageCalendar::DayOf(time), day);
    QCOMPARE(UsageCalendar::HourStart(time), hourStart);
}

void TestUsageCalendar::lengthOfADay_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("winter day") << 20260328 << qint64(1774738800 - 86400) << qint64(86400);
    QTest::newRow("spring change: 23 hours") << 20260329 << qint64(1774738800) << qint64(82800);
    // Begins 82,800 s after 29 March did, not 86,400: the short day moves the start of the day
    // after it.
    QTest::newRow("summer day") << 20260330 << qint64(1774738800 + 82800) << qint64(86400);
    QTest::newRow("autumn change: 25 hours") << 20261025 << qint64(1792879200) << qint64(90000);
    QTest::newRow("leap day") << 20280229 << qint64(1835391600) << qint64(86400);
}

// Ties the functions to each other: a day's start and length must enclose exactly the seconds that
// DayOf gives to that day, with no second lost or shared at either end.
void TestUsageCalendar::lengthOfADay()
{
    QFETCH(int, day);
    QFETCH(qint64, start);
    QFETCH(qint64, seconds);
    QCOMPARE(UsageCalendar::DayStart(day), start);
    QCOMPARE(UsageCalendar::SecondsInDay(day), seconds);
    QCOMPARE(UsageCalendar::DayOf(start), day);
    QCOMPARE(UsageCalendar::DayOf(start - 1), UsageCalendar::AddDays(day, -1));
    QCOMPARE(UsageCalendar::DayOf(start + seconds - 1), day);
    // With a fixed 86,400 s this fails on both change days: 25 October would end an hour early,
    // and 29 March would reach an hour into the 30th.
    QCOMPARE(UsageCalendar::DayOf(start + seconds), UsageCalendar::AddDays(day, 1));
}

// Days are decimal numbers in the form yyyymmdd, so plain addition will not do: 20261231 + 1 has
// to become 20270101.
void TestUsageCalendar::civilArithmetic_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("result");
    QTest::newRow("into a leap day") << 20240228 << 1 << 20240229;
    QTest::newRow("out of a leap day") << 20240229 << 1 << 20240301;
    QTest::newRow("no leap day in 2100") << 21000228 << 1 << 21000301;
    QTest::newRow("leap day in 2000") << 20000228 << 1 << 20000229;
    QTest::newRow("over the year's end") << 20261231 << 1 << 20270101;
    QTest::newRow("backwards into February") << 20250301 << -1 << 20250228;
    QTest::newRow("a year back") << 20261215 << -365 << 20251215;
}

void TestUsageCalendar::civilArithmetic()
{
    QFETCH(int, day);
    QFETCH(int, days);
    QFETCH(int, result);
    QCOMPARE(UsageCalendar::AddDays(day, days), result);
    // The way back must undo the step, which also runs each row with the opposite sign: 20240301
    // less one day is 20240229 again.
    QCOMPARE(UsageCalendar::AddDays(result, -days), day);
    QVERIFY(UsageCalendar::ValidDay(result));
}

void TestUsageCalendar::billingMonth_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("billingDay");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("next");
    QTest::newRow("calendar month") << 20260115 << 1 << 20260101 << 20260201;
    QTest::newRow("first day of the month") << 20260101 << 1 << 20260101 << 20260201;
    QTest::newRow("on the billing day") << 20260115 << 15 << 20260115 << 20260215;
    // Before the billing day the month in progress is the one that began in the previous calendar
    // month; on the day itself a new one begins, as the row above shows.
    QTest::newRow("day before the billing day") << 20260114 << 15 << 20251215 << 20260115;
    QTest::newRow("over the year's end") << 20260110 << 16 << 20251216 << 20260116;
    QTest::newRow("28th in a leap February") << 20280229 << 28 << 20280228 << 20280328;
    QTest::newRow("28th, March the 1st") << 20260301 << 28 << 20260228 << 20260328;
    // 28 is the last billing day taken as it is, and every month has a 28th. From 29 on the
    // calendar month applies, so no start can fall on a missing date.
    QTest::newRow("out of range counts as 1") << 20260315 << 29 << 20260301 << 20260401;
    QTest::newRow("zero counts as 1") << 20260315 << 0 << 20260301 << 20260401;
}

void TestUsageCalendar::billingMonth()
{
    QFETCH(int, day);
    QFETCH(int, billingDay);
    QFETCH(int, start);
    QFETCH(int, next);
    QCOMPARE(UsageCalendar::BillingMonthStart(day, billingDay), start);
    // Takes the start just checked, not the day asked about, and the same unlimited billing day:
    // with 29, 20260301 leads to 20260401 only if both functions treat 29 as 1.
    QCOMPARE(UsageCalendar::NextBillingMonthStart(start, billingDay), next);
}

QTEST_APPLESS_MAIN(TestUsageCalendar)
#include "TestUsageCalendar.moc"
