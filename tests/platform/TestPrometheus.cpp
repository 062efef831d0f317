// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeHttpServer.h"
#include "Fakes.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "PrometheusSource.h"
#include "QtInterfaceListers.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"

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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

private:
    /// Starts program with arguments as this test's child; false when it did not start.
    bool Start(QProcess& process, const QString& program, const QStringList& arguments);
    static quint16 FreePort();

    QTemporaryDir FFolder;
    std::vector<std::unique_ptr<QProcess>> FChildren; // two exporters, then the server
    quint16 FExporterPorts[2] = {0, 0};
    quint16 FServerPort = 0;
    QString FSkip; // why the tests of the real server cannot run
};

namespace {

/// The monitor with the Prometheus source on the real HTTP client, recording samples and errors.
struct PromMonitor : MonitorHooks
{
    PromMonitor(quint16 port, const Prometheus::Selection& selection)
        : store(Settings(port))
        , monitor(csSV, store, clock, flushTimer)
        , source(monitor)
    {
        PrometheusSource::Config config;
        config.Selection = selection;
        source.Configure(config);
        monitor.SetHooks(this);
        monitor.UseSource(&source);
        ConnectPageFetcherToSource(fetcher, tick, source);
    }
    ~PromMonitor() override { source.Close(); }

    static SettingsRecord Settings(quint16 port)
    {
        SettingsRecord r;
        r.Host = "127.0.0.1";
        r.Port = port;
        r.LogData = true;
        return r;
    }

    void RefreshStatus() override
    {
        const MonitorState& s = monitor.State();
        if (s.FError)
            LastError = s.FErrorText;
        else if (!s.FRecvHistory.empty())
            Received.push_back(s.FRecvHistory.back());
    }

    FakeLineSocket csSV;
    FakeSettingsStore store;
    FakeClock clock;
    FakeOneShotTimer flushTimer;
    Monitor monitor;
    QtPageFetcher fetcher;
    QtOneShotTimer tick;
    PrometheusSource source;
    std::vector<Sample> Received; // one per sample, bytes per second
    std::string LastError;
};

/// Sends 1 MiB every 50 ms across a loopback TCP connection until `stop`; returns the bytes sent.
std::uint64_t SendOverLoopback(const std::atomic<bool>& stop)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return 0;
    }
    std::thread reader([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        while (peer >= 0 && ::read(peer, buffer.data(), buffer.size()) > 0) {
        }
        if (peer >= 0)
            ::close(peer);
    });
    std::uint64_t sent = 0;
    const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::vector<char> chunk(1 << 20, 'x');
        for (int i = 0; i < 400 && !stop; ++i) { // at most 20 s
            for (std::size_t done = 0; done < chunk.size();) {
                const ssize_t n = ::write(sender, chunk.data() + done, chunk.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            sent += chunk.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::close(sender);
    reader.join();
    ::close(listener);
    return sent;
}

QString Instance(quint16 port)
{
    return "127.0.0.1:" + QString::number(port);
}

} // namespace

quint16 TestPrometheus::FreePort()
{
    QTcpServer probe; // a port that was free a moment ago, given up again for the child
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool TestPrometheus::Start(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(FFolder.filePath("log-" + QFileInfo(program).fileName()), QIODevice::Append);
    process.start(program, arguments);
    return process.waitForStarted(5000);
}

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
        port = FreePort();
        FChildren.push_back(std::make_unique<QProcess>());
        QVERIFY(
            Start(*FChildren.back(), exporter,
                  {"--web.listen-address=127.0.0.1:" + QString::number(port), "--collector.disable-defaults",
                   "--collector.netdev", "--collector.netdev.device-exclude=^$"}));
        targets += (targets.isEmpty() ? "'" : ", '") + Instance(port).toUtf8() + "'";
    }
    QFile config(FFolder.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                 "  - job_name: node\n    static_configs:\n      - targets: [" +
                 targets + "]\n");
    config.close();
    FServerPort = FreePort();
    FChildren.push_back(std::make_unique<QProcess>());
    QVERIFY(Start(*FChildren.back(), server,
                  {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + FFolder.filePath("data"),
                   "--web.listen-address=127.0.0.1:" + QString::number(FServerPort)}));

    // Ready when it answers /-/ready with 200: asked every 200 ms for at most 60 s.
    QtPageFetcher fetcher;
    int status = 0;
    connect(&fetcher, &QtPageFetcher::Answered, this, [&status](const PageAnswer& answer) {
        status = answer.Result == PageAnswer::Kind::Page ? 200 : -1;
    });
    PageRequest ready;
    ready.Host = "127.0.0.1";
    ready.Port = FServerPort;
    ready.Path = "/-/ready";
    for (int attempt = 0; attempt < 300 && status != 200; ++attempt) {
        status = 0;
        fetcher.Fetch(ready);
        QTRY_VERIFY_WITH_TIMEOUT(status != 0, 6000);
        if (status != 200)
            QTest::qWait(200);
    }
    QVERIFY2(status == 200, "the Prometheus server was not ready within 60 s");
}

