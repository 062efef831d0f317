// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fakes.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

/// The monitor fed by a source of another kind than the line protocol: the reset and the watchdog
/// drive it, and what it reports becomes samples, statistics, error state and refreshes.
class TestMonitorSource : public QObject
{
    Q_OBJECT

private slots:
    void resetOpensTheChosenSource();
    void reportsBecomeSamplesAndStatistics_data();
    void reportsBecomeSamplesAndStatistics();
    void rejectionLastsUntilTheNextReport();
    void failureIsALossWithItsText();
    void watchdogReopensASilentSource();
    void lineProtocolIsTheSourceAgainAfterward();
};

namespace {

SettingsRecord Settings()
{
    SettingsRecord r;
    r.Host = "10.0.0.2";
    r.Port = 9100;
    r.Interface = "eth0";
    r.LogData = true;
    return r;
}

/// A monitor that reads from a FakeSource instead of its line protocol.
struct SourceFixture : MonitorFixture
{
    SourceFixture()
        : MonitorFixture(Settings())
    {
        monitor.SetSource(&source);
        source.OnClose = [this] { monitor.ConnectionLost(); };
    }

    void Connect()
    {
        monitor.ResetAndConnect();
        source.SetConnected(true);
        monitor.SourceConnected();
    }

    /// One report with a counter pair (cumulative) or a sample pair (ready-made).
    void Report(bool counters, std::uint32_t received, std::uint32_t sent)
    {
        monitor.SourceAlive();
        monitor.BeginReport();
        if (counters)
            monitor.AddCounters(received, sent);
        else
            monitor.AddSamples(received, sent);
        monitor.EndReport();
    }

    FakeSource source;
};

} // namespace

void TestMonitorSource::resetOpensTheChosenSource()
{
    SourceFixture f;
    f.Connect();
    QCOMPARE(f.source.Opens, std::vector<std::string>{"10.0.0.2:9100"});
    QVERIFY(f.csSV.Opens.empty());
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("0.0.0.0"));
    QCOMPARE(f.hooks.Refreshes(), 0); // the connection alone refreshes nothing

    // A second reset closes the connected source first; its loss is reported inside the close.
    const int dropsBefore = f.source.Drops;
    f.monitor.ResetAndConnect();
    QCOMPARE(f.source.Closes, 1);
    QCOMPARE(f.hooks.Calls, (std::vector<std::string>{"refresh(error)", "tray(-1,-1)"}));
    QCOMPARE(f.source.Drops, dropsBefore + 2); // by the loss and by the reset
    QCOMPARE(int(f.source.Opens.size()), 2);
}

void TestMonitorSource::reportsBecomeSamplesAndStatistics_data()
{
    QTest::addColumn<bool>("counters");
    QTest::addColumn<std::vector<unsigned>>("received");
    QTest::addColumn<std::vector<unsigned>>("sent");
    QTest::addColumn<std::vector<unsigned>>("receivedSamples");
    QTest::addColumn<std::vector<unsigned>>("sentSamples");
    QTest::newRow("cumulative counters")
        << true << std::vector<unsigned>{1000, 1500, 1900} << std::vector<unsigned>{500, 800, 900}
        << std::vector<unsigned>{0, 500, 400} << std::vector<unsigned>{0, 300, 100};
    QTest::newRow("ready-made samples")
        << false << std::vector<unsigned>{1000, 1500, 400} << std::vector<unsigned>{500, 800, 900}
        << std::vector<unsigned>{1000, 1500, 400} << std::vector<unsigned>{500, 800, 900};
}

void TestMonitorSource::reportsBecomeSamplesAndStatistics()
{
    QFETCH(bool, counters);
    QFETCH(std::vector<unsigned>, received);
    QFETCH(std::vector<unsigned>, sent);
    QFETCH(std::vector<unsigned>, receivedSamples);
    QFETCH(std::vector<unsigned>, sentSamples);
    SourceFixture f;
    f.Connect();
    for (std::size_t i = 0; i < received.size(); ++i)
        f.Report(counters, received[i], sent[i]);

    const MonitorState& s = f.monitor.State();
    std::int64_t totalRecv = 0, totalSent = 0, maximum = 1;
    QCOMPARE(s.FRecvHistory.size(), receivedSamples.size());
    for (std::size_t i = 0; i < receivedSamples.size(); ++i) {
        QCOMPARE(s.FRecvHistory[i], receivedSamples[i]);
        QCOMPARE(s.FSentHistory[i], sentSamples[i]);
        totalRecv += receivedSamples[i];
        totalSent += sentSamples[i];
        maximum = std::max<std::int64_t>({maximum, receivedSamples[i], sentSamples[i]});
    }
    QCOMPARE(s.FSampleCount, std::int64_t(received.size()));
    QCOMPARE(s.FTotalRecv, totalRecv);
    QCOMPARE(s.FTotalSent, totalSent);
    QCOMPARE(s.FAvgRecv, double(totalRecv) / double(received.size()));
    QCOMPARE(s.FMaximum, maximum);
    QCOMPARE(f.hooks.Refreshes(), int(received.size())); // one refresh per report
    QVERIFY(!s.FError);
}

