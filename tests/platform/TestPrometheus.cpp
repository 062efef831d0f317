// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeHttpServer.h"
#include "Fakes.h"
#include "HttpChild.h"
#include "LoopbackPeers.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "PrometheusSource.h"
#include "QtInterfaceListers.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "SqliteUsageStore.h"
#include "UsageCalendar.h"
#include "UsageKeeper.h"
#include "WebConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Checks end to end that traffic rates, series lists, errors and usage history reach the monitor
// from a server that speaks the Prometheus query interface. Setup starts the exporters and servers
// once and leaves their ports in members that the later slots read, so nothing that queries a real
// server can run before it. PromMonitor joins settings, clock, fetcher, timer and source into one
// working monitor, and its hook collects what arrives while the test spins the event loop. A
// missing program sets a skip text instead of failing, and the slot with the fake server still
// runs then. The macro lets std::string be a column type in the data tables.
Q_DECLARE_METATYPE(std::string)

/// The Prometheus source through the real HTTP client against Debian's Prometheus server, started
/// here on 127.0.0.1 with a configuration of the test's own that scrapes two real node_exporters
/// every second (data in a temporary folder); and against a loopback server that misbehaves.
class TestPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ratesFollowTheTrafficSent();
    void catalogListsInstancesAndDevices();
    void dialogListersAskTheServer();
    void unknownDeviceIsNoSuchSeries();
    void misbehavingServer_data();
    void misbehavingServer();
    void credentials_data();
    void credentials();
    void historyFillsHoursNobodyWatched();

private:
    /// Starts program as this test's child (see HttpChild::Start; its log in the folder's log-NAME);
    /// its port, 0 with why in FProblem.
    quint16 StartReady(const QString& name, const QString& program,
                       const std::function<QStringList(quint16)>& arguments, const QString& readyPath,
                       const QList<QSslCertificate>& trusted = {});
    /// Writes the configuration of a Prometheus server that scrapes targets every second, data in
    /// the folder's subfolder name, with webConfig when not empty; its arguments for a port.
    std::function<QStringList(quint16)> ServerArguments(const QString& name, const QByteArray& targets,
                                                        const QString& webConfig);

    QTemporaryDir FFolder;
    // Filled in start order and emptied from the back, so a child is destroyed before those it was
    // started after.
    std::vector<std::unique_ptr<HttpChild>> FChildren; // two exporters, then the servers
    // Set in setup before anything else starts; the instance names, the scrape targets and the
    // expected lists are all derived from these two numbers.
    quint16 FExporterPorts[2] = {0, 0};
    quint16 FServerPort = 0;
    // Supplies both sides of the guarded connection: the file the server is started with and the
    // certificates the client must trust. Make has to succeed before File or Trusted is used.
    WebConfig FWeb;
    quint16 FGuardedPort = 0;    // a server behind https and basic authentication, scraping one exporter
    // Empty means the real servers are up. Each slot that needs them tests this first, because the
    // ports stay 0 when setup returns early.
    QString FSkip;               // why the tests of the real server cannot run
    // Overwritten by each StartReady call, so it has to be read before the next child is started.
    QByteArray FProblem;         // why a child did not become ready
    // In seconds since the epoch. The three hours start at this value, at 3600 and at 7200 seconds
    // after it.
    std::int64_t FBackdated = 0; // the first of three local hours of history written before the start
};

namespace {

/// The monitor with the Prometheus source on the real HTTP client, recording samples and errors.
struct PromMonitor : MonitorHooks
{
    // Plain http without credentials: false is the https switch, and user, password and token stay
    // empty.
    PromMonitor(quint16 port, const Prometheus::Selection& selection)
        : PromMonitor(PrometheusSource::Config{false, "", "", "", "", selection}, port)
    {}
    // Members are built in the order they are declared, so store and clock exist before monitor
    // takes them, and monitor before source. The source is configured and the hooks are set before
    // the caller's ResetAndConnect, so the first request already carries the selection and no
    // early error goes unrecorded.
    PromMonitor(const PrometheusSource::Config& config, quint16 port)
        : store(Settings(port))
        , monitor(store, clock)
        , source(monitor)
    {
        source.Configure(config);
        monitor.SetHooks(this);
        monitor.SetSource(&source);
        ConnectPageFetcherToSource(fetcher, tick, source);
    }
    // The body runs before any member is destroyed, so the source is closed while the monitor,
    // fetcher and timer it works with still exist.
    ~PromMonitor() override { source.Close(); }

