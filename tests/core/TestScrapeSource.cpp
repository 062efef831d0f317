// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePageFetcher.h"
#include "Printing.h"
#include "UsagePrinting.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

/// The node_exporter source: requests, samples from 64-bit counters over measured time, errors in
/// the monitor's words, the tick and the watchdog, and switching between sources.
class TestScrapeSource : public QObject
{
    Q_OBJECT

private slots:
    // Each test body builds its own ScrapeFixture, so no state passes from one test to the next
    // and their order does not matter.
    void settingsWithoutSourceKeepTheLineProtocol();
    // Qt Test calls the _data slot first and then the slot of the same name once for each row, so
    // the two names must stay paired.
    void requestFollowsSettings_data();
    void requestFollowsSettings();
    void samplesAreBytesPerSecondBetweenAnswers_data();
    void samplesAreBytesPerSecondBetweenAnswers();
    void answersThatGiveNoCounters_data();
    void answersThatGiveNoCounters();
    void goodPageAfterAnErrorShowsConnected();
    void tickAsksOnlyWhenNoFetchIsOnItsWay();
    void watchdogRestartsAfterSixTicksWithoutAnswer();
    void emptyHostFetchesNothing();
    void switchingSourcesClosesTheOther();
    void totalsAndAveragesCountPages();
};

namespace {

// Port stays unset, so the default of the source in use applies: 9100 for scraping, 4664 for the
// line protocol. A test can change the returned record before building its fixture, or the stored
// copy afterwards, since a reset loads the settings again.
SettingsRecord Exporter(const std::string& host = "10.0.0.7")
{
    SettingsRecord r;
    r.Host = host;
    r.Interface = "eth0";
    r.Source = TrafficSource::NodeExporter;
    r.LogData = true;
    return r;
}

} // namespace

// A record without a source must open the line connection. Source is cleared in the store after
// the fixture is built, and the reset picks that up because it reads the store itself.
void TestScrapeSource::settingsWithoutSourceKeepTheLineProtocol()
{
    ScrapeFixture f(Exporter());
    f.store.Stored.Values.Source.reset();
    f.monitor.ResetAndConnect();
    QCOMPARE(f.traffic.Opens, std::vector<std::string>{"10.0.0.7:4664"});
    QVERIFY(f.fetcher.Requests.empty());
    QVERIFY(!f.tick.Running);
    QVERIFY(!f.scrape.Connected());
}

void TestScrapeSource::requestFollowsSettings_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("https");
    QTest::addColumn<std::string>("user");
    QTest::addColumn<int>("expectedPort");
    QTest::addColumn<std::string>("expectedPassword");
    // Port 0 means "nothing stored" in this table: the test then leaves the field unset and
    // expects 9100.
    QTest::newRow("no stored port: node_exporter's") << 0 << false << std::string() << 9100 << std::string();
    QTest::newRow("stored port") << 19100 << false << std::string() << 19100 << std::string();
    // The test stores the password "secret" for all rows, but only this one has a user. The rows
    // without a user therefore prove that the password is held back.
    QTest::newRow("https with a user: the password goes along")
        << 443 << true << std::string("prom") << 443 << std::string("secret");
}

void TestScrapeSource::requestFollowsSettings()
{
    QFETCH(int, port);
    QFETCH(bool, https);
    QFETCH(std::string, user);
    QFETCH(int, expectedPort);
    QFETCH(std::string, expectedPassword);
    SettingsRecord r = Exporter("metrics.example");
    // Assigning 0 would store a port, which is a different case from having none, so the field is
    // left untouched.
    if (port)
        r.Port = port;
    r.Https = https;
    r.User = user;
    r.Password = "secret";
    ScrapeFixture f(r);
    f.monitor.ResetAndConnect();

    QVERIFY(f.traffic.Opens.empty());
    // Connected() is already true although no page has come in: it tells that the source is
    // running, not that the server has answered.
    QVERIFY(f.scrape.Connected());
    QVERIFY(f.tick.Running);
    QCOMPARE(f.tick.Interval, 1000);
    QCOMPARE(int(f.fetcher.Requests.size()), 1); // the first page is asked for at once
    const PageRequest& sent = f.fetcher.Requests[0];
    QCOMPARE(sent.Host, std::string("metrics.example"));
    QCOMPARE(int(sent.Port), expectedPort);
    QCOMPARE(sent.Path, std::string("/metrics?collect[]=netdev"));
    QCOMPARE(sent.Https, https);
    QCOMPARE(sent.User, user);
    QCOMPARE(sent.Password, expectedPassword);
    // The hint is built from the settings during the reset, so it is complete before the first
    // answer.
    QCOMPARE(f.monitor.Display()[DisplayField::TrayHint], std::string("Sorvane [metrics.example] eth0"));
}