void TestMonitorSource::rejectionLastsUntilTheNextReport()
{
    SourceFixture f;
    f.Connect();
    f.Report(false, 10, 20);
    f.monitor.BeginReport();
    f.monitor.ReportError("Invalid interface");
    f.monitor.EndReport();
    const MonitorState& s = f.monitor.State();
    QVERIFY(s.FError);
    QCOMPARE(s.FErrorText, std::string("Invalid interface"));
    QCOMPARE(s.FSampleCount, 1); // the report in the error state counts nothing
    QCOMPARE(f.hooks.Calls.back(), std::string("refresh(error)"));

    f.Report(false, 10, 20);
    QVERIFY(!s.FError);
    QCOMPARE(s.FSampleCount, 2);
    QCOMPARE(s.FErrorText, std::string("Invalid interface")); // kept for the status label
}

void TestMonitorSource::failureIsALossWithItsText()
{
    SourceFixture f;
    f.Connect();
    f.Report(false, 10, 20);
    f.hooks.Calls.clear();
    f.monitor.SourceFailed("HTTP Error: 500");
    const MonitorState& s = f.monitor.State();
    QVERIFY(s.FError);
    QCOMPARE(s.FErrorText, std::string("HTTP Error: 500"));
    QCOMPARE(f.hooks.Calls, (std::vector<std::string>{"refresh(error)", "tray(-1,-1)"}));
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("0.0.0.0"));
    QCOMPARE(f.monitor.Display()[DisplayField::LxInterface], std::string("?"));
    QCOMPARE(s.FSampleCount, 1);

    // A loss without a text of its own shows "Unknown Error" once a refresh has run.
    f.monitor.SourceConnected();
    f.Report(false, 10, 20);
    f.monitor.ConnectionLost();
    QCOMPARE(s.FErrorText, std::string("Unknown Error"));
}

void TestMonitorSource::watchdogReopensASilentSource()
{
    SourceFixture f;
    f.Connect();
    for (int tick = 0; tick < 5; ++tick)
        f.monitor.Timer1Timer();
    f.Report(false, 1, 1); // news restart the count
    for (int tick = 0; tick < 5; ++tick)
        f.monitor.Timer1Timer();
    QCOMPARE(f.source.Closes, 0);
    QCOMPARE(int(f.source.Opens.size()), 1);
    f.monitor.Timer1Timer(); // the sixth silent tick
    QCOMPARE(f.source.Closes, 1);
    QCOMPARE(int(f.source.Opens.size()), 2);

    // While the source is down, every tick opens it again.
    f.monitor.Timer1Timer();
    QCOMPARE(int(f.source.Opens.size()), 3);
    QVERIFY(f.csSV.Opens.empty());
}

void TestMonitorSource::lineProtocolIsTheSourceAgainAfterward()
{
    SourceFixture f;
    f.Connect();
    f.monitor.SetSource(&f.lines);
    f.source.SetConnected(false);
    f.monitor.ResetAndConnect();
    QCOMPARE(f.csSV.Opens, std::vector<std::string>{"10.0.0.2:9100"});
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    f.lines.csSVRead("PASS OK\r\nDATA 7 8\r\nDATA 10 20\r\n");
    QCOMPARE(f.csSV.Sent(), std::string("PASS \r\nITF eth0\r\n"));
    QCOMPARE(f.monitor.State().FSentHistory.back(), 12u);
    QCOMPARE(int(f.source.Opens.size()), 1);
}

QTEST_APPLESS_MAIN(TestMonitorSource)
#include "TestMonitorSource.moc"