    static SettingsRecord Settings(quint16 port)
    {
        SettingsRecord r;
        r.Host = "127.0.0.1";
        r.Port = port;
        r.LogData = true;
        return r;
    }

    // Keeps either the error or the newest received value of this refresh. LastError is not
    // cleared when samples resume, so a test can see an error that has since passed, and must
    // clear it itself to look only at later ones.
    void RefreshStatus() override
    {
        const MonitorState& s = monitor.State();
        if (s.FError)
            LastError = s.FErrorText;
        else if (!s.FRecvHistory.empty())
            Received.push_back(s.FRecvHistory.back());
    }

    FakeSettingsStore store;
    FakeClock clock;
    Monitor monitor;
    QtPageFetcher fetcher;
    QtOneShotTimer tick;
    PrometheusSource source;
    std::vector<Sample> Received; // one per sample, bytes per second
    std::string LastError;
};

QString Instance(quint16 port)
{
    return "127.0.0.1:" + QString::number(port);
}

} // namespace

// Runs once before the other slots; a failed check here keeps them from running at all. The order
// is fixed by what each step needs: exporter ports for the targets and the history labels, the
// history before the open server, the web configuration before the guarded one.
void TestPrometheus::initTestCase()
{
    const QString server = QStandardPaths::findExecutable("prometheus");
    const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
    if (server.isEmpty() || exporter.isEmpty()) {
        FSkip =
            "prometheus or prometheus-node-exporter is not installed (scripts/install-deps.sh installs both)";
        return;
    }
    QVERIFY(FFolder.isValid());
    QByteArray targets;
    for (quint16& port : FExporterPorts) {
        // The loop variable is a reference into the array, so its address minus the array's start
        // is the index: the children are named exporter0 and exporter1, and the port is stored in
        // place.
        port = StartReady(
            "exporter" + QString::number(&port - FExporterPorts), exporter,
            [](quint16 p) {
                // With the default collectors off, only network device counters are exported. The
                // exclude pattern matches nothing but an empty name, so the loopback device the
                // tests depend on is not filtered out.
                return QStringList{"--web.listen-address=127.0.0.1:" + QString::number(p),
                                   "--collector.disable-defaults", "--collector.netdev",
                                   "--collector.netdev.device-exclude=^$"};
            },
            "/");
        QVERIFY2(port, FProblem.constData());
        targets += (targets.isEmpty() ? "'" : ", '") + Instance(port).toUtf8() + "'";
    }
    const QString instance = "'" + Instance(FExporterPorts[0]) + "'";
    QByteArray problem;
    QVERIFY2(FWeb.Make(FFolder.path(), problem), problem.constData());
    // Three hours of the first exporter's loopback counters, ending an hour before this hour, put into
    // the server's storage before it starts: 1, 2 and 3 MB a minute received, half that sent.
    FBackdated = UsageCalendar::HourStart(UsageCalendar::HourStart(std::time(nullptr)) - 3 * 3600);
    QByteArray history;
    for (const char* direction : {"receive", "transmit"}) {
        // OpenMetrics names a counter family without its suffix while the samples below carry
        // _total, so the two names differ on purpose.
        history += QByteArray("# TYPE node_network_") + direction + "_bytes counter\n";
        double counter = 1e6;
        // Both ends are included, 181 samples, so each hour has a value at its start and at its
        // end. The received counter is 1 MB at minute 0, 61 MB at 60, 181 MB at 120 and 361 MB at
        // 180, which makes increases of 60, 120 and 180 MB.
        for (int minute = 0; minute <= 180; ++minute) {
            // Device, instance and job are the labels the server gives its own scrapes of this
            // exporter, so one selection finds both the old samples and the live ones.
            history += QByteArray("node_network_") + direction + "_bytes_total{device=\"lo\",instance=\"" +
                       Instance(FExporterPorts[0]).toUtf8() + "\",job=\"node\"} " +
                       QByteArray::number(counter, 'f', 0) + " " +
                       QByteArray::number(FBackdated + 60 * minute) + "\n";
            // The step is raised after the sample is written, so minute 59 still adds 1 MB and
            // minute 60 is the first to add 2. Building a std::string makes this a comparison of
            // text, not of pointers.
            counter += (1 + minute / 60) * (direction == std::string("receive") ? 1e6 : 5e5);
        }
    }
    // OpenMetrics text must end with this marker, or the import is refused as incomplete.
    history += "# EOF\n";
    QFile openMetrics(FFolder.filePath("history.om"));
    QVERIFY(openMetrics.open(QIODevice::WriteOnly));
    openMetrics.write(history);
    openMetrics.close();
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    // The output folder has to be the one ServerArguments derives from the name "open", since the
    // server finds the blocks only in its own storage path.
    promtool.start(
        QStandardPaths::findExecutable("promtool"),
        {"tsdb", "create-blocks-from", "openmetrics", openMetrics.fileName(), FFolder.filePath("open")});
    QVERIFY2(promtool.waitForFinished(60000) && promtool.exitCode() == 0, promtool.readAll().constData());
    FServerPort = StartReady("open", server, ServerArguments("open", targets, {}), "/-/ready");
    QVERIFY2(FServerPort, FProblem.constData());
    // Giving trusted certificates makes the readiness probe use https and log in. This server
    // scrapes only the first exporter, which is the one the credentials test selects.
    FGuardedPort = StartReady("guarded", server, ServerArguments("guarded", instance.toUtf8(), FWeb.File),
                              "/-/ready", FWeb.Trusted());
    QVERIFY2(FGuardedPort, FProblem.constData());
}

