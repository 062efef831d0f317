// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePageFetcher.h"
#include "Printing.h"
#include "PrometheusSource.h"
#include "SourceSwitch.h"
#include "UsagePrinting.h"
#include "UsageRecord.h"

#include <QtTest/QTest>

#include <cmath>
#include <string>

// Drives a Prometheus source through a fake fetcher and a fake timer and checks its requests, its
// pace and what the monitor makes of the answers. A reset asks for the densest series, that answer
// leads to a request for its sample times, and those fix the scrape interval and start the rate
// queries. After that, Tick asks and Page answers, so a test has to alternate the two. PromFixture
// joins the source to the monitor directly, while SwitchedMonitor puts it behind a switch to check
// what the settings select. The metatypes let table rows carry strings and selections.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Prometheus::Selection)

/// The Prometheus source on a fake fetcher: what it asks, when, and what the answers become.
class TestPrometheusSource : public QObject
{
    Q_OBJECT

private slots:
    void asksTheIntervalThenTheRates();
    void answersBecomeTheMonitorsWords_data();
    void answersBecomeTheMonitorsWords();
    void youngSeriesIsMeasuredAgain();
    void busiestAskedOnlyWhileWanted();
    void longScrapeIntervalKeepsItsCadence();
    void totalsCoverTheTimeOfEachSample_data();
    void totalsCoverTheTimeOfEachSample();
    void secretsGoWithTheRequest();
    void settingsChooseAndConfigureTheSource();
    void usageKeyCarriesTheSelection_data();
    void usageKeyCarriesTheSelection();
};

namespace {

// items holds zero or more series separated by commas; empty text gives a successful answer
// without series.
std::string Vector(const std::string& items)
{
    return R"({"status":"success","data":{"resultType":"vector","result":[)" + items + "]}}";
}

/// Both directions' rates as the server gives them at time (seconds).
std::string RatesAt(double time, const std::string& receive, const std::string& transmit)
{
    // std::to_string keeps six decimals, so a half second such as 1030.5 survives as 1030.500000.
    const std::string at = std::to_string(time);
    return Vector(R"({"metric":{"direction":"receive"},"value":[)" + at + R"(,")" + receive +
                  R"("]},{"metric":{"direction":"transmit"},"value":[)" + at + R"(,")" + transmit + R"("]})");
}

// The server time stays at 1, for tests in which the time between samples does not matter.
std::string Rates(const std::string& receive, const std::string& transmit)
{
    return RatesAt(1, receive, transmit);
}

/// The bytes the monitor tells the usage record.
struct UsageCount : UsageEvents
{
    // Sums over all calls, so a test can compare the bytes reported with the monitor's own totals.
    void Samples(std::uint64_t received, std::uint64_t sent) override
    {
        Received += received;
        Sent += sent;
    }
    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;
};

/// The densest series, then its samples every `interval` seconds.
std::string Densest()
{
    // The labels include a job that the selection of the fixture leaves empty. The request for the
    // sample times must repeat these labels, not the selection.
    return Vector(R"({"metric":{"device":"eth0","instance":"web-1:9100","job":"node"},"value":[1,"8"]})");
}

// Five samples make four equal gaps: with 15 the times are 1000, 1015, 1030, 1045 and 1060.
std::string Times(int interval)
{
    std::string values;
    for (int i = 0; i < 5; ++i)
        values += (i ? "," : "") + std::string("[") + std::to_string(1000 + i * interval) + R"(,"1"])";
    return R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{},"values":[)" + values +
           "]}]}}";
}

// The base class is built before the members, so the monitor already exists when the source is
// constructed on it.
struct PromFixture : MonitorFixture
{
    explicit PromFixture(PrometheusSource::Config config = Config())
        : MonitorFixture(Settings())
        , source(monitor)
    {
        // Fetcher, timer and configuration have to be in place before ResetAndConnect, which sends
        // the first request at once.
        source.SetPageFetcher(&fetcher, &tick);
        source.Configure(config);
        monitor.SetSource(&source);
    }