// All vectors of a row have the same length, and index i belongs to page i. The first sample is 0
// in each row because a rate needs two counter readings.
void TestScrapeSource::samplesAreBytesPerSecondBetweenAnswers_data()
{
    QTest::addColumn<std::vector<qint64>>("times"); // arrival of each page, ms
    QTest::addColumn<std::vector<quint64>>("received");
    QTest::addColumn<std::vector<quint64>>("sent");
    QTest::addColumn<std::vector<unsigned>>("recvSamples");
    QTest::addColumn<std::vector<unsigned>>("sentSamples");

    // Received grows by 2000 and then by 500 in 1000 ms each, which gives 2000 and 500 bytes per
    // second. An unchanged counter gives 0.
    QTest::newRow("one second apart")
        << std::vector<qint64>{5000, 6000, 7000} << std::vector<quint64>{1000, 3000, 3500}
        << std::vector<quint64>{10, 20, 20} << std::vector<unsigned>{0, 2000, 500}
        << std::vector<unsigned>{0, 10, 0};
    // The measured gap is the divisor, not the nominal second: 3000 bytes in 1500 ms, 1000 in 500
    // ms and 4000 in 2000 ms all give 2000.
    QTest::newRow("late and early answers")
        << std::vector<qint64>{0, 1500, 2000, 4000} << std::vector<quint64>{0, 3000, 4000, 8000}
        << std::vector<quint64>{0, 0, 0, 0} << std::vector<unsigned>{0, 2000, 2000, 2000}
        << std::vector<unsigned>{0, 0, 0, 0};
    // Rounding goes to the nearest whole byte with halves up: 5 bytes in 2 s is 2.5 and becomes 3,
    // 1 byte in 3 s becomes 0. For sent, 1.5 becomes 2 and 4 bytes in 3 s become 1.
    QTest::newRow("rounded to whole bytes")
        << std::vector<qint64>{0, 2000, 5000} << std::vector<quint64>{0, 5, 6}
        << std::vector<quint64>{0, 3, 7} << std::vector<unsigned>{0, 3, 0} << std::vector<unsigned>{0, 2, 1};
    // Received starts above 32 bits, and sent crosses 4,294,967,296 between the two pages.
    // Differences must be taken in 64 bits, since a truncated second sent value would be 704 and
    // look like a drop.
    QTest::newRow("counters beyond 32 bits")
        << std::vector<qint64>{0, 1000} << std::vector<quint64>{5'000'000'000ull, 5'000'001'000ull}
        << std::vector<quint64>{4'294'967'000ull, 4'294'968'000ull} << std::vector<unsigned>{0, 1000}
        << std::vector<unsigned>{0, 1000};
    // When received falls from 901,000 to 400, the new value is taken as counted from zero, so the
    // sample is 400 and not a huge wrapped difference. Sent is judged on its own and still gives
    // 10.
    QTest::newRow("a counter that drops started again")
        << std::vector<qint64>{0, 1000, 2000} << std::vector<quint64>{900'000, 901'000, 400}
        << std::vector<quint64>{50, 60, 70} << std::vector<unsigned>{0, 1000, 400}
        << std::vector<unsigned>{0, 10, 10};
    // 10,000,000,000 bytes in one second do not fit the sample, so it is held at 0x7FFFFFFF, which
    // is 2,147,483,647.
    QTest::newRow("faster than 2 GiB/s is shown at the largest rate")
        << std::vector<qint64>{0, 1000} << std::vector<quint64>{0, 10'000'000'000ull}
        << std::vector<quint64>{0, 0} << std::vector<unsigned>{0, 0x7FFFFFFFu} << std::vector<unsigned>{0, 0};
    // A gap of 0 ms counts as 1 ms, which avoids a division by zero: 3 bytes in 1 ms are 3000 per
    // second.
    QTest::newRow("answers in the same millisecond")
        << std::vector<qint64>{7, 7} << std::vector<quint64>{0, 3} << std::vector<quint64>{0, 0}
        << std::vector<unsigned>{0, 3000} << std::vector<unsigned>{0, 0};
}

void TestScrapeSource::samplesAreBytesPerSecondBetweenAnswers()
{
    QFETCH(std::vector<qint64>, times);
    QFETCH(std::vector<quint64>, received);
    QFETCH(std::vector<quint64>, sent);
    QFETCH(std::vector<unsigned>, recvSamples);
    QFETCH(std::vector<unsigned>, sentSamples);
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    // The pages go in back to back with no tick between them, so the rates can depend only on the
    // arrival times handed over.
    for (std::size_t i = 0; i < times.size(); ++i)
        f.Page(CounterPage("eth0", received[i], sent[i]), times[i]);

    const MonitorState& s = f.monitor.State();
    // The lengths are compared first because a failed QCOMPARE leaves the function, which keeps
    // the loop from indexing past the end of the received history.
    QCOMPARE(s.FRecvHistory.size(), recvSamples.size());
    for (std::size_t i = 0; i < recvSamples.size(); ++i) {
        QCOMPARE(s.FRecvHistory[i], recvSamples[i]);
        QCOMPARE(s.FSentHistory[i], sentSamples[i]);
    }
    QCOMPARE(s.FCurRecv, recvSamples.back());
    QCOMPARE(s.FCurSent, sentSamples.back());
    QVERIFY(!s.FError);
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
    QCOMPARE(f.monitor.Display()[DisplayField::LxInterface], std::string("eth0"));
}

// Two groups of failures are told apart. If the server was not reached, the idle count runs on and
// the tray icon changes at once; if it answered with something unusable, the idle count restarts
// and the icon is left alone.
void TestScrapeSource::answersThatGiveNoCounters_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<std::string>("page");
    QTest::addColumn<std::string>("error");
    QTest::addColumn<bool>("serverAnswered"); // restarts the watchdog's count
    QTest::addColumn<bool>("redIcon");        // drawn at once, as for a lost connection

    const int page = int(PageAnswer::Kind::Page);
    QTest::newRow("refused") << int(PageAnswer::Kind::NetworkError) << 10061 << std::string()
                             << std::string("TCP Error: 10061") << false << true;
    QTest::newRow("timed out") << int(PageAnswer::Kind::NetworkError) << 10060 << std::string()
                               << std::string("TCP Error: 10060") << false << true;
    // The error text is also passed in as the answer's message, and for this kind the monitor
    // shows that message.
    QTest::newRow("TLS failure") << int(PageAnswer::Kind::Failed) << 0 << std::string()
                                 << std::string("TLS Error: bad certificate") << false << true;
    QTest::newRow("status 500") << int(PageAnswer::Kind::HttpStatus) << 500 << std::string()
                                << std::string("HTTP Error: 500") << true << false;
    QTest::newRow("page too large") << int(PageAnswer::Kind::TooLarge) << 0 << std::string()
                                    << std::string("Metrics page too large (over 1 MiB)") << true << false;
    // The page itself is well formed but describes eth1 while the settings ask for eth0, so it
    // ends in the same words as an unknown interface on the line protocol.
    QTest::newRow("no such device") << page << 0 << CounterPage("eth1", 1, 2)
                                    << std::string("Invalid interface") << true << false;
    QTest::newRow("garbage") << page << 0 << std::string("<html>\n")
                             << std::string("Unreadable metrics page (line 1: invalid metric name)") << true
                             << false;
    // Without the final line end, the 12 could be the start of a longer number, so the page is
    // refused instead of giving a false counter.
    QTest::newRow("cut off") << page << 0
                             << std::string("node_network_receive_bytes_total{device=\"eth0\"} 12")
                             << std::string(
                                    "Unreadable metrics page (line 1: the page ends inside a line (cut off))")
                             << true << false;
}

