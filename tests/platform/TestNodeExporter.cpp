// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fakes.h"
#include "HttpChild.h"
#include "LoopbackPeers.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "UsageKeeper.h"
#include "WebConfig.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

/// The monitor against the real node_exporter (Debian's prometheus-node-exporter), started here on
/// 127.0.0.1 with the netdev collector alone and the loopback device not excluded, while known
/// traffic crosses the loopback device.
class TestNodeExporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void totalsFollowTheTrafficSent();
    void unknownDeviceIsAnInvalidInterface();
    void usageGapFilledAcrossARestart();
    void httpsWithBasicAuthentication_data();
    void httpsWithBasicAuthentication();

private:
    HttpChild FExporter;
    quint16 FPort = 0;
};

namespace {

struct LoopbackCounters
{
    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;
};

/// The kernel's byte counters of the loopback device, as node_exporter reads them.
LoopbackCounters ReadLoopback()
{
    QFile file("/proc/net/dev");
    LoopbackCounters counters;
    if (!file.open(QIODevice::ReadOnly))
        return counters;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "lo")
            continue;
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        if (fields.size() >= 9) {
            counters.Received = fields[0].toULongLong();
            counters.Sent = fields[8].toULongLong();
        }
    }
    return counters;
}

/// What the monitor counted at one page, with the kernel's counters read at the same moment.
struct Record
{
    std::int64_t Samples;
    std::int64_t TotalRecv;
    std::int64_t TotalSent;
    LoopbackCounters Kernel;
};

class RecordingRefresh : public MonitorHooks
{
public:
    explicit RecordingRefresh(const Monitor& monitor)
        : FMonitor(monitor)
    {}
    void RefreshStatus() override
    {
        const MonitorState& s = FMonitor.State();
        if (s.FError) {
            LastError = s.FErrorText;
            return;
        }
        Records.push_back({s.FSampleCount, s.FTotalRecv, s.FTotalSent, ReadLoopback()});
    }
    std::vector<Record> Records;
    std::string LastError;

private:
    const Monitor& FMonitor;
};

struct ExporterMonitor
{
    ExporterMonitor(quint16 port, const std::string& device)
        : store(Settings(port, device))
        , monitor(store, clock)
        , scrape(monitor, fetcher, tick)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        monitor.SetSource(&scrape);
        ConnectPageFetcher(fetcher, tick, scrape);
    }
    ~ExporterMonitor() { scrape.Close(); }

    explicit ExporterMonitor(const SettingsRecord& settings)
        : store(settings)
        , monitor(store, clock)
        , scrape(monitor, fetcher, tick)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        monitor.SetSource(&scrape);
        ConnectPageFetcher(fetcher, tick, scrape);
    }

    static SettingsRecord Settings(quint16 port, const std::string& device)
    {
        SettingsRecord r;
        r.Host = "127.0.0.1";
        r.Port = port;
        r.Interface = device;
        r.Source = TrafficSource::NodeExporter;
        r.LogData = true;
        return r;
    }

    FakeSettingsStore store;
    FakeClock clock;
    QtPageFetcher fetcher;
    QtOneShotTimer tick;
    Monitor monitor;
    ScrapeSource scrape;
    RecordingRefresh hooks;
};

} // namespace

void TestNodeExporter::initTestCase()
{
    const QString program = QStandardPaths::findExecutable("prometheus-node-exporter");
    if (program.isEmpty())
        QSKIP("prometheus-node-exporter is not installed (scripts/install-deps.sh installs it)");
    FPort = FExporter.Start(
        program,
        [](quint16 port) {
            return QStringList{"--web.listen-address=127.0.0.1:" + QString::number(port),
                               "--collector.disable-defaults", "--collector.netdev", "--collector.stat",
                               "--collector.netdev.device-exclude=^$"};
        },
        PageRequest{});
    QVERIFY2(FPort, FExporter.Problem().constData());
}

void TestNodeExporter::cleanupTestCase()
{
    FExporter.Stop();
}