    static SettingsRecord Settings()
    {
        SettingsRecord r;
        r.Host = "prom.example";
        r.LogData = true;
        return r;
    }

    static PrometheusSource::Config Config()
    {
        PrometheusSource::Config c;
        c.Selection = {"web-1:9100", "eth0", "", ""};
        return c;
    }

    /// Ends the running fetch with answer.
    void Answer(PageAnswer::Kind kind, const std::string& body, int code = 0, std::int64_t at = 0)
    {
        // A failing QVERIFY returns from this helper alone. The test is marked as failed, but its
        // next lines still run.
        QVERIFY(fetcher.Busy());
        // The fetcher has to be free before the answer is delivered, because the source may send
        // its next request from inside PageFetched.
        fetcher.Cancel(); // no longer busy
        PageAnswer answer;
        answer.Result = kind;
        answer.Code = code;
        answer.Body = body;
        answer.ArrivedMilliseconds = at;
        source.PageFetched(answer);
    }
    // The arrival time is in milliseconds and matters to tests that check how often a sample is
    // taken.
    void Page(const std::string& body, std::int64_t at = 0) { Answer(PageAnswer::Kind::Page, body, 0, at); }
    /// Answers the two requests that measure the scrape interval.
    void Measure(int interval)
    {
        // The order is fixed: the first answer triggers the request that the second one answers.
        // Afterward a rate request is already under way, so the next Page answers that one,
        // without a Tick.
        Page(Densest());
        Page(Times(interval));
    }

    /// The query of the last request, decoded enough to read it.
    std::string LastQuery() const
    {
        // Takes everything after query= up to the end of the path, which works while the query is
        // the last parameter.
        const std::string& path = fetcher.Requests.back().Path;
        std::string query = path.substr(path.find("query=") + 6), out;
        for (std::size_t i = 0; i < query.size(); ++i)
            if (query[i] == '%') {
                // Two hex digits make one character, %7B giving an opening brace. Together with
                // the loop's own step, i moves past all three characters.
                out += char(std::stoi(query.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += query[i];
            }
        return out;
    }

    // The source is declared last and so destroyed first, while the fetcher and timer it points to
    // still exist.
    FakePageFetcher fetcher;
    FakeOneShotTimer tick;
    PrometheusSource source;
};

/// A monitor started on settings r, the traffic server's and the Prometheus source behind a switch
/// as the window has them: the setting Source picks one.
struct SwitchedMonitor
{
    explicit SwitchedMonitor(const SettingsRecord& r)
        : f(r)
        , source(f.monitor)
    {
        source.SetPageFetcher(&fetcher, &tick);
        // The settings are taken over before the reset below, since the first request already
        // carries them.
        source.ConfigureFromSettings();
        sources.Add(TrafficSource::Sorvaned, f.lines);
        sources.Add(TrafficSource::Prometheus, source);
        f.monitor.SetSource(&sources);
        f.monitor.ResetAndConnect();
    }

    // f comes first because the source is constructed on its monitor.
    MonitorFixture f;
    FakePageFetcher fetcher;
    FakeOneShotTimer tick;
    PrometheusSource source;
    SourceSwitch sources;
};

} // namespace

// Follows one source from the first question to the second sample, checking each request before
// its answer is given.
void TestPrometheusSource::asksTheIntervalThenTheRates()
{
    PromFixture f;
    f.monitor.ResetAndConnect();
    QCOMPARE(int(f.fetcher.Requests.size()), 1);
    const PageRequest& first = f.fetcher.Requests[0];
    QCOMPARE(first.Host, std::string("prom.example"));
    QCOMPARE(int(first.Port), 9090);
    QCOMPARE(first.MaxBytes, Prometheus::MaxAnswerBytes);
    QVERIFY(f.LastQuery().starts_with("topk(1,count_over_time("));
    f.Page(Densest());
    // The device, instance and job come from the densest series in the answer, so the interval is
    // measured on one definite series.
    QCOMPARE(
        f.LastQuery(),
        std::string(
            R"(node_network_receive_bytes_total{device="eth0",instance="web-1:9100",job="node"}[120s])"));
    f.Page(Times(15));
    QCOMPARE(f.source.ScrapeIntervalSeconds(), 15);
    // An interval of 15 s sets the timer to 15000 ms, and the rates are asked over 60 s, four
    // intervals.
    QCOMPARE(f.tick.Interval, 15000);
    QCOMPARE(int(f.fetcher.Requests.size()), 3);
    QVERIFY2(f.LastQuery().starts_with("label_replace(sum(irate(node_network_receive_bytes_total{") &&
                 f.LastQuery().find("[60s]") != std::string::npos,
             f.LastQuery().c_str());

    // Rates are rounded to the nearest whole byte: 1500.4 becomes 1500 and 20.6 becomes 21.
    f.Page(Rates("1500.4", "20.6"), 1000);
    const MonitorState& s = f.monitor.State();
    QCOMPARE(s.FRecvHistory.size(), std::size_t(1));
    QCOMPARE(s.FRecvHistory[0], 1500u);
    QCOMPARE(s.FSentHistory[0], 21u);
    QVERIFY(!s.FError);
    QCOMPARE(f.monitor.Display()[DisplayField::Status], std::string("Connected!"));
    // With this source the address field shows the watched instance, and the interface field adds
    // the time one graph column stands for.
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("web-1:9100"));
    QCOMPARE(f.monitor.Display()[DisplayField::LxInterface], std::string("eth0 (15 s per column)"));