void TestScrapeSource::answersThatGiveNoCounters()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(std::string, page);
    QFETCH(std::string, error);
    QFETCH(bool, serverAnswered);
    QFETCH(bool, redIcon);
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    // This good page puts one entry in the history, so the later check for size 1 shows that the
    // failed answer added none.
    f.Page(CounterPage("eth0", 100, 100), 0);
    // Two ticks bring the idle count to 2, which makes a restart to 0 distinguishable from a count
    // left alone.
    f.monitor.Timer1Timer();
    f.monitor.Timer1Timer();
    QCOMPARE(f.monitor.State().FIdleTicks, std::int64_t(2));
    // Earlier hook calls are removed so that the first recorded call belongs to the answer under
    // test.
    f.hooks.Calls.clear();

    PageAnswer answer;
    answer.Result = PageAnswer::Kind(kind);
    answer.Code = code;
    answer.Body = page;
    answer.Message = error;
    answer.ArrivedMilliseconds = 1000;
    f.Answer(answer);

    const MonitorState& s = f.monitor.State();
    QVERIFY(s.FError);
    QCOMPARE(s.FErrorText, error);
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("0.0.0.0"));
    QCOMPARE(s.FIdleTicks, std::int64_t(serverAnswered ? 0 : 2));
    QCOMPARE(int(s.FRecvHistory.size()), 1); // no sample from this answer
    QCOMPARE(f.hooks.Calls.front(), std::string("refresh(error)"));
    // Both sides are booleans: the left one is true only when the refresh is followed by exactly
    // one tray call, and the size check guards the index.
    QCOMPARE(f.hooks.Calls.size() == 2 && f.hooks.Calls[1] == "tray(-1,-1)", redIcon);
    QVERIFY(f.hooks.Errors.empty()); // no message box
    QVERIFY(f.scrape.Connected());   // the next tick asks again
}

