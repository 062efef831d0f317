// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeUsageStore.h"
#include "Printing.h"
#include "UsageCalendar.h"
#include "UsagePrinting.h"
#include "UsageRecord.h"

#include <QtTest/QTest>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The usage record against a store in memory and clocks the test moves, in TZ=Europe/Berlin:
/// where samples and watched seconds go, when it writes, clock jumps, gaps filled from counters.
class TestUsageRecord : public QObject
{
    Q_OBJECT

private slots:
    void samplesAndWatchedSecondsGoToLocalHours();
    void writesOnceAMinuteAndWhenFlushed();
    void clockJumps_data();
    void clockJumps();
    void gapBetweenWatches_data();
    void gapBetweenWatches();
    void gapWithinOneRun();
    void watchWithoutCountersSpoilsTheNextGap();
    void offWritesNothing();
    void failedWriteIsKeptAndReportedOnce();
};

namespace {

const UsageKey Eth0{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth0"};
constexpr std::int64_t Midnight = 1797289200; // 2026-12-15 00:00 local

/// Ten-second ticks, as the monitor's timer gives them, with one sample of rx/tx bytes each.
void Watch(UsageRecord& record, FakeUsageClock& clock, int ticks, std::uint64_t rx = 0, std::uint64_t tx = 0)
{
    for (int i = 0; i < ticks; ++i) {
        clock.Advance(10);
        if (rx || tx)
            record.Samples(rx, tx);
        record.Tick();
    }
}

} // namespace

void TestUsageRecord::samplesAndWatchedSecondsGoToLocalHours()
{
    FakeUsageStore store;
    FakeUsageClock clock;
    clock.Wall = Midnight + 3600 - 30; // 00:59:30
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    // Samples fall at 00:59:40 and 00:59:50, then at 01:00:00 through 01:00:30: two for the first
    // hour and four for the second, as a sample on the full hour belongs to the new one. Watched
    // time is split at the boundary instead, 30 s on each side.
    Watch(record, clock, 6, 1000, 10); // to 01:00:30
    record.NotWatching();
    clock.Advance(600);
    record.Tick(); // not watching: nothing more is counted
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.HoursOf(Eth0),
             (std::vector<UsageHour>{{Midnight, 20261215, 2000, 20, 30, 0, FillOrigin::None},
                                     {Midnight + 3600, 20261215, 4000, 40, 30, 0, FillOrigin::None}}));
}

void TestUsageRecord::writesOnceAMinuteAndWhenFlushed()
{
    FakeUsageStore store;
    FakeUsageClock clock;
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    Watch(record, clock, 5, 1, 1);
    QCOMPARE(store.Writes, 0); // 50 s
    Watch(record, clock, 1, 1, 1);
    QCOMPARE(store.Writes, 1); // 60 s
    // Ticks run on to 350 s, with writes due at 120, 180, 240 and 300 s; with the one at 60 s that
    // makes five.
    Watch(record, clock, 29, 1, 1);
    QCOMPARE(store.Writes, 5);                             // 350 s
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(30)); // the last 50 s are not written yet
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.Writes, 6);
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(35));
    QCOMPARE(store.Sum(Eth0).SecondsWatched, 350);
    // What a flush has written must leave the pending amounts, because the store's sums would
    // otherwise grow with every further flush.
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(35)); // nothing twice
}

void TestUsageRecord::clockJumps_data()
{
    QTest::addColumn<qint64>("wallJump");
    QTest::addColumn<qint64>("monotonicJump");
    QTest::addColumn<int>("watched");
    QTest::newRow("NTP step back an hour") << qint64(-3600) << qint64(0) << 120;
    // The jump comes at 01:00:30, just after the first write, and leads back to 00:59:30. New
    // amounts must therefore be added to an hour already stored, not replace it.
    QTest::newRow("NTP step back a minute") << qint64(-60) << qint64(0) << 120;
    QTest::newRow("clock set a day ahead") << qint64(86400) << qint64(0) << 120;
    // Only the wall clock moves on here, as Linux's monotonic clock stands still during suspend;
    // the eight hours must not count as watched.
    QTest::newRow("suspended for eight hours") << qint64(8 * 3600) << qint64(0) << 120;
    // The process stood still (stopped, or starved): at most one step counts as watched.
    QTest::newRow("stood still three hours") << qint64(3 * 3600) << qint64(3 * 3600) << 60 + 120 + 50;
}