// The configuration is written at once, but the port is known only when the child is started, so
// the rest is left to the returned function. It captures its strings by copy because it outlives
// this call's locals.
std::function<QStringList(quint16)>
TestPrometheus::ServerArguments(const QString& name, const QByteArray& targets, const QString& webConfig)
{
    QFile config(FFolder.filePath(name + ".yml"));
    if (config.open(QIODevice::WriteOnly))
        config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                     "  - job_name: node\n    static_configs:\n      - targets: [" +
                     targets + "]\n");
    config.close();
    const QString data = FFolder.filePath(name);
    return [file = config.fileName(), data, webConfig](quint16 port) {
        QStringList arguments{"--config.file=" + file, "--storage.tsdb.path=" + data,
                              "--web.listen-address=127.0.0.1:" + QString::number(port)};
        if (!webConfig.isEmpty())
            arguments << "--web.config.file=" + webConfig;
        return arguments;
    };
}

// The child is started with arguments built for a port and probed at readyPath until it answers.
// The guarded server wants credentials even for its readiness page, so the probe must log in
// whenever certificates are passed.
quint16 TestPrometheus::StartReady(const QString& name, const QString& program,
                                   const std::function<QStringList(quint16)>& arguments,
                                   const QString& readyPath, const QList<QSslCertificate>& trusted)
{
    FChildren.push_back(std::make_unique<HttpChild>());
    PageRequest ready;
    ready.Path = readyPath.toStdString();
    ready.Https = !trusted.isEmpty();
    if (ready.Https) {
        ready.User = WebConfig::User;
        ready.Password = WebConfig::Password;
    }
    const quint16 port =
        FChildren.back()->Start(program, arguments, ready, FFolder.filePath("log-" + name), trusted);
    FProblem = FChildren.back()->Problem();
    return port;
}

void TestPrometheus::cleanupTestCase()
{
    // Popping from the back gives a defined order: guarded server, open server, second exporter,
    // first exporter. After a skipped setup the list is empty and nothing happens.
    while (!FChildren.empty()) // the servers before the exporters they scrape
        FChildren.pop_back();
}