    // The tick asks again, once, however often it fires while the request is on its way.
    f.source.Tick();
    f.source.Tick();
    QCOMPARE(int(f.fetcher.Requests.size()), 4);
    // Arriving at 16000, 15 s after the previous answer, this one is due as a new sample. Its
    // transmit rate of 3000000000 exceeds the largest sample the source passes on and is cut to
    // MaxSample.
    f.Page(Rates("0", "3000000000"), 16000);
    QCOMPARE(s.FRecvHistory.size(), std::size_t(2));
    QCOMPARE(s.FSentHistory[1], PrometheusSource::MaxSample);
}

void TestPrometheusSource::answersBecomeTheMonitorsWords_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<std::string>("body");
    QTest::addColumn<std::string>("error");
    QTest::newRow("refused") << int(PageAnswer::Kind::NetworkError) << 10061 << std::string()
                             << std::string("TCP Error: 10061");
    // The body is no JSON, so just the status code reaches the user.
    QTest::newRow("status 500, text") << int(PageAnswer::Kind::HttpStatus) << 500
                                      << std::string("upstream died\n") << std::string("HTTP Error: 500");
    // When the body of a failed request holds the server's own error, that text is shown instead
    // of the code 400.
    QTest::newRow("query refused")
        << int(PageAnswer::Kind::HttpStatus) << 400
        << std::string(R"({"status":"error","errorType":"bad_data","error":"invalid parameter \"query\""})")
        << std::string(R"(Query Error: bad_data: invalid parameter "query")");
    // The reader accepts an empty result, but for someone watching a series it is an error.
    QTest::newRow("nothing matches") << int(PageAnswer::Kind::Page) << 0 << Vector("")
                                     << std::string("No such series");
    QTest::newRow("HTML") << int(PageAnswer::Kind::Page) << 0 << std::string("<html></html>")
                          << std::string("Unreadable answer (not JSON)");
    QTest::newRow("NaN") << int(PageAnswer::Kind::Page) << 0 << Rates("NaN", "1")
                         << std::string("Unreadable answer (a value that is not a rate: NaN)");
    QTest::newRow("too large") << int(PageAnswer::Kind::TooLarge) << 0 << std::string()
                               << std::string("Answer too large (over 4 MiB)");
    // The text comes from the answer's Message. The loop sets it for every row, so the other rows
    // also show that their kinds do not use it.
    QTest::newRow("TLS") << int(PageAnswer::Kind::Failed) << 0 << std::string()
                         << std::string("TLS Error: the certificate is self-signed");
}