void TestUsageRecord::clockJumps()
{
    QFETCH(qint64, wallJump);
    QFETCH(qint64, monotonicJump);
    QFETCH(int, watched);
    FakeUsageStore store;
    FakeUsageClock clock;
    clock.Wall = Midnight + 3600 - 30;
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    Watch(record, clock, 6, 100, 1);
    clock.Wall += wallJump;
    // The monotonic clock counts in milliseconds, the wall clock in seconds.
    clock.Monotonic += monotonicJump * 1000;
    Watch(record, clock, 6, 100, 1);
    QCOMPARE(record.Flush(), std::string());

    const std::vector<UsageHour> hours = store.HoursOf(Eth0);
    int total = 0;
    for (const UsageHour& h : hours) {
        QVERIFY2(h.SecondsWatched >= 0 && h.SecondsWatched <= 3600,
                 std::unique_ptr<char[]>(toString(h)).get());
        // Whatever the clock did, a stored hour must begin on a local full hour and carry the day
        // that hour belongs to.
        QCOMPARE(h.Day, UsageCalendar::DayOf(h.Start));
        QCOMPARE(h.Start, UsageCalendar::HourStart(h.Start));
        total += h.SecondsWatched;
    }
    QCOMPARE(total, watched);
    // Twelve samples of 100 bytes: a jump may change the hour bytes are booked to, and limits the
    // time counted, but no bytes may get lost.
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(1200));
}

void TestUsageRecord::gapBetweenWatches_data()
{
    QTest::addColumn<std::string>("bootAfter");
    QTest::addColumn<quint64>("receivedAfter");
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<quint64>("countedBeforeReading");
    QTest::addColumn<quint64>("filledBytes");
    QTest::addColumn<qint64>("filledSeconds");
    // The first watch ends with the received counter at 1,000,100 (sent is half of it).
    QTest::newRow("same boot") << std::string("A") << quint64(1'009'100) << qint64(9000) << quint64(0)
                               << quint64(9000) << qint64(9000);
    // 400 of the 9000 bytes since the last watch were already counted as samples before the
    // counters were read, so just 8600 are left to fill. The gap in seconds stays the same.
    QTest::newRow("reading after samples of the new watch")
        << std::string("A") << quint64(1'009'100) << qint64(9000) << quint64(400) << quint64(8600)
        << qint64(9000);
    // An unchanged counter is knowledge too: the 600 s count as filled, with zero bytes.
    QTest::newRow("nothing passed") << std::string("A") << quint64(1'000'100) << qint64(600) << quint64(0)
                                    << quint64(0) << qint64(600);
    QTest::newRow("changed boot") << std::string("B") << quint64(1'009'100) << qint64(9000) << quint64(0)
                                  << quint64(0) << qint64(0);
    // One byte below the end of the first watch is enough to give up the fill; an unsigned
    // difference would otherwise come out enormous.
    QTest::newRow("counter went back")
        << std::string("A") << quint64(1'000'099) << qint64(9000) << quint64(0) << quint64(0) << qint64(0);
    QTest::newRow("no boot identity")
        << std::string() << quint64(1'009'100) << qint64(9000) << quint64(0) << quint64(0) << qint64(0);
    QTest::newRow("wall clock went back across the gap")
        << std::string("A") << quint64(1'009'100) << qint64(-7200) << quint64(0) << quint64(0) << qint64(0);
    QTest::newRow("gap of more than 400 days")
        << std::string("A") << quint64(1'009'100) << qint64(401 * 86400) << quint64(0) << quint64(0)
        << qint64(0);
}