void TestNodeExporter::totalsFollowTheTrafficSent()
{
    ExporterMonitor m(FPort, "lo");
    m.monitor.ResetAndConnect();
    // Pages are fetched once a second; until the exporter listens, they are refused.
    QTRY_VERIFY_WITH_TIMEOUT(m.hooks.Records.size() >= 2, 20000);
    QVERIFY2(m.monitor.Display()[DisplayField::Status] == "Connected!", m.hooks.LastError.c_str());

    // 1 MiB every 50 ms for about 4 s, spread over several pages so that the time between pages
    // evens out, while background traffic on the loopback device goes on as it likes.
    const Record start = m.hooks.Records.back();
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        sent = SendOverLoopback(80, 1 << 20, std::chrono::milliseconds(50));
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
    traffic.join();
    QCOMPARE(sent.load(), std::uint64_t(80) << 20);
    const std::size_t after = m.hooks.Records.size();
    QTRY_VERIFY_WITH_TIMEOUT(m.hooks.Records.size() >= after + 2, 10000); // pages after the traffic
    const Record end = m.hooks.Records.back();

    const double monitorRecv = double(end.TotalRecv - start.TotalRecv);
    const double monitorSent = double(end.TotalSent - start.TotalSent);
    const double kernelRecv = double(end.Kernel.Received - start.Kernel.Received);
    const double kernelSent = double(end.Kernel.Sent - start.Kernel.Sent);
    const QByteArray figures =
        QByteArray("pages ") + QByteArray::number(end.Samples - start.Samples) + ", monitor " +
        QByteArray::number(monitorRecv, 'f', 0) + "/" + QByteArray::number(monitorSent, 'f', 0) +
        ", kernel " + QByteArray::number(kernelRecv, 'f', 0) + "/" + QByteArray::number(kernelSent, 'f', 0) +
        ", payload " + QByteArray::number(qulonglong(sent.load()));
    qInfo("%s", figures.constData());
    // On the loopback device every byte is sent and received once.
    QVERIFY2(kernelRecv >= double(sent), figures.constData());
    // The monitor adds up bytes per second, one sample a page: within 10 % of the kernel's count over
    // the same pages, which holds the traffic sent.
    QVERIFY2(monitorRecv >= 0.9 * kernelRecv && monitorRecv <= 1.1 * kernelRecv, figures.constData());
    QVERIFY2(monitorSent >= 0.9 * kernelSent && monitorSent <= 1.1 * kernelSent, figures.constData());
    QVERIFY2(monitorRecv >= 0.9 * double(sent), figures.constData());
}

void TestNodeExporter::unknownDeviceIsAnInvalidInterface()
{
    ExporterMonitor m(FPort, "no-such-device0");
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.hooks.LastError, std::string("Invalid interface"), 20000);
    QVERIFY(m.hooks.Records.empty());
}