void TestPrometheusSource::answersBecomeTheMonitorsWords()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(std::string, body);
    QFETCH(std::string, error);
    // The same answer is given once to the question for the densest series and once to the one for
    // the rates. Both steps must report it in the same words.
    for (bool intervalKnown : {false, true}) {
        PromFixture f;
        f.monitor.ResetAndConnect();
        if (intervalKnown)
            f.Measure(1);
        PageAnswer answer;
        answer.Result = PageAnswer::Kind(kind);
        answer.Code = code;
        answer.Body = body;
        answer.Message = "TLS Error: the certificate is self-signed";
        // Done by hand instead of through Answer, which does not set a Message.
        f.fetcher.Cancel();
        f.source.PageFetched(answer);
        QCOMPARE(f.monitor.State().FErrorText, error);
        QVERIFY(f.monitor.State().FError);
        QVERIFY(f.monitor.State().FRecvHistory.empty());
        QVERIFY(f.source.Connected()); // asked again at the next tick
        // The source stays connected after a bad answer, so a tick is enough to ask again without
        // a reset.
        f.source.Tick();
        QVERIFY(f.fetcher.Busy());
    }
}

void TestPrometheusSource::youngSeriesIsMeasuredAgain()
{
    PromFixture f;
    f.monitor.ResetAndConnect();
    f.Page(Densest());
    // A single sample leaves no gap to measure. The source reports no error for that and waits
    // RetryMilliseconds before it tries again.
    f.Page(
        R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{},"values":[[5,"1"]]}]}})");
    QCOMPARE(f.source.ScrapeIntervalSeconds(), 0);
    QVERIFY(!f.monitor.State().FError);
    QCOMPARE(f.tick.Interval, PrometheusSource::RetryMilliseconds);
    f.source.Tick();
    // Measuring restarts with the search for the densest series, as another one may have more
    // samples by now.
    QVERIFY(f.LastQuery().starts_with("topk(1,count_over_time("));
    // The tick has already sent the first of the two requests, so Measure can answer straight
    // away.
    f.Measure(2);
    QCOMPARE(f.source.ScrapeIntervalSeconds(), 2);
    QCOMPARE(f.tick.Interval, 2000);
}

void TestPrometheusSource::busiestAskedOnlyWhileWanted()
{
    PrometheusSource::Config config = PromFixture::Config();
    // Just a filter is chosen, so the rates cover every instance it matches and the address field
    // says so.
    config.Selection = {"", "", "", R"(job="routers")"};
    PromFixture f(config);
    f.monitor.ResetAndConnect();
    f.Measure(1);
    f.Page(Rates("10", "20"));
    QCOMPARE(f.monitor.Display()[DisplayField::IpAddress], std::string("all instances"));
    QVERIFY(f.source.Busiest().empty());

    f.source.SetBusiestWanted(true);
    // Counted before the tick, so that the two requests of one update, the busiest and then the
    // rates, can be told from earlier ones.
    const std::size_t before = f.fetcher.Requests.size();
    f.source.Tick();
    QVERIFY(f.LastQuery().starts_with("topk(5,"));
    f.Page(Vector(R"({"metric":{"instance":"r2","device":"eth1"},"value":[1,"5"]},)"
                  R"({"metric":{"instance":"r1","device":"eth0"},"value":[1,"900"]})"));
    QVERIFY(f.LastQuery().starts_with("label_replace(")); // the rates follow in the same update
    QCOMPARE(f.fetcher.Requests.size(), before + 2);
    QCOMPARE(int(f.source.Busiest().size()), 2);
    // The server sent r2 with 5 ahead of r1 with 900; the list is ordered by rate, highest first.
    QCOMPARE(f.source.Busiest()[0].Instance, std::string("r1"));
    QCOMPARE(f.source.Busiest()[0].BytesPerSecond, 900.0);
    // Answers the rate request still under way. While it is pending, the tick further down would
    // send nothing.
    f.Page(Rates("10", "20"));

    // Turning the wish off empties the list at once, not at the next answer.
    f.source.SetBusiestWanted(false);
    QVERIFY(f.source.Busiest().empty());
    f.source.Tick();
    QVERIFY(f.LastQuery().starts_with("label_replace("));
}