void TestPrometheus::cleanupTestCase()
{
    for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it) {
        QProcess& child = **it;
        if (child.state() == QProcess::NotRunning)
            continue;
        child.terminate(); // this test's children, each by its own id
        if (!child.waitForFinished(10000))
            child.kill();
    }
}

void TestPrometheus::ratesFollowTheTrafficSent()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    PromMonitor one(FServerPort, {Instance(FExporterPorts[0]).toStdString(), "lo", "node", ""});
    PromMonitor all(FServerPort, {"", "lo", "", R"(job="node")"});
    one.monitor.ResetAndConnect();
    all.monitor.ResetAndConnect();
    // The interval is measured once the server holds two samples, then a sample comes every second.
    QTRY_VERIFY_WITH_TIMEOUT(one.Received.size() >= 2 && all.Received.size() >= 2, 60000);
    QCOMPARE(one.source.ScrapeIntervalSeconds(), 1);
    QCOMPARE(one.monitor.Display()[DisplayField::LxInterface], std::string("lo (1 s per column)"));
    QCOMPARE(all.monitor.Display()[DisplayField::IpAddress], std::string("all instances"));
    one.LastError.clear(); // "No such series" while the server had not scraped yet

    // About 20 MiB a second for 8 s: both exporters see the same loopback device, so the sum over
    // every instance is twice the one instance's rate.
    const std::size_t firstOne = one.Received.size(), firstAll = all.Received.size();
    std::atomic<bool> stop{false};
    std::uint64_t sent = 0;
    const auto started = std::chrono::steady_clock::now();
    std::thread traffic([&] { sent = SendOverLoopback(stop); });
    QTest::qWait(8000);
    stop = true;
    traffic.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = double(sent) / seconds;
    // The busiest sample in the traffic (irate from the last two scrapes) against the rate sent.
    const auto peak = [](const std::vector<Sample>& samples, std::size_t from) {
        return from < samples.size() ? double(*std::max_element(samples.begin() + from, samples.end())) : 0.0;
    };
    const double peakOne = peak(one.Received, firstOne), peakAll = peak(all.Received, firstAll);
    const QByteArray figures = "sent " + QByteArray::number(rate, 'f', 0) + " B/s, one instance's peak " +
                               QByteArray::number(peakOne, 'f', 0) + ", all instances' peak " +
                               QByteArray::number(peakAll, 'f', 0);
    qInfo("%s", figures.constData());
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
    std::sort(instances.begin(), instances.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(instances, expected);
    QVERIFY2(one.LastError.empty(), one.LastError.c_str());
}

void TestPrometheus::catalogListsInstancesAndDevices()
{
    if (!FSkip.isEmpty())
        QSKIP(qPrintable(FSkip));
    QtPageFetcher fetcher;
    Prometheus::Catalog catalog;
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
    for (int attempt = 0; attempt < 20 && catalog.Instances.size() < 2; ++attempt) {
        fetcher.Fetch(request);
        QTRY_VERIFY_WITH_TIMEOUT(!fetcher.Busy(), 6000);
        if (catalog.Instances.size() < 2)
            QTest::qWait(1000);
    }
    std::vector<std::string> expected{Instance(FExporterPorts[0]).toStdString(),
                                      Instance(FExporterPorts[1]).toStdString()};
    std::sort(expected.begin(), expected.end());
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
    QTest::newRow("10 MB") << ok(QByteArray(10 * 1024 * 1024, ' '))
                           << std::string("Answer too large (over 4 MiB)");
    QTest::newRow("wrong type")
        << ok(R"({"status":"success","data":{"resultType":"scalar","result":[1,"2"]}})")
        << std::string("Unreadable answer (a result of type scalar instead of vector)");
    QTest::newRow("NaN") << ok(R"({"status":"success","data":{"resultType":"vector","result":[)"
                               R"({"metric":{},"value":[1,"NaN"]}]}})")
                         << std::string("Unreadable answer (a value that is not a rate: NaN)");
    QTest::newRow("query refused")
        << FakeHttpServer::Answer(400, R"({"status":"error","errorType":"bad_data","error":"parse error"})",
                                  "Bad Request")
        << std::string("Query Error: bad_data: parse error");
    QTest::newRow("endless answer") << QByteArray() << std::string("TCP Error: 10060");
}

void TestPrometheus::misbehavingServer()
{
    QFETCH(QByteArray, answer);
    QFETCH(std::string, error);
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
    PromMonitor m(server.Port(), {"a:9100", "eth0", "", ""});
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!m.LastError.empty(), 10000);
    QCOMPARE(m.LastError, error);
    QVERIFY(m.Received.empty());
    QVERIFY(m.source.Connected()); // asked again at the next tick
}

QTEST_MAIN(TestPrometheus)
#include "TestPrometheus.moc"