void TestNodeExporter::usageGapFilledAcrossARestart()
{
    // The usage record of two runs of the monitor; between them 20 MiB cross the loopback device,
    // which the second run fills in from the counters, as node_boot_time_seconds stayed the same.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    struct Run
    {
        Record First{};
        Record Last{};
        std::int64_t Total = 0;
    };
    auto runMonitor = [this](std::size_t pages) {
        Run run;
        ExporterMonitor m(FPort, "lo");
        UsageKeeper usage(m.monitor, QString());
        if (!usage.Start().empty())
            return run;
        m.monitor.SetUsage(&usage);
        m.monitor.ResetAndConnect();
        QTest::qWaitFor([&] { return m.hooks.Records.size() >= pages; }, 20000);
        QTest::qWait(300); // the boot time's own page
        m.scrape.Close();
        m.monitor.SetUsage(nullptr);
        usage.Flush();
        if (!m.hooks.Records.empty()) {
            run.First = m.hooks.Records.front();
            run.Last = m.hooks.Records.back();
        }
        run.Total = m.monitor.State().FTotalRecv;
        return run;
    };
    const Run first = runMonitor(3);
    const std::uint64_t payload = SendOverLoopback(20, 1 << 20, std::chrono::milliseconds(10));
    QCOMPARE(payload, std::uint64_t(20) << 20);
    QTest::qWait(1100); // the gap lasts at least a second
    const Run second = runMonitor(2);

    SqliteUsageStore store(SqliteUsageStore::DefaultPath());
    QCOMPARE(store.Open(SqliteUsageStore::Mode::ReadOnly), std::string());
    std::vector<UsageHour> hours;
    QCOMPARE(store.ReadHours({UsageKinds::NodeExporter, "127.0.0.1", FPort, "lo"}, 0, INT64_MAX, hours),
             std::string());
    std::uint64_t received = 0;
    std::int64_t filledSeconds = 0;
    for (const UsageHour& h : hours) {
        received += h.Received;
        filledSeconds += h.SecondsFilled;
    }
    // What the record holds beyond the samples of the two runs is the filled gap.
    const double filled = double(received) - double(first.Total) - double(second.Total);
    const double kernel = double(second.First.Kernel.Received - first.Last.Kernel.Received);
    const QByteArray figures = "filled " + QByteArray::number(filled, 'f', 0) + " bytes over " +
                               QByteArray::number(filledSeconds) + " s, kernel " +
                               QByteArray::number(kernel, 'f', 0) + ", payload " +
                               QByteArray::number(qulonglong(payload));
    qInfo("%s", figures.constData());
    QVERIFY2(filledSeconds >= 1, figures.constData());
    QVERIFY2(filled >= double(payload), figures.constData());
    // The pages and the kernel's counters are read a moment apart: a few pages' worth of difference.
    QVERIFY2(std::abs(filled - kernel) <= 256.0 * 1024, figures.constData());
}

void TestNodeExporter::httpsWithBasicAuthentication_data()
{
    QTest::addColumn<bool>("trusted"); // the exporter's certificate authority is added to the system's
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error"); // the beginning of the error text; empty: counters arrive
    QTest::newRow("right password") << true << "s3cret"
                                    << "";
    QTest::newRow("wrong password") << true << "guess"
                                    << "HTTP Error: 401";
    QTest::newRow("certificate not trusted by the system") << false << "s3cret"
                                                           << "TLS Error: ";
}

void TestNodeExporter::httpsWithBasicAuthentication()
{
    QFETCH(bool, trusted);
    QFETCH(QString, password);
    QFETCH(QString, error);
    const QString program = QStandardPaths::findExecutable("prometheus-node-exporter");
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (program.isEmpty() || openssl.isEmpty())
        QSKIP("prometheus-node-exporter or openssl is not installed (scripts/install-deps.sh installs both)");

    // A certificate for 127.0.0.1 and node_exporter's web configuration: TLS and one user.
    QTemporaryDir folder;
    WebConfig web;
    QByteArray problem;
    QVERIFY2(web.Make(folder.path(), problem), problem.constData());

    HttpChild exporter;
    PageRequest ready;
    ready.Https = true;
    ready.User = WebConfig::User;
    ready.Password = WebConfig::Password;
    const quint16 port = exporter.Start(
        program,
        [&web](quint16 p) {
            return QStringList{"--web.listen-address=127.0.0.1:" + QString::number(p),
                               "--web.config.file=" + web.File, "--collector.disable-defaults",
                               "--collector.netdev", "--collector.netdev.device-exclude=^$"};
        },
        ready, {}, web.Trusted());
    QVERIFY2(port, exporter.Problem().constData());

    SettingsRecord settings = ExporterMonitor::Settings(port, "lo");
    settings.Https = true;
    settings.User = WebConfig::User;
    settings.Password = password.toStdString();
    ExporterMonitor m(settings);
    if (trusted)
        m.fetcher.AddCaCertificates(web.Trusted());
    m.monitor.ResetAndConnect();
    if (error.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m.hooks.Records.size() >= 2, 20000);
        QCOMPARE(m.monitor.Display()[DisplayField::Status], std::string("Connected!"));
    } else {
        // Refused connections while the exporter starts, then its answer.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(m.hooks.LastError).startsWith(error), 20000);
        QVERIFY(m.hooks.Records.empty());
    }
}

QTEST_MAIN(TestNodeExporter)
#include "TestNodeExporter.moc"