void TestPrometheus::ratesFollowTheTrafficSent()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    // The first monitor names one instance and its job. The second leaves the instance empty to
    // get a sum and narrows by a matcher given as text, so both ways of selecting are exercised.
    PromMonitor one(FServerPort, {Instance(FExporterPorts[0]).toStdString(), "lo", "node", ""});
    PromMonitor all(FServerPort, {"", "lo", "", R"(job="node")"});
    one.monitor.ResetAndConnect();
    all.monitor.ResetAndConnect();
    // The interval is measured once the server holds two samples, then a sample comes every second.
    QTRY_VERIFY_WITH_TIMEOUT(one.Received.size() >= 2 && all.Received.size() >= 2, 60000);
    // Must equal the scrape_interval of 1s in the configuration ServerArguments wrote; the column
    // text below follows from it.
    QCOMPARE(one.source.ScrapeIntervalSeconds(), 1);
    QCOMPARE(one.monitor.Display()[DisplayField::LxInterface], std::string("lo (1 s per column)"));
    QCOMPARE(all.monitor.Display()[DisplayField::IpAddress], std::string("all instances"));
    one.LastError.clear(); // "No such series" while the server had not scraped yet

    // About 20 MiB a second for 8 s: both exporters see the same loopback device, so the sum over
    // every instance is twice the one instance's rate.
    const std::size_t firstOne = one.Received.size(), firstAll = all.Received.size();
    // The flag is shared by two threads while both run and so is atomic. The byte count can be a
    // plain integer because it is read only after join.
    std::atomic<bool> stop{false};
    std::uint64_t sent = 0;
    const auto started = std::chrono::steady_clock::now();
    // A thread of its own, since the test thread must run the event loop in qWait for the monitors
    // to go on sampling. One MiB every 50 ms is 20 MiB a second.
    std::thread traffic([&] { sent = SendOverLoopback(400, 1 << 20, std::chrono::milliseconds(50), &stop); });
    QTest::qWait(8000);
    stop = true;
    traffic.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = double(sent) / seconds;
    // The busiest sample in the traffic (irate from the last two scrapes) against the rate sent.
    const auto peak = [](const std::vector<Sample>& samples, std::size_t from) {
        // Without new samples there is no element to dereference; the 0 returned then fails the
        // comparison with the rate.
        return from < samples.size() ? double(*std::max_element(samples.begin() + from, samples.end())) : 0.0;
    };
    const double peakOne = peak(one.Received, firstOne), peakAll = peak(all.Received, firstAll);
    const QByteArray figures = "sent " + QByteArray::number(rate, 'f', 0) + " B/s, one instance's peak " +
                               QByteArray::number(peakOne, 'f', 0) + ", all instances' peak " +
                               QByteArray::number(peakAll, 'f', 0);
    qInfo("%s", figures.constData());
    // The bounds are wide because a one-second rate can differ from the average and the two
    // exporters are scraped at different moments. With 20 MB/s sent, one instance must peak
    // between 14 and 40; if it peaks at 20, the sum must lie between 28 and 52.
    QVERIFY2(peakOne >= 0.7 * rate && peakOne <= 2.0 * rate, figures.constData());
    QVERIFY2(peakAll >= 1.4 * peakOne && peakAll <= 2.6 * peakOne, figures.constData());

    // The window shown: the busiest interfaces come with each update, both instances' loopback among them.
    all.source.SetBusiestWanted(true);
    QTRY_VERIFY_WITH_TIMEOUT(all.source.Busiest().size() >= 2, 10000);
    std::vector<std::string> instances;
    QByteArray listed;
    for (const PrometheusSource::Busy& busy : all.source.Busiest()) {
        listed += QByteArray::fromStdString(busy.Instance + " " + busy.Device + "; ");
        if (busy.Device == "lo")
            instances.push_back(busy.Instance);
    }
    qInfo("busiest: %s", listed.constData());
    std::vector<std::string> expected{Instance(FExporterPorts[0]).toStdString(),
                                      Instance(FExporterPorts[1]).toStdString()};
    // The list's order is not what is tested, so both sides are sorted before they are compared.
    std::sort(instances.begin(), instances.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(instances, expected);
    // Watching one instance, the busiest are still the fleet's.
    one.source.SetBusiestWanted(true);
    // Evaluated anew at each poll, because the list comes with a later answer. It holds once the
    // list has exactly one entry for each exporter.
    const auto bothListed = [&] {
        std::vector<std::string> seen;
        for (const PrometheusSource::Busy& busy : one.source.Busiest())
            seen.push_back(busy.Instance);
        std::sort(seen.begin(), seen.end());
        return seen == expected;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bothListed(), 10000);
    QVERIFY2(one.LastError.empty(), one.LastError.c_str());
}

