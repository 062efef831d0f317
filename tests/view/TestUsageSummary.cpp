// SPDX-License-Identifier: GPL-3.0-or-later
// The usage view's bars read from a record in the local calendar of Europe/Berlin, with both
// daylight-saving changes of 2026 (29 March: 23 hours, 25 October: 25 hours).
#include "UsageSummary.h"

#include "Printing.h"

#include <UsageCalendar.h>

#include <QtTest/QTest>

#include <cstdlib>
#include <ctime>

// Checks how stored days become the bars of the last 31 days and 12 months, and how watched and
// filled seconds decide a bar's coverage. ReadUsageSummary reads from DaysStore, an in-memory
// store, while CoverageOf is also tried alone on hand-made totals. Days are integers such as
// 20261215, and moments are seconds counted from UsageCalendar::DayStart. Both depend on the
// process's time zone, so initTestCase must set it before a test or data slot computes a time.
Q_DECLARE_METATYPE(UsageCoverage)
Q_DECLARE_METATYPE(UsageTotal)

namespace {

// The one key DaysStore has days for; another key reads as an empty record, not as an error.
const UsageKey Key{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth0"};

/// The local time of day at hours:minutes of a day.
std::int64_t At(int day, int hours, int minutes = 0)
{
    return UsageCalendar::DayStart(day) + hours * 3600 + minutes * 60;
}

// A period of one day. Its length comes from the calendar, so 20260329 gets 82800 seconds and not
// 86400.
UsageTotal Total(int day, std::int64_t watched, std::int64_t filled = 0, std::uint64_t bytes = 0)
{
    UsageTotal total;
    total.First = total.Last = day;
    total.SecondsInPeriod = UsageCalendar::SecondsInDay(day);
    total.SecondsWatched = watched;
    total.SecondsFilled = filled;
    total.Received = bytes;
    return total;
}

/// Stored days in memory; reads fail while Error is set.
class DaysStore : public UsageStore
{
public:
    std::vector<UsageDay> Days; // oldest first
    std::string Error;

    std::string Write(const UsageWrite&) override { return "read only"; }
    // An empty result means success. The output is cleared before the error check, so a failed
    // read leaves no old days behind. Both bounds are inclusive, and comparing the integers
    // compares dates, since the year comes first.
    std::string ReadDays(const UsageKey& key, int firstDay, int lastDay, std::vector<UsageDay>& days) override
    {
        days.clear();
        if (!Error.empty())
            return Error;
        if (key == Key)
            for (const UsageDay& day : Days)
                if (day.Day >= firstDay && day.Day <= lastDay)
                    days.push_back(day);
        return {};
    }
    std::string ReadHours(const UsageKey&, std::int64_t, std::int64_t, std::vector<UsageHour>&) override
    {
        return {};
    }
    std::string ReadKeys(std::vector<UsageKey>&) override { return {}; }
    std::optional<std::string> Meta(const std::string&) override { return std::nullopt; }
    std::string SetMeta(const std::string&, const std::string&) override { return "read only"; }
};

} // namespace

class TestUsageSummary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coverageOfAPeriod_data();
    void coverageOfAPeriod();
    void barsOfDaysAndMonths();
    void monthsFromTheBillingDay();
    void unreadableStoreGivesItsMessage();
};

void TestUsageSummary::initTestCase()
{
    // tzset makes the C library read TZ again. The check after it fails at once if the zone did
    // not take effect, as a day in UTC would have 24 hours.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCOMPARE(UsageCalendar::SecondsInDay(20260329), std::int64_t(23 * 3600));
}

void TestUsageSummary::coverageOfAPeriod_data()
{
    QTest::addColumn<UsageTotal>("total");
    // Qt Test requires the streamed type to match the column's exactly. std::int64_t can be a
    // different type from qint64 of the same size, hence the casts in the rows.
    QTest::addColumn<qint64>("now");
    QTest::addColumn<UsageCoverage>("coverage");
    const int day = 20261214;
    // Later than the other days tested, so those periods are over and their full length is
    // expected.
    const std::int64_t later = At(20261216, 12);
    QTest::newRow("whole day watched") << Total(day, 86400) << qint64(later) << UsageCoverage::Watched;
    QTest::newRow("under a minute missing")
        << Total(day, 86400 - 59) << qint64(later) << UsageCoverage::Watched;
    // The limit for a finished day: 59 missing seconds still count as watched, 60 do not.
    QTest::newRow("a minute missing")
        << Total(day, 86400 - 60, 0, 5) << qint64(later) << UsageCoverage::Partly;
    QTest::newRow("half watched") << Total(day, 43200) << qint64(later) << UsageCoverage::Partly;
    QTest::newRow("nothing") << Total(day, 0) << qint64(later) << UsageCoverage::NotWatched;
    // 40000 watched + 46400 filled = 86400, the whole day. In the next row 42800 filled leaves
    // 3600 seconds open, and that outweighs the filling.
    QTest::newRow("rest filled") << Total(day, 40000, 46400, 9) << qint64(later) << UsageCoverage::Filled;
    QTest::newRow("filled, an hour not watched")
        << Total(day, 40000, 42800, 9) << qint64(later) << UsageCoverage::Partly;
    QTest::newRow("23-hour day watched")
        << Total(20260329, 23 * 3600) << qint64(later) << UsageCoverage::Watched;
    // The day has 90000 seconds, so 86400 watched leave an hour open.
    QTest::newRow("25-hour day, 24 watched")
        << Total(20261025, 24 * 3600) << qint64(later) << UsageCoverage::Partly;
    QTest::newRow("25-hour day watched")
        << Total(20261025, 25 * 3600) << qint64(later) << UsageCoverage::Watched;
    // Today at 10:00: the rest of the day is still to come.
    const int today = 20261215;
    // Only the time up to now is expected: 36000 seconds, of which 35900 were watched. The 100
    // missing would make a finished day Partly, but the current day is given more slack.
    QTest::newRow("today so far") << Total(today, 10 * 3600 - 100) << qint64(At(today, 10))
                                  << UsageCoverage::Watched;
    QTest::newRow("today, since 9") << Total(today, 3600, 0, 1) << qint64(At(today, 10))
                                    << UsageCoverage::Partly;
    QTest::newRow("today, not yet") << Total(today, 0) << qint64(At(today, 10)) << UsageCoverage::NotWatched;
    // Nothing is watched yet, but only 60 seconds have passed, so the new day does not begin as
    // NotWatched.
    QTest::newRow("just after midnight")
        << Total(today, 0) << qint64(At(today, 0, 1)) << UsageCoverage::Watched;
}