void TestUsageRecord::gapBetweenWatches()
{
    QFETCH(std::string, bootAfter);
    QFETCH(quint64, receivedAfter);
    QFETCH(qint64, gap);
    QFETCH(quint64, countedBeforeReading);
    QFETCH(quint64, filledBytes);
    QFETCH(qint64, filledSeconds);
    FakeUsageStore store;
    FakeUsageClock clock;
    clock.Wall = Midnight + 1800;
    {
        UsageRecord first(&store, clock);
        first.Watching(Eth0);
        first.SourceCounters({1'000'000, 500'000, "A"});
        // No second reading follows. The end of the watch is the first reading plus the samples
        // since: 1,000,000 + 2 × 50 received and 500,000 + 2 × 25 sent.
        Watch(first, clock, 2, 50, 25);
        QCOMPARE(first.Flush(), std::string()); // the end of the monitor: the counters are 1,000,100
    }
    // The gap is measured on the wall clock, the one clock that both runs share.
    clock.Wall += gap;
    clock.Monotonic = 1000; // a new boot of the monitor's machine does not matter
    UsageRecord second(&store, clock);
    second.Watching(Eth0);
    // Must come before the reading, as this row is about samples that the new counters already
    // include.
    if (countedBeforeReading)
        second.Samples(countedBeforeReading, countedBeforeReading / 2);
    second.SourceCounters({receivedAfter, receivedAfter / 2, bootAfter});
    QCOMPARE(second.Flush(), std::string());

    const UsageHour sum = store.Sum(Eth0);
    QCOMPARE(sum.Received, 100 + countedBeforeReading + filledBytes);
    QCOMPARE(sum.Sent, 50 + countedBeforeReading / 2 + filledBytes / 2);
    QCOMPARE(sum.SecondsFilled, filledSeconds);
    QCOMPARE(sum.SecondsWatched, 20);
    for (const UsageHour& h : store.HoursOf(Eth0)) {
        // Watched and filled time share the hour: the first holds 20 s watched and, in the long
        // gaps, 1780 s filled.
        QVERIFY2(h.SecondsWatched + h.SecondsFilled <= 3600, std::unique_ptr<char[]>(toString(h)).get());
        QCOMPARE(h.Origin, h.SecondsFilled ? FillOrigin::Counters : FillOrigin::None);
    }
    if (filledSeconds > 3600) {
        // 9000 s from 00:30:20: 1780 s, 3600 s, 3600 s, 20 s; the bytes in proportion.
        const std::vector<UsageHour> hours = store.HoursOf(Eth0);
        QCOMPARE(hours.size(), std::size_t(4));
        QCOMPARE(hours[1].SecondsFilled, 3600);
        // A full hour of the 9000 s gets 3600/9000 of the bytes: 3600 of 9000, or 3440 of 8600.
        // The 400 bytes sampled at 03:00:20 lie in the last hour and do not disturb this one.
        QCOMPARE(hours[1].Received, filledBytes * 3600 / 9000);
    }
}

void TestUsageRecord::gapWithinOneRun()
{
    // A lost connection and a reconnect a few minutes later, before anything was written.
    FakeUsageStore store;
    FakeUsageClock clock;
    clock.Wall = Midnight;
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    record.SourceCounters({5000, 5000, "A"});
    Watch(record, clock, 1, 10, 10);
    record.NotWatching();
    clock.Advance(300);
    record.Watching(Eth0);
    // The first watch ended at 5010 in both directions, so 3000 bytes are missing for received and
    // none for sent. With the sample of 10, that gives the sums below.
    record.SourceCounters({8010, 5010, "A"});
    QCOMPARE(record.Flush(), std::string());
    const UsageHour sum = store.Sum(Eth0);
    QCOMPARE(sum.Received, std::uint64_t(3010));
    QCOMPARE(sum.Sent, std::uint64_t(10));
    QCOMPARE(sum.SecondsFilled, 300);
}

void TestUsageRecord::watchWithoutCountersSpoilsTheNextGap()
{
    // A watch that counted without counters (a server without the request) leaves no end behind,
    // so the next watch cannot claim the bytes that watch already counted.
    FakeUsageStore store;
    FakeUsageClock clock;
    clock.Wall = Midnight;
    {
        UsageRecord record(&store, clock);
        record.Watching(Eth0);
        record.SourceCounters({5000, 5000, "A"});
        Watch(record, clock, 1);
        QCOMPARE(record.Flush(), std::string());
    }
    {
        UsageRecord record(&store, clock);
        record.Watching(Eth0);
        Watch(record, clock, 1, 7000, 7000);
        QCOMPARE(record.Flush(), std::string());
    }
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    // Measured from the first watch's end at 5000 this would fill 7000 bytes, the very ones the
    // second watch sampled, and the sum would be 14,000.
    record.SourceCounters({12000, 12000, "A"});
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(7000));
    QCOMPARE(store.Sum(Eth0).SecondsFilled, 0);
}

void TestUsageRecord::offWritesNothing()
{
    FakeUsageStore store;
    FakeUsageClock clock;
    UsageRecord record(&store, clock);
    record.SetEnabled(false);
    record.Watching(Eth0);
    record.SourceCounters({5000, 5000, "A"});
    Watch(record, clock, 12, 10, 10);
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.Writes, 0);
    // The counters' end is not stored either, so both the hours and the other stored values stay
    // empty.
    QVERIFY(store.Hours.empty() && store.MetaValues.empty());

    record.SetEnabled(true); // counts from now on
    // Watching is not called again: the key given while the record was off still applies. The 120
    // s and the bytes from before are left out, so three ticks give 30 s and 30 bytes.
    Watch(record, clock, 3, 10, 10);
    QCOMPARE(record.Flush(), std::string());
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(30));
    QCOMPARE(store.Sum(Eth0).SecondsWatched, 30);
}

void TestUsageRecord::failedWriteIsKeptAndReportedOnce()
{
    FakeUsageStore store;
    FakeUsageClock clock;
    UsageRecord record(&store, clock);
    std::vector<std::string> problems;
    record.SetProblemHandler([&problems](const std::string& text) { problems.push_back(text); });
    record.Watching(Eth0);
    store.FailWith = "Usage record: database or disk is full (/x/Sorvane.db)";
    Watch(record, clock, 18, 10, 1); // three minutes, three failed writes
    // The handler gets the store's text unchanged, and once for a run of equal failures, not at
    // each of the three attempts.
    QCOMPARE(problems, std::vector<std::string>{store.FailWith});
    QVERIFY(store.Hours.empty());
    store.FailWith.clear();
    Watch(record, clock, 6, 10, 1);
    // The first write that succeeds reports an empty text, which tells the handler that the
    // problem is over.
    QCOMPARE(problems,
             (std::vector<std::string>{"Usage record: database or disk is full (/x/Sorvane.db)", ""}));
    // All 24 samples arrive, including the 18 from the failed minutes: amounts stay pending until
    // a write succeeds.
    QCOMPARE(store.Sum(Eth0).Received, std::uint64_t(240));
    QCOMPARE(store.Sum(Eth0).SecondsWatched, 240);
}

QTEST_APPLESS_MAIN(TestUsageRecord)
#include "TestUsageRecord.moc"