void TestPrometheus::catalogListsInstancesAndDevices()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    QtPageFetcher fetcher;
    Prometheus::Catalog catalog;
    // An answer that is not a page leaves the catalog as it was, so the loop below simply tries
    // again.
    connect(&fetcher, &QtPageFetcher::Answered, this, [&catalog](const PageAnswer& answer) {
        if (answer.Result == PageAnswer::Kind::Page)
            catalog = Prometheus::CatalogOf(Prometheus::ReadSeriesList(answer.Body, 1000), "");
    });
    PageRequest request;
    request.Host = "127.0.0.1";
    request.Port = FServerPort;
    // Typed "127.0": both instances match.
    request.Path = Prometheus::SeriesPath(
        "", {"", "", "node", ""}, "127.0", 1000,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // A series exists only after the first scrape, so an early answer can lack an instance. Each
    // round waits for its fetch to end before the next begins, with a second's pause, for at most
    // 20 rounds.
    for (int attempt = 0; attempt < 20 && catalog.Instances.size() < 2; ++attempt) {
        fetcher.Fetch(request);
        QTRY_VERIFY_WITH_TIMEOUT(!fetcher.Busy(), 6000);
        if (catalog.Instances.size() < 2)
            QTest::qWait(1000);
    }
    std::vector<std::string> expected{Instance(FExporterPorts[0]).toStdString(),
                                      Instance(FExporterPorts[1]).toStdString()};
    std::sort(expected.begin(), expected.end());
    // An instance has a series for each of its devices, so this also checks that the catalog names
    // it once and in sorted order.
    QCOMPARE(catalog.Instances, expected);
    QVERIFY(std::find(catalog.Devices.begin(), catalog.Devices.end(), "lo") != catalog.Devices.end());
}

void TestPrometheus::dialogListersAskTheServer()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    SettingsRecord settings;
    settings.Source = TrafficSource::Prometheus;
    settings.Host = "127.0.0.1";
    settings.Port = FServerPort;
    settings.Job = "node";
    const auto names = [](const InterfaceListing& listing) {
        QStringList out;
        for (const InterfaceInfo& info : listing.Interfaces)
            out << QString::fromStdString(info.Name);
        return out;
    };
    // Runs one lister to its answer, with the typed text placed in the shared settings. A timeout
    // is returned as a problem text because the test macros return without a value and cannot be
    // used here; the caller's comparison then shows it.
    const auto list = [&](PrometheusLister::Listing what, const std::string& instance) {
        PrometheusLister lister(what);
        settings.Instance = instance;
        std::optional<InterfaceListing> listed;
        lister.Start(settings, [&listed](const InterfaceListing& listing) { listed = listing; });
        if (!QTest::qWaitFor([&listed] { return listed.has_value(); }, 10000))
            return InterfaceListing{{}, "no answer within 10 s"};
        return *listed;
    };

    // Typed "127.0.0.1:": both instances; no such prefix: none.
    const InterfaceListing instances = list(PrometheusLister::Listing::Instances, "127.0.0.1:");
    QCOMPARE(instances.Problem, std::string());
    QStringList expected{Instance(FExporterPorts[0]), Instance(FExporterPorts[1])};
    expected.sort();
    QCOMPARE(names(instances), expected);
    QCOMPARE(list(PrometheusLister::Listing::Instances, "no-such-host").Problem,
             std::string("No such series"));

    // One instance's devices: the loopback device among them, offered last.
    const InterfaceListing devices =
        list(PrometheusLister::Listing::Devices, Instance(FExporterPorts[0]).toStdString());
    QCOMPARE(devices.Problem, std::string());
    QVERIFY(!devices.Interfaces.empty());
    QCOMPARE(devices.Interfaces.back().Name, std::string("lo"));
    QVERIFY(devices.Interfaces.back().Loopback);
}

