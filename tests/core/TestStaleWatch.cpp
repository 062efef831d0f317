// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaleWatch.h"

#include <QtTest/QTest>

#include <optional>
#include <vector>

// Replays arrival times into a StaleWatch and checks from which moment silence counts as stale and
// how many whole seconds it reports. A row's times go in order into a fresh watch, which is then
// asked at one chosen moment. The predicted time of the next change is checked against the answers
// just before and at that time. Times are plain numbers passed in, so the test itself never waits.
Q_DECLARE_METATYPE(std::vector<qint64>)

class TestStaleWatch : public QObject
{
    Q_OBJECT

private slots:
    void staleAfterThreeIntervals_data();
    void staleAfterThreeIntervals();
};

void TestStaleWatch::staleAfterThreeIntervals_data()
{
    QTest::addColumn<std::vector<qint64>>("lines"); // when lines arrived, ms
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("silent"); // -1: not stale
    QTest::newRow("no line yet") << std::vector<qint64>{} << qint64(60'000) << qint64(-1);
    QTest::newRow("one line, 2.9 s ago") << std::vector<qint64>{1000} << qint64(3900) << qint64(-1);
    QTest::newRow("one line, 3 s ago") << std::vector<qint64>{1000} << qint64(4000) << qint64(3);
    QTest::newRow("one line, 12.5 s ago") << std::vector<qint64>{1000} << qint64(13'500) << qint64(12);
    // Three times the 4 s between lines is 12 s: at 19,900 the last line is 11,900 ms old and
    // still in time, at 20,000 it is exactly 12,000 ms old and stale.
    QTest::newRow("every 4 s, 11.9 s of silence")
        << std::vector<qint64>{0, 4000, 8000} << qint64(19'900) << qint64(-1);
    QTest::newRow("every 4 s, 12 s of silence")
        << std::vector<qint64>{0, 4000, 8000} << qint64(20'000) << qint64(12);
    QTest::newRow("two lines in one read: 1 s assumed")
        << std::vector<qint64>{5000, 5000} << qint64(8000) << qint64(3);
    // The 55 s pause must not stretch the limit: the last two lines are 1 s apart, so 3 s of
    // silence is enough again.
    QTest::newRow("after a stop, the next line sets the interval again")
        << std::vector<qint64>{0, 1000, 56'000, 57'000} << qint64(60'000) << qint64(3);
}

void TestStaleWatch::staleAfterThreeIntervals()
{
    QFETCH(std::vector<qint64>, lines);
    QFETCH(qint64, now);
    QFETCH(qint64, silent);
    StaleWatch watch;
    for (const qint64 at : lines)
        watch.Line(at);
    const std::optional<std::int64_t> seconds = watch.SilentSeconds(now);
    QCOMPARE(seconds.value_or(-1), silent);
    // The next moment the answer changes, for a check that waits for it instead of asking often.
    const std::optional<std::int64_t> until = watch.MsUntilChange(now);
    QCOMPARE(until.has_value(), !lines.empty());
    if (until) {
        QVERIFY(*until > 0);
        // One line at 1000, asked at 13,500, gives 12; the answer must hold up to 13,999 and
        // change at 14,000, so the wait is exactly 500 ms.
        QVERIFY(watch.SilentSeconds(now + *until - 1) == seconds);
        QVERIFY(watch.SilentSeconds(now + *until) != seconds);
    }
    watch.Reset();
    QVERIFY(!watch.SilentSeconds(now + 100'000)); // a new connection starts over
}

QTEST_APPLESS_MAIN(TestStaleWatch)
#include "TestStaleWatch.moc"