void TestPrometheusSource::longScrapeIntervalKeepsItsCadence()
{
    // Scraped once a minute: asked every 30 s (each answer keeps the watchdog content), one
    // sample a minute.
    PromFixture f;
    f.monitor.ResetAndConnect();
    f.Measure(60);
    QCOMPARE(f.source.ScrapeIntervalSeconds(), 60);
    // One interval would be 60000 ms, so the timer is held at its upper limit.
    QCOMPARE(f.tick.Interval, PrometheusSource::MaxTickMilliseconds);
    std::int64_t at = 0;
    // The answers arrive at 0, 30, 60, 90 and 120 s. Those at 30 and 90 s come too early for a new
    // sample and add nothing to the history.
    for (int update = 0; update < 5; ++update, at += 30000) {
        // The first round has its request already, sent when the interval became known.
        if (update)
            f.source.Tick();
        f.Page(Rates("100", "1"), at);
    }
    QCOMPARE(f.monitor.State().FRecvHistory.size(), std::size_t(3)); // at 0, 60 and 120 s
}

void TestPrometheusSource::totalsCoverTheTimeOfEachSample_data()
{
    QTest::addColumn<int>("interval");        // seconds
    QTest::addColumn<QList<double>>("times"); // the server's time of each sample
    QTest::addColumn<QList<int>>("rates");    // received, bytes per second; sent is a tenth
    QTest::addColumn<qint64>("received");     // total
    // The first sample has no earlier time to measure from and counts one interval: 1000 + 2000 +
    // 3000 = 6000.
    QTest::newRow("every second") << 1 << QList<double>{100, 101, 102} << QList<int>{1000, 2000, 3000}
                                  << qint64(6000);
    // The last sample covers 15.5 s: 15000 + 30000 + 155 = 45155 bytes.
    QTest::newRow("every 15 s") << 15 << QList<double>{1000, 1015, 1030.5} << QList<int>{1000, 2000, 10}
                                << qint64(15 * 1000 + 15 * 2000 + 15.5 * 10);
    // The last gap is 300 s, but a rate taken over 60 s says nothing about the time before that:
    // 15000 + 30000 + 6000 = 51000.
    QTest::newRow("a gap counts the rate's range at most")
        << 15 << QList<double>{1000, 1015, 1315} << QList<int>{1000, 2000, 100}
        << qint64(15 * 1000 + 15 * 2000 + 60 * 100);
    // A repeated server time would give a span of zero. Both samples count 10 s instead: 1000 +
    // 1000 = 2000.
    QTest::newRow("a time that does not advance counts an interval")
        << 10 << QList<double>{1000, 1000} << QList<int>{100, 100} << qint64(2000);
}

void TestPrometheusSource::totalsCoverTheTimeOfEachSample()
{
    QFETCH(int, interval);
    QFETCH(QList<double>, times);
    QFETCH(QList<int>, rates);
    QFETCH(qint64, received);
    PromFixture f;
    UsageCount usage;
    f.monitor.SetUsage(&usage);
    f.monitor.ResetAndConnect();
    f.Measure(interval);
    std::int64_t at = 0;
    // Arrivals move on by exactly one interval, while the server's times may jump or stand still.
    // The expected totals therefore hold only if the server's times are used.
    for (qsizetype i = 0; i < times.size(); ++i, at += interval * 1000) {
        if (i)
            f.source.Tick();
        // The rates are multiples of ten, so the integer division loses nothing.
        f.Page(RatesAt(times[i], std::to_string(rates[i]), std::to_string(rates[i] / 10)), at);
    }
    const MonitorState& s = f.monitor.State();
    // The history holds bytes per second as received; multiplying by the time covered affects the
    // totals alone.
    QCOMPARE(s.FRecvHistory.size(), std::size_t(times.size())); // the graphs keep the rates
    QCOMPARE(s.FRecvHistory.back(), Sample(rates.back()));
    QCOMPARE(s.FTotalRecv, std::int64_t(received));
    // In the row with 15.5 s the sent bytes come to 4515.5, which llround takes up to 4516. The
    // total must be rounded the same way.
    QCOMPARE(s.FTotalSent, std::int64_t(std::llround(received / 10.0)));
    QCOMPARE(usage.Received, std::uint64_t(received));
    QCOMPARE(usage.Sent, std::uint64_t(std::llround(received / 10.0)));
    // usage is declared after f and destroyed before it, so the monitor lets go of it first.
    f.monitor.SetUsage(nullptr);
}