void TestPrometheus::unknownDeviceIsNoSuchSeries()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    // The instance is a real one and only the device is wrong, so the error must come from an
    // empty result, not from a failed connection.
    PromMonitor m(FServerPort, {Instance(FExporterPorts[0]).toStdString(), "no-such-device0", "", ""});
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.LastError, std::string("No such series"), 15000);
    QVERIFY(m.Received.empty());
}

void TestPrometheus::misbehavingServer_data()
{
    QTest::addColumn<QByteArray>("answer"); // written whole to each request; empty: headers, then a trickle
    QTest::addColumn<std::string>("error");
    const auto ok = [](const QByteArray& body) { return FakeHttpServer::Answer(200, body); };
    QTest::newRow("status 500") << FakeHttpServer::Answer(500, "no\n", "Internal Server Error")
                                << std::string("HTTP Error: 500");
    QTest::newRow("HTML instead of JSON")
        << ok("<html><body>It works!</body></html>") << std::string("Unreadable answer (not JSON)");
    // Spaces are legal JSON padding, so the size alone is what is refused: 10,485,760 bytes
    // against 4,194,304.
    QTest::newRow("10 MB") << ok(QByteArray(10 * 1024 * 1024, ' '))
                           << std::string("Answer too large (over 4 MiB)");
    QTest::newRow("wrong type")
        << ok(R"({"status":"success","data":{"resultType":"scalar","result":[1,"2"]}})")
        << std::string("Unreadable answer (a result of type scalar instead of vector)");
    // Prometheus sends sample values as strings, and "NaN" reads as a valid floating-point number,
    // so it has to be rejected separately.
    QTest::newRow("NaN") << ok(R"({"status":"success","data":{"resultType":"vector","result":[)"
                               R"({"metric":{},"value":[1,"NaN"]}]}})")
                         << std::string("Unreadable answer (a value that is not a rate: NaN)");
    // The body explains the refusal, so its text must win over the bare status, which would read
    // as in the first row.
    QTest::newRow("query refused")
        << FakeHttpServer::Answer(400, R"({"status":"error","errorType":"bad_data","error":"parse error"})",
                                  "Bad Request")
        << std::string("Query Error: bad_data: parse error");
    // The trickle adds ten bytes a second towards a promised 100,000,000, so a timeout that
    // restarted with each byte would not end in the test's time. The limit has to cover the whole
    // answer.
    QTest::newRow("endless answer") << QByteArray() << std::string("TCP Error: 10060");
}

void TestPrometheus::misbehavingServer()
{
    QFETCH(QByteArray, answer);
    QFETCH(std::string, error);
    // A socket can be deleted once the client gives up; the guarded pointer then turns null and
    // the timer skips it instead of writing to freed memory.
    QList<QPointer<QTcpSocket>> trickled;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&trickled] {
        for (const auto& socket : trickled)
            if (socket)
                socket->write(" ");
    });
    trickle.start(100);
    FakeHttpServer server([&](QTcpSocket& socket, int) {
        if (!answer.isEmpty()) {
            socket.write(answer);
            return;
        }
        socket.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{");
        trickled.append(&socket);
    });
    // The instance is only a label in the query. The connection goes to the fake server's port on
    // loopback, so the name need not resolve.
    PromMonitor m(server.Port(), {"a:9100", "eth0", "", ""});
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!m.LastError.empty(), 10000);
    QCOMPARE(m.LastError, error);
    QVERIFY(m.Received.empty());
    QVERIFY(m.source.Connected()); // asked again at the next tick
}

