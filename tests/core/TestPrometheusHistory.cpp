// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeUsageStore.h"
#include "Printing.h"
#include "PrometheusHistory.h"
#include "UsageCalendar.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

/// Filling the hours of the usage record that nobody watched from a Prometheus server's history.
class TestPrometheusHistory : public QObject
{
    Q_OBJECT

private slots:
    void onlyHoursNobodyWatchedAreFilled();
    void unusableAnswers_data();
    void unusableAnswers();
    void pathAsksOnePointPerHourEnd();
};

namespace {

// 2026-12-14 00:00 in Berlin (TZ is set for this test): 23:00 UTC the day before.
constexpr std::int64_t Midnight = 1797202800;

// An empty argument gives a direction that is present but has no points.
std::string Matrix(const std::string& receive, const std::string& transmit)
{
    return R"({"status":"success","data":{"resultType":"matrix","result":[)"
           R"({"metric":{"direction":"receive"},"values":[)" +
           receive + R"(]},{"metric":{"direction":"transmit"},"values":[)" + transmit + "]}]}}";
}

// A point carries the time its hour ends, since the increase it reports looks back one hour. For
// Midnight that is 1797202800 + 3600 = 1797206400.
std::string Point(std::int64_t hourStart, const char* bytes)
{
    return "[" + std::to_string(hourStart + 3600) + ",\"" + bytes + "\"]";
}

} // namespace

void TestPrometheusHistory::onlyHoursNobodyWatchedAreFilled()
{
    // The hours below are counted from Midnight in steps of 3600 seconds, so it has to be the
    // start of an hour itself.
    QCOMPARE(UsageCalendar::HourStart(Midnight), Midnight);
    const std::int64_t h0 = Midnight, h1 = Midnight + 3600, h2 = Midnight + 7200, h3 = Midnight + 10800;
    // The server knows all four hours, although h2 has no transmit point. What gets filled
    // therefore depends on the stored rows.
    const std::string body = Matrix(Point(h0, "1000.4") + "," + Point(h1, "2000") + "," + Point(h2, "3000") +
                                        "," + Point(h3, "4000"),
                                    Point(h0, "10") + "," + Point(h1, "20") + "," + Point(h3, "40"));
    // There is no row for h0 at all, which must count the same as the row for h3 that holds
    // nothing.
    std::vector<UsageHour> stored(3);
    stored[0] = {h1, UsageCalendar::DayOf(h1), 5, 5, 60, 0, FillOrigin::None};       // watched a minute
    stored[1] = {h2, UsageCalendar::DayOf(h2), 5, 5, 0, 3600, FillOrigin::Counters}; // filled already
    stored[2] = {h3, UsageCalendar::DayOf(h3), 0, 0, 0, 0, FillOrigin::None};        // a row, nothing known
    std::vector<UsageHour> fill;
    // The stored h1 and h2 keep their own figures; h0 and h3 are returned. An empty text means the
    // answer was usable.
    QCOMPARE(PrometheusHistory::HoursToFill(body, stored, fill), std::string());
    QCOMPARE(int(fill.size()), 2);
    // Amounts become whole bytes, 1000.4 giving 1000, and the hour counts as filled for its full
    // 3600 seconds with none watched.
    const UsageHour first{h0, 20261214, 1000, 10, 0, 3600, FillOrigin::ServerHistory};
    const UsageHour last{h3, 20261214, 4000, 40, 0, 3600, FillOrigin::ServerHistory};
    QVERIFY(fill[0] == first);
    QVERIFY(fill[1] == last);

    // Written to the record, the hours keep their origin.
    FakeUsageStore store;
    UsageWrite write;
    write.Keys.push_back({UsageKey{"prometheus", "prom.example", 9090, "lo"}, fill});
    QCOMPARE(store.Write(write), std::string());
    std::vector<UsageHour> read;
    // Reading from h0 to h3 finds two rows, so the last hour is included and the two left alone
    // were not written.
    QCOMPARE(store.ReadHours(write.Keys[0].Key, h0, h3, read), std::string());
    QCOMPARE(int(read.size()), 2);
    QVERIFY(read[0].Origin == FillOrigin::ServerHistory && read[0].SecondsFilled == 3600);
}

void TestPrometheusHistory::unusableAnswers_data()
{
    QTest::addColumn<std::string>("body");
    QTest::addColumn<std::string>("problem");
    QTest::newRow("refused") << std::string(
                                    R"({"status":"error","errorType":"bad_data","error":"too many points"})")
                             << std::string("Query Error: bad_data: too many points");
    QTest::newRow("vector") << std::string(
                                   R"({"status":"success","data":{"resultType":"vector","result":[]}})")
                            << std::string("Unreadable answer (a result that is not a matrix)");
    // The values are bytes per hour here, so the message speaks of an amount where the vector
    // reader speaks of a rate.
    QTest::newRow("negative") << Matrix(Point(Midnight, "-1"), "")
                              << std::string("Unreadable answer (a value that is not an amount: -1)");
    // A server that keeps no history for the series is no failure: no problem text and nothing to
    // fill.
    QTest::newRow("nothing kept") << Matrix("", "") << std::string();
}

void TestPrometheusHistory::unusableAnswers()
{
    QFETCH(std::string, body);
    QFETCH(std::string, problem);
    // One entry is put in beforehand to show that the list is emptied even when the answer is
    // refused.
    std::vector<UsageHour> fill(1);
    QCOMPARE(PrometheusHistory::HoursToFill(body, {}, fill), problem);
    QVERIFY(fill.empty());
}

void TestPrometheusHistory::pathAsksOnePointPerHourEnd()
{
    // Both times are starts of hours, the second being that of the last hour wanted.
    const std::string path =
        PrometheusHistory::RangePath("/prom", {"h:9100", "eth0", "", ""}, Midnight, Midnight + 7200);
    QVERIFY2(
        path.starts_with(
            "/prom/api/v1/query_range?query=label_replace%28sum%28increase%28"
            "node_network_receive_bytes_total%7Binstance%3D%22h%3A9100%22%2Cdevice%3D%22eth0%22%7D%5B1h%5D"),
        path.c_str());
    // Start and end each move on by 3600 to the ends of those hours: 1797202800 becomes
    // 1797206400, and 1797210000 becomes 1797213600. With a step of 3600 that makes three points
    // for three hours.
    QVERIFY2(path.ends_with("&start=1797206400&end=1797213600&step=3600"), path.c_str());
}

QTEST_APPLESS_MAIN(TestPrometheusHistory)
#include "TestPrometheusHistory.moc"
