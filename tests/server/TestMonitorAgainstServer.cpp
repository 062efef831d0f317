// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor core with its real TCP client against the real daemon over loopback: the login,
// the selection and counter lines turned into samples, and the daemon's rejections.
#include "DaemonFixture.h"

#include "Fakes.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "WiredMonitor.h"

#include <QtTest/QTest>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

/// The wired monitor with the settings these tests give it.
struct RealMonitor : WiredMonitor
{
    RealMonitor(quint16 port, bool newItf, std::string password, std::string interfaceName)
        : WiredMonitor(LoopbackSettings(port, newItf, std::move(password), std::move(interfaceName)))
    {}

    /// The index of the first sample pair (received, sent), or nothing. The two histories grow
    /// together and are far from their trimming widths here.
    std::optional<std::size_t> FindSamples(Sample received, Sample sent) const
    {
        const MonitorState& s = monitor.State();
        for (std::size_t i = 0; i < s.FRecvHistory.size() && i < s.FSentHistory.size(); ++i)
            if (s.FRecvHistory[i] == received && s.FSentHistory[i] == sent)
                return i;
        return std::nullopt;
    }
};

} // namespace

class TestMonitorAgainstServer : public QObject
{
    Q_OBJECT

private slots:
    void samplesArrive_data();
    void samplesArrive();
    void rejectionsReachTheMonitor_data();
    void rejectionsReachTheMonitor();
    void classicTotalsAcrossTheWrap();
};

void TestMonitorAgainstServer::samplesArrive_data()
{
    QTest::addColumn<bool>("newItf");
    QTest::newRow("classic") << false;
    QTest::newRow("new interface") << true;
}

void TestMonitorAgainstServer::samplesArrive()
{
    QFETCH(bool, newItf);

    Daemon daemon;
    daemon.WriteCounters({{"lo", 5, 5}, {"eth0", 1000, 2000}});
    QString addresses = daemon.Path("addresses");
    Daemon::WriteFile(addresses, "eth0 10.1.2.3\n");
    QVERIFY(daemon.Start({"--addresses-file", addresses}));

    RealMonitor m(daemon.Port(), newItf, Daemon::Password, "eth0");
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.Shown(DisplayField::IpAddress), std::string("10.1.2.3"), 10000);
    QCOMPARE(m.Shown(DisplayField::LxInterface), std::string("eth0"));
    QTRY_VERIFY(m.monitor.State().FSentHistory.size() >= 2);
    QVERIFY(!m.monitor.State().FError);
    QVERIFY(m.FindSamples(0, 0).has_value()); // the counters stand still so far

    // 500 bytes received and 100 sent during one interval: one sample pair in both modes.
    daemon.WriteCounters({{"lo", 5, 5}, {"eth0", 1500, 2100}});
    QTRY_VERIFY(m.FindSamples(500, 100).has_value());
    std::size_t moved = *m.FindSamples(500, 100);
    QTRY_VERIFY(m.monitor.State().FRecvHistory.size() >= moved + 3);
    for (std::size_t i = 0; i < m.monitor.State().FRecvHistory.size(); ++i) {
        if (i == moved)
            continue;
        QCOMPARE(m.monitor.State().FRecvHistory[i], Sample{0});
        QCOMPARE(m.monitor.State().FSentHistory[i], Sample{0});
    }
    QCOMPARE(m.monitor.State().FMaximum, std::int64_t{500});
    QVERIFY(!m.monitor.State().FError);
    if (newItf)
        QCOMPARE(m.Shown(DisplayField::Status), std::string("Connected!"));
    QVERIFY(daemon.Log().contains(newItf ? "selected interface eth0 (new mode)"
                                         : "selected interface eth0 (classic mode)"));
}

void TestMonitorAgainstServer::rejectionsReachTheMonitor_data()
{
    QTest::addColumn<std::string>("password");
    QTest::addColumn<std::string>("interfaceName");
    QTest::addColumn<std::string>("errorText");
    QTest::addColumn<QString>("closeReason");

    QTest::newRow("wrong password") << std::string("not it") << std::string("eth0")
                                    << std::string("Invalid Password!") << QStringLiteral("login refused");
    QTest::newRow("unknown interface")
        << std::string(Daemon::Password) << std::string("eth9") << std::string("Invalid interface")
        << QStringLiteral("unknown interface");
}

void TestMonitorAgainstServer::rejectionsReachTheMonitor()
{
    QFETCH(std::string, password);
    QFETCH(std::string, interfaceName);
    QFETCH(std::string, errorText);
    QFETCH(QString, closeReason);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start());

    RealMonitor m(daemon.Port(), true, password, interfaceName);
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.monitor.State().FErrorText, errorText, 10000);
    // The daemon then closes, and the monitor is left in the error state until its next reconnect.
    QTRY_VERIFY_WITH_TIMEOUT(!m.csSV.Connected(), 10000);
    QVERIFY(m.monitor.State().FError);
    QCOMPARE(m.Shown(DisplayField::IpAddress), std::string("0.0.0.0"));
    QVERIFY(m.monitor.State().FSentHistory.empty());
    QTRY_VERIFY(daemon.Log().contains(": " + closeReason + "\n"));
}

void TestMonitorAgainstServer::classicTotalsAcrossTheWrap()
{
    // The daemon sends its 64-bit counters modulo 2^31. Both start just below a multiple of 2^31;
    // each step is read by the daemon before the next is written, and both directions cross a
    // multiple twice: by a few bytes, then by two steps of 1 GiB less one byte.
    constexpr std::uint64_t wrap = std::uint64_t{1} << 31;
    constexpr std::uint64_t nearlyGiB = (std::uint64_t{1} << 30) - 1;
    const std::uint64_t rx0 = wrap - 3000;
    const std::uint64_t tx0 = 2 * wrap - 500;
    Daemon daemon;
    daemon.WriteCounters({{"eth0", rx0, tx0}});
    QVERIFY(daemon.Start());

    SettingsRecord settings = LoopbackSettings(daemon.Port(), false, Daemon::Password, "eth0");
    settings.LogData = true;
    WiredMonitor m(settings);
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount >= 2, 10000);
    QCOMPARE(m.State().FTotalRecv, 0);
    QCOMPARE(m.State().FTotalSent, 0);

    std::uint64_t rx = rx0;
    std::uint64_t tx = tx0;
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {
        {1000, 200}, {2500, 400}, {nearlyGiB, nearlyGiB}, {nearlyGiB, nearlyGiB}, {7, 9}};
    for (const auto& [received, sent] : steps) {
        rx += received;
        tx += sent;
        daemon.WriteCounters({{"eth0", rx, tx}});
        QTRY_COMPARE_WITH_TIMEOUT(m.State().FTotalRecv, std::int64_t(rx - rx0), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m.State().FTotalSent, std::int64_t(tx - tx0), 10000);
    }
    QCOMPARE(rx / wrap, rx0 / wrap + 2);
    QCOMPARE(tx / wrap, tx0 / wrap + 2);
    // The counters stand still: later lines add nothing.
    const std::int64_t lines = m.State().FSampleCount;
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount >= lines + 5, 10000);
    QCOMPARE(m.State().FTotalRecv, std::int64_t(rx - rx0));
    QCOMPARE(m.State().FTotalSent, std::int64_t(tx - tx0));
    QVERIFY(!m.State().FError);
}

QTEST_GUILESS_MAIN(TestMonitorAgainstServer)
#include "TestMonitorAgainstServer.moc"