void TestPrometheusSource::secretsGoWithTheRequest()
{
    PrometheusSource::Config config = PromFixture::Config();
    config.Https = true;
    // Written without a leading slash to show that the source normalizes the prefix before it
    // builds the path.
    config.PathPrefix = "prometheus/";
    config.BearerToken = "abc.def";
    {
        PromFixture f(config);
        f.monitor.ResetAndConnect();
        const PageRequest& r = f.fetcher.Requests.back();
        QVERIFY(r.Https);
        QCOMPARE(r.BearerToken, std::string("abc.def"));
        QVERIFY(r.User.empty());
        QVERIFY2(r.Path.starts_with("/prometheus/api/v1/query?query="), r.Path.c_str());
    }
    // The token is still set, so user and password take precedence when both ways are configured.
    config.User = "ops";
    config.Password = "pw";
    PromFixture f(config);
    f.monitor.ResetAndConnect();
    const PageRequest& r = f.fetcher.Requests.back();
    QCOMPARE(r.User, std::string("ops"));
    QCOMPARE(r.Password, std::string("pw"));
    QVERIFY(r.BearerToken.empty()); // one way of authentication
}

void TestPrometheusSource::settingsChooseAndConfigureTheSource()
{
    SettingsRecord r;
    r.Host = "prom.example";
    r.Interface = "eth1";
    r.Source = TrafficSource::Prometheus;
    r.Instance = "db-2:9100";
    r.Job = "node";
    r.Https = true;
    r.BearerToken = "t0ken";
    r.PathPrefix = "/prometheus";
    SwitchedMonitor m(r);
    MonitorFixture& f = m.f;
    FakePageFetcher& fetcher = m.fetcher;
    QVERIFY(f.csSV.Opens.empty()); // not the line protocol
    // The key holds the device followed by the other matchers in braces, so different selections
    // on one server get separate usage rows.
    QCOMPARE(f.monitor.CurrentUsageKey(), (UsageKey{UsageKinds::Prometheus, "prom.example", 9090,
                                                    R"(eth1{instance="db-2:9100",job="node"})"}));
    QCOMPARE(int(fetcher.Requests.size()), 1);
    const PageRequest& request = fetcher.Requests[0];
    QCOMPARE(int(request.Port), 9090);
    QVERIFY(request.Https);
    QCOMPARE(request.BearerToken, std::string("t0ken"));
    // The colon of the instance is percent-encoded, hence %3A in the text searched for.
    QVERIFY2(request.Path.starts_with("/prometheus/api/v1/query?query=") &&
                 request.Path.find("db-2%3A9100") != std::string::npos &&
                 request.Path.find("eth1") != std::string::npos,
             request.Path.c_str());
}

QTEST_APPLESS_MAIN(TestPrometheusSource)
namespace {

/// The usage key of a monitor started afresh (as after a restart) on the settings of selection,
/// watching a Prometheus server at prom.example.
UsageKey UsageKeyOf(const Prometheus::Selection& selection)
{
    SettingsRecord r;
    r.Host = "prom.example";
    r.Source = TrafficSource::Prometheus;
    r.Instance = selection.Instance;
    r.Interface = selection.Device;
    r.Job = selection.Job;
    r.LabelFilter = selection.LabelFilter;
    // The monitor is a temporary that ends with this statement. The key is returned by value and
    // outlives it.
    return SwitchedMonitor(r).f.monitor.CurrentUsageKey();
}

} // namespace