// The baseline must survive a failed answer. From 0 to 2000 ms received grows by 2000 and sent by
// 300, giving 1000 and 150 per second; a lost baseline would give 0.
void TestScrapeSource::goodPageAfterAnErrorShowsConnected()
{
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    f.Page(CounterPage("eth0", 100, 100), 0);
    f.Failure(PageAnswer::Kind::HttpStatus, 503);
    QCOMPARE(f.monitor.State().FErrorText, std::string("HTTP Error: 503"));
    f.scrape.ScrapeTimer();
    f.Page(CounterPage("eth0", 2100, 400), 2000); // the failed answer in between gave no counters
    const MonitorState& s = f.monitor.State();
    QVERIFY(!s.FError);
    QCOMPARE(s.FCurRecv, 1000u);
    QCOMPARE(s.FCurSent, 150u);
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
}

void TestScrapeSource::tickAsksOnlyWhenNoFetchIsOnItsWay()
{
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    QCOMPARE(int(f.fetcher.Requests.size()), 1);
    // The stopped state stands for a tick that has just fired. ScrapeTimer must start it again
    // even when it sends no request, or polling would end after one slow answer.
    f.tick.Running = false;
    f.scrape.ScrapeTimer(); // the first fetch is still on its way
    QCOMPARE(int(f.fetcher.Requests.size()), 1);
    QVERIFY(f.tick.Running);
    // The arriving page ends the pending fetch, so the next tick may send the second request.
    f.Page(CounterPage("eth0", 1, 1), 900);
    f.scrape.ScrapeTimer();
    QCOMPARE(int(f.fetcher.Requests.size()), 2);
}

void TestScrapeSource::watchdogRestartsAfterSixTicksWithoutAnswer()
{
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    f.Page(CounterPage("eth0", 1, 1), 0);
    // A network error does not restart the idle count, so it stands at 5 after this loop, one
    // short of a restart.
    for (int i = 0; i < 5; ++i) {
        f.monitor.Timer1Timer();
        f.Failure(PageAnswer::Kind::NetworkError, 10060); // no answer from the server
    }
    f.Failure(PageAnswer::Kind::HttpStatus, 500); // an answer, though no page: the count starts again
    for (int i = 0; i < 5; ++i)
        f.monitor.Timer1Timer();
    // Ten ticks have passed without a restart because the HTTP answer came in the middle; the
    // sample still in the history confirms it.
    QCOMPARE(f.fetcher.Cancels, 0);
    QCOMPARE(int(f.monitor.State().FRecvHistory.size()), 1);

    f.fetcher.Fetch(PageRequest{}); // one on its way, to be abandoned
    // The count is taken after the extra fetch, so the comparison below sees just the request made
    // by the restart.
    const std::size_t requests = f.fetcher.Requests.size();
    f.monitor.Timer1Timer(); // the sixth silent tick
    QCOMPARE(f.fetcher.Cancels, 1);
    QVERIFY(f.monitor.State().FRecvHistory.empty());
    QCOMPARE(f.monitor.State().FIdleTicks, std::int64_t(0));
    QCOMPARE(f.fetcher.Requests.size(), requests + 1); // started again at once
    QVERIFY(f.scrape.Connected());
    QVERIFY(f.traffic.Opens.empty());
}