void TestPrometheus::credentials_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<std::string>("user");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<std::string>("token");
    QTest::addColumn<std::string>("error"); // what the user sees; empty: rates arrive
    QTest::newRow("right password") << true << std::string(WebConfig::User)
                                    << std::string(WebConfig::Password) << std::string() << std::string();
    QTest::newRow("wrong password") << true << std::string(WebConfig::User) << std::string("guess")
                                    << std::string() << std::string("HTTP Error: 401");
    QTest::newRow("unknown user") << true << std::string("nobody") << std::string(WebConfig::Password)
                                  << std::string() << std::string("HTTP Error: 401");
    QTest::newRow("a bearer token where a user is wanted")
        << true << std::string() << std::string() << std::string("t0ken") << std::string("HTTP Error: 401");
    QTest::newRow("no credentials") << true << std::string() << std::string() << std::string()
                                    << std::string("HTTP Error: 401");
    // In this and the next row the expected text is the client's own refusal rather than a status
    // from the server: the credentials are held back before a request carries them.
    QTest::newRow("password over plain http")
        << false << std::string(WebConfig::User) << std::string(WebConfig::Password) << std::string()
        << std::string("Basic authentication needs https: the password is not sent in clear");
    QTest::newRow("token over plain http")
        << false << std::string() << std::string() << std::string("t0ken")
        << std::string("A bearer token needs https: the token is not sent in clear");
}

void TestPrometheus::credentials()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    QFETCH(bool, https);
    QFETCH(std::string, user);
    QFETCH(std::string, password);
    QFETCH(std::string, token);
    QFETCH(std::string, error);
    const Prometheus::Selection selection{Instance(FExporterPorts[0]).toStdString(), "lo", "", ""};
    PromMonitor m(PrometheusSource::Config{https, "", user, password, token, selection}, FGuardedPort);
    // The server's certificate comes from the test itself, so without this the TLS handshake would
    // fail and no row would get as far as the credentials. It must precede the connection.
    m.fetcher.AddCaCertificates(FWeb.Trusted());
    m.monitor.ResetAndConnect();
    if (error.empty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m.Received.size() >= 2, 30000);
        QCOMPARE(m.monitor.Display()[DisplayField::Status], std::string("Connected!"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m.LastError.empty(), 10000);
    QCOMPARE(m.LastError, error);
    QCOMPARE(m.monitor.State().FErrorText, error); // what the status line shows
    QVERIFY(m.Received.empty());
    // An empty string is found at position 0 of any text, so unused secrets are passed over.
    // Checking the expected text is enough, since both shown errors were just found equal to it.
    for (const std::string& secret : {password, token})
        QVERIFY2(secret.empty() || error.find(secret) == std::string::npos, "no secret in the error text");
}