void TestPrometheusSource::usageKeyCarriesTheSelection_data()
{
    QTest::addColumn<Prometheus::Selection>("first");
    QTest::addColumn<Prometheus::Selection>("second");
    QTest::addColumn<bool>("sameRows");
    const Prometheus::Selection a{"db-1:9100", "eth0", "node", R"(site="eu")"};
    // Copies the base selection and replaces the one field named by the member pointer, so a row
    // differs in exactly that part.
    auto with = [&a](std::string Prometheus::Selection::*part, std::string value) {
        Prometheus::Selection s = a;
        s.*part = std::move(value);
        return s;
    };
    QTest::newRow("all equal") << a << a << true;
    QTest::newRow("instance differs") << a << with(&Prometheus::Selection::Instance, "db-2:9100") << false;
    // An empty instance means all of them together, which is a different amount of traffic and
    // needs its own rows.
    QTest::newRow("all instances") << a << with(&Prometheus::Selection::Instance, "") << false;
    QTest::newRow("job differs") << a << with(&Prometheus::Selection::Job, "routers") << false;
    QTest::newRow("no job") << a << with(&Prometheus::Selection::Job, "") << false;
    QTest::newRow("filter differs") << a << with(&Prometheus::Selection::LabelFilter, R"(site="us")")
                                    << false;
    QTest::newRow("no filter") << a << with(&Prometheus::Selection::LabelFilter, "") << false;
    QTest::newRow("device differs") << a << with(&Prometheus::Selection::Device, "eth1") << false;
    QTest::newRow("nothing chosen but the device")
        << Prometheus::Selection{"", "eth0", "", ""} << Prometheus::Selection{"", "eth0", "", ""} << true;
    // The device name is spelled like the key text of the other selection. The two must stay
    // distinct, so joining the parts without escaping would not do.
    QTest::newRow("a device that looks like a selection")
        << Prometheus::Selection{"", R"(eth0{instance="db-1:9100"})", "", ""}
        << Prometheus::Selection{"db-1:9100", "eth0", "", ""} << false;
    // The same series, asked with the same query: one set of rows.
    QTest::newRow("job written in the filter")
        << a << Prometheus::Selection{"db-1:9100", "eth0", "", R"(job="node",site="eu")"} << true;
    // The value lacks its quotes, so the filter is unusable and left out of the queries. Both
    // selections then watch the same series and share their rows.
    QTest::newRow("a filter the queries leave out") << with(&Prometheus::Selection::LabelFilter, "site=eu")
                                                    << with(&Prometheus::Selection::LabelFilter, "") << true;
}

void TestPrometheusSource::usageKeyCarriesTheSelection()
{
    QFETCH(Prometheus::Selection, first);
    QFETCH(Prometheus::Selection, second);
    QFETCH(bool, sameRows);
    const UsageKey one = UsageKeyOf(first);
    const UsageKey other = UsageKeyOf(second);
    QCOMPARE(one == other, sameRows);
    // Built a second time from nothing, the key must come out equal, or a restart would begin a
    // new set of rows.
    QCOMPARE(UsageKeyOf(first), one); // the same selection after a restart: the same rows
    for (const UsageKey& key : {one, other}) {
        QCOMPARE(key.Kind, std::string(UsageKinds::Prometheus));
        QCOMPARE(key.Host, std::string("prom.example")); // the server the history is asked from
        QCOMPARE(int(key.Port), int(Prometheus::DefaultPort));
    }
    // The text form has to separate and join selections exactly as the key does, or pending bytes
    // could land in the wrong rows.
    QCOMPARE(UsageRecord::KeyText(one) == UsageRecord::KeyText(other), sameRows); // the pending rows' key
}

#include "TestPrometheusSource.moc"