void TestScrapeSource::emptyHostFetchesNothing()
{
    ScrapeFixture f(Exporter(""));
    f.monitor.ResetAndConnect();
    QVERIFY(f.fetcher.Requests.empty());
    QVERIFY(!f.scrape.Connected());
    QVERIFY(!f.tick.Running);
    // A tick that fires although the source was not started must not send a request either.
    f.scrape.ScrapeTimer();
    QVERIFY(f.fetcher.Requests.empty());
    const int loads = f.store.Loads;
    f.monitor.Timer1Timer(); // as without a host on the line protocol: every tick resets and reloads
    QCOMPARE(f.store.Loads, loads + 1);
    QVERIFY(f.traffic.Opens.empty());
}

void TestScrapeSource::switchingSourcesClosesTheOther()
{
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    QVERIFY(f.scrape.Connected());
    QCOMPARE(f.monitor.CurrentUsageKey().Kind, std::string(UsageKinds::NodeExporter)); // counted as its own

    // node_exporter to the traffic server: the fetch is abandoned and the tick stops.
    f.store.Stored.Values.Source = TrafficSource::Sorvaned;
    f.monitor.ResetAndConnect();
    // The first fetch was never answered, so there is one to cancel when the source changes.
    QCOMPARE(f.fetcher.Cancels, 1);
    QVERIFY(!f.tick.Running);
    QVERIFY(!f.scrape.Connected());
    QCOMPARE(f.traffic.Opens, std::vector<std::string>{"10.0.0.7:4664"});
    // The outer parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(f.monitor.CurrentUsageKey(), (UsageKey{f.traffic.UsageKind(), "10.0.0.7", 4664, "eth0"}));
    f.scrape.PageFetched(PageAnswer{}); // a late answer of the old source changes nothing
    QVERIFY(f.monitor.State().FRecvHistory.empty());

    // Back again while the line connection is up: it is closed.
    f.traffic.SetConnected(true);
    f.store.Stored.Values.Source = TrafficSource::NodeExporter;
    const int closes = f.traffic.Closes;
    f.monitor.ResetAndConnect();
    QVERIFY(!f.traffic.Connected());
    // The test asks for more closes than before, not an exact number, so a repeated close is
    // acceptable.
    QVERIFY(f.traffic.Closes > closes);
    QVERIFY(f.scrape.Connected());
    // The single open dates from the line protocol phase; switching back to scraping added none.
    QCOMPARE(f.traffic.Opens.size(), std::size_t(1));
}

// The samples are 0, 2000 and 4000 received and 0, 1000 and 0 sent. The average is 6000 / 3 =
// 2000, so the first page's zero counts as a sample while the failed answer does not. The maximum
// is the largest single sample.
void TestScrapeSource::totalsAndAveragesCountPages()
{
    ScrapeFixture f(Exporter());
    f.monitor.ResetAndConnect();
    f.Page(CounterPage("eth0", 1000, 500), 0);
    f.Page(CounterPage("eth0", 3000, 1500), 1000);
    f.Failure(PageAnswer::Kind::HttpStatus, 500); // counts nothing
    f.Page(CounterPage("eth0", 7000, 1500), 2000);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(s.FSampleCount, std::int64_t(3));
    QCOMPARE(s.FTotalRecv, std::int64_t(0 + 2000 + 4000));
    QCOMPARE(s.FTotalSent, std::int64_t(0 + 1000 + 0));
    QCOMPARE(s.FAvgRecv, 2000.0);
    QCOMPARE(s.FMaximum, std::int64_t(4000));
}

// This main creates no application object, and the tests call the timer handlers directly instead
// of waiting for an event loop.
QTEST_APPLESS_MAIN(TestScrapeSource)
#include "TestScrapeSource.moc"