void TestPrometheus::historyFillsHoursNobodyWatched()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    QTemporaryDir data; // the usage record's database
    // Points the per-user data folder at the temporary one before any store is opened, so the
    // keeper and the store read below share a fresh database and the user's own is left alone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    SettingsRecord settings = PromMonitor::Settings(FServerPort);
    settings.Source = TrafficSource::Prometheus;
    settings.Instance = Instance(FExporterPorts[0]).toStdString();
    settings.Interface = "lo";
    settings.Job = "node";

    // One complete session with new objects, so what a later call knows of an earlier one comes
    // from the database alone. It reads settings by reference: changing the instance there changes
    // what the next call watches.
    const auto watch = [&](std::vector<UsageHour>& filled) {
        FakeSettingsStore store(settings);
        FakeClock clock;
        Monitor monitor(store, clock);
        QtPageFetcher fetcher;
        QtOneShotTimer tick;
        PrometheusSource source(monitor);
        ConnectPageFetcherToSource(fetcher, tick, source);
        source.ConfigureFromSettings();
        monitor.SetSource(&source);
        UsageKeeper usage(monitor, QString());
        QCOMPARE(usage.Start(), std::string());
        monitor.SetUsage(&usage);
        monitor.ResetAndConnect();
        // Watching begins with the first rates; the history is asked for then.
        QVERIFY(QTest::qWaitFor([&] { return !monitor.State().FRecvHistory.empty(); }, 30000));
        // Keeps the event loop running so that the history answers, requested only once rates
        // arrive, can come in before the filled hours are read.
        QTest::qWait(2000);
        filled = usage.HistoryFilled();
        source.Close();
        // The keeper is declared after the monitor and destroyed before it, so the monitor must
        // let go of it first. The flush then makes the hours readable through another store.
        monitor.SetUsage(nullptr);
        QCOMPARE(usage.Flush(), std::string());
    };

    std::vector<UsageHour> filled;
    watch(filled);
    // A failed check inside the lambda returns only from the lambda, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    // The three backdated hours, as the server's increase over each: 60, 120 and 180 MB received.
    // Kept under the selection: the instance and the job beside the device.
    const auto keyOf = [this](quint16 exporterPort) {
        return UsageKey{UsageKinds::Prometheus, "127.0.0.1", FServerPort,
                        "lo{instance=\"" + Instance(exporterPort).toStdString() + "\",job=\"node\"}"};
    };
    const UsageKey key = keyOf(FExporterPorts[0]);
    SqliteUsageStore store(SqliteUsageStore::DefaultPath(QString()));
    QCOMPARE(store.Open(), std::string());
    std::vector<UsageHour> stored;
    // The end of the range is itself included: three rows are expected for starts at 0, 3600 and
    // 7200 seconds.
    QCOMPARE(store.ReadHours(key, FBackdated, FBackdated + 2 * 3600, stored), std::string());
    QCOMPARE(stored.size(), std::size_t(3));
    for (int i = 0; i < 3; ++i) {
        const UsageHour& hour = stored[i];
        const double received = 60e6 * (i + 1);
        QCOMPARE(hour.Start, FBackdated + 3600 * i);
        // Prometheus extrapolates an increase to the edges of its window, so exact equality is not
        // expected. The first hour may be off by 1.2 MB from 60; the sent half gets 1% of the
        // received figure, 0.6 MB from 30, which is the same 2%.
        QVERIFY2(std::abs(double(hour.Received) - received) < 0.02 * received,
                 std::to_string(hour.Received).c_str());
        QVERIFY2(std::abs(double(hour.Sent) - received / 2) < 0.01 * received,
                 std::to_string(hour.Sent).c_str());
        // Nobody watched these hours, so the full 3600 seconds count as filled and none as
        // watched.
        QCOMPARE(hour.SecondsWatched, 0);
        QCOMPARE(hour.SecondsFilled, 3600);
        QCOMPARE(hour.Origin, FillOrigin::ServerHistory);
        QVERIFY(std::find(filled.begin(), filled.end(), hour) != filled.end());
    }

    // Watched again: what the record holds is not asked to be filled twice.
    watch(filled);
    // Only the three backdated hours are barred from the second run's list; other hours may still
    // be filled.
    for (const UsageHour& hour : filled)
        QVERIFY2(hour.Start < FBackdated || hour.Start > FBackdated + 2 * 3600, "an hour filled twice");
    stored.clear();
    QCOMPARE(store.ReadHours(key, FBackdated, FBackdated + 2 * 3600, stored), std::string());
    QCOMPARE(stored.size(), std::size_t(3));
    // Adding the history a second time would make this 120 MB while the number of rows stayed
    // three.
    QVERIFY(std::abs(double(stored[0].Received) - 60e6) < 0.02 * 60e6);

    // The other instance of the same server and device: rows of its own, the first instance's untouched.
    const std::int64_t now = std::time(nullptr) + 3600;
    std::vector<UsageHour> before;
    QCOMPARE(store.ReadHours(key, FBackdated, now, before), std::string());
    settings.Instance = Instance(FExporterPorts[1]).toStdString();
    watch(filled);
    std::vector<UsageHour> after;
    QCOMPARE(store.ReadHours(key, FBackdated, now, after), std::string());
    QCOMPARE(after, before);
    std::vector<UsageHour> other;
    QCOMPARE(store.ReadHours(keyOf(FExporterPorts[1]), FBackdated, now, other), std::string());
    QVERIFY(!other.empty()); // its watched seconds
    // The backdated samples carry only the first exporter's instance label, so a row this early
    // under the second key would mean the instance was ignored.
    for (const UsageHour& hour : other)
        QVERIFY2(hour.Start > FBackdated + 2 * 3600, "the first instance's history under the second");
}

// Supplies main with a Qt application object, which the timers and network classes need for their
// events. The include after it brings in the meta-object code, needed here because the class is
// defined in a source file.
QTEST_MAIN(TestPrometheus)
#include "TestPrometheus.moc"