void TestUsageSummary::coverageOfAPeriod()
{
    QFETCH(UsageTotal, total);
    QFETCH(qint64, now);
    QFETCH(UsageCoverage, coverage);
    QCOMPARE(CoverageOf(total, now), coverage);
}

void TestUsageSummary::barsOfDaysAndMonths()
{
    DaysStore store;
    // Each entry holds day, received, sent, seconds watched and seconds filled.
    store.Days = {
        {20251201, 3, 3, 3600, 0},         // a year ago: before the charts
        {20261130, 5, 0, 3600, 0},         // November, and its day in the chart of days
        {20261201, 7, 7, 1800, 1800},      // half an hour watched, half an hour filled
        {20261214, 24000, 2400, 86400, 0}, // yesterday, all of it
        {20261215, 100, 10, 36000, 0},     // today up to 10:00
    };

    const std::int64_t now = At(20261215, 10);
    // The 1 starts months on their first day. The C locale fixes English names, whatever the
    // machine's language.
    const UsageSummary summary = ReadUsageSummary(store, Key, 1, now, QLocale::c());
    QCOMPARE(summary.Error, std::string());
    QCOMPARE(summary.Days.size(), std::size_t(31));
    QCOMPARE(summary.Months.size(), std::size_t(12));

    // The newest bar is last: index 30 is 15 December, 16 is the 1st, 15 is 30 November and 0 is
    // 15 November.
    const UsageBar& today = summary.Days.back();
    QCOMPARE(today, (UsageBar{"15", "Tue 15 Dec 2026", 100, 10, UsageCoverage::Watched}));
    QCOMPARE(summary.Days[29], (UsageBar{"14", "Mon 14 Dec 2026", 24000, 2400, UsageCoverage::Watched}));
    // Filled time does not make this day Filled: 1800 + 1800 seconds cover one hour of 24.
    QCOMPARE(summary.Days[16], (UsageBar{"1", "Tue 1 Dec 2026", 7, 7, UsageCoverage::Partly}));
    QCOMPARE(summary.Days[15], (UsageBar{"30", "Mon 30 Nov 2026", 5, 0, UsageCoverage::Partly}));
    // A day without a stored entry still gets its bar, so positions in the chart stay fixed.
    QCOMPARE(summary.Days[0], (UsageBar{"15", "Sun 15 Nov 2026", 0, 0, UsageCoverage::NotWatched}));

    // Received is 7 + 24000 + 100 and sent 7 + 2400 + 10. The unwatched days between make the
    // month Partly, though today and yesterday are complete.
    QCOMPARE(summary.Months.back(), (UsageBar{"Dec", "December 2026", 24107, 2417, UsageCoverage::Partly}));
    QCOMPARE(summary.Months[10], (UsageBar{"Nov", "November 2026", 5, 0, UsageCoverage::Partly}));
    QCOMPARE(summary.Months[0], (UsageBar{"Jan", "January 2026", 0, 0, UsageCoverage::NotWatched}));
}

void TestUsageSummary::monthsFromTheBillingDay()
{
    DaysStore store;
    store.Days = {{20261214, 50, 5, 86400, 0}, {20261215, 60, 6, 3600, 0}};
    // With billing day 15, a new period begins on the very day of now, so the two stored days fall
    // into different months.
    const UsageSummary summary = ReadUsageSummary(store, Key, 15, At(20261215, 4), QLocale::c());
    QCOMPARE(summary.Months.size(), std::size_t(12));
    QCOMPARE(summary.Months.back().Title, std::string("15 Dec 2026 – 14 Jan 2027"));
    QCOMPARE(summary.Months.back().Received, std::uint64_t(60));
    QCOMPARE(summary.Months[10].Title, std::string("15 Nov 2026 – 14 Dec 2026"));
    // The label names the month in which the period starts.
    QCOMPARE(summary.Months[10].Label, std::string("Nov"));
    QCOMPARE(summary.Months[10].Received, std::uint64_t(50));
}

void TestUsageSummary::unreadableStoreGivesItsMessage()
{
    DaysStore store;
    store.Error = "Usage record: database is locked";
    const UsageSummary summary = ReadUsageSummary(store, Key, 1, At(20261215, 4), QLocale::c());
    // The store's message is passed on unchanged and both charts stay empty, without bars that
    // would claim NotWatched.
    QCOMPARE(summary, (UsageSummary{{}, {}, "Usage record: database is locked"}));
}

QTEST_MAIN(TestUsageSummary)
#include "TestUsageSummary.moc"
