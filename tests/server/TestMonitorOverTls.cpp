// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor with its TLS client against the real daemon's TLS port over loopback: the login and
// counter lines, the certificate pinned on the first connection and checked on later ones (a
// changed certificate gets no password), and clients on the wrong port, which fail at once.
#include "DaemonFixture.h"
#include "TlsFixture.h"

#include "Fakes.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtTlsLineSocket.h"
#include "TrafficServerSocket.h"
#include "WiredMonitor.h"

#include <QTcpServer>
#include <QtTest/QTest>

#include <string>

namespace {

/// The monitor as the main window wires it, both clients and the choice between them included;
/// the settings are the test's.
struct TlsMonitor
{
    TlsMonitor(quint16 port, bool tls, std::string pinned)
        : store(Settings(port, tls, std::move(pinned)))
        , csSV(plain, tlsClient, store)
        , monitor(csSV, store, clock, flushTimer)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        ConnectSocketToMonitor(plain, monitor);
        ConnectSocketToMonitor(tlsClient, monitor);
        ConnectLineFlushTimerToMonitor(flushTimer, monitor);
    }

    static SettingsRecord Settings(quint16 port, bool tls, std::string pinned)
    {
        SettingsRecord record = LoopbackSettings(port, true, Daemon::Password);
        if (tls)
            record.Tls = true;
        if (!pinned.empty())
            record.TlsFingerprint = std::move(pinned);
        return record;
    }

    std::string Shown(DisplayField field) const { return monitor.Display()[field]; }

    QtLineSocket plain;
    QtTlsLineSocket tlsClient;
    FakeSettingsStore store;
    TrafficServerSocket csSV;
    FakeClock clock;
    QtOneShotTimer flushTimer;
    Monitor monitor;
    RecordingHooks hooks;
};

} // namespace

class TestMonitorOverTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countersOverTls_data();
    void countersOverTls();
    void changedCertificateGetsNoPassword();
    void wrongPortFailsAtOnce_data();
    void wrongPortFailsAtOnce();
    void refusedConnectionGivesTheSocketError();

private:
    QStringList TlsOptions() const
    {
        return {"--tls-port", "0", "--tls-cert", FServer.Certificate, "--tls-key", FServer.Key};
    }

    QTemporaryDir FDir;
    TestCertificate FServer;
    TestCertificate FOther;
};

void TestMonitorOverTls::initTestCase()
{
    QVERIFY(FDir.isValid());
    QVERIFY2(FServer.Make(FDir.path(), "server"), "openssl cannot make a certificate");
    QVERIFY(FOther.Make(FDir.path(), "other"));
}

void TestMonitorOverTls::countersOverTls_data()
{
    QTest::addColumn<bool>("pinnedBefore");
    QTest::newRow("first connection pins the certificate") << false;
    QTest::newRow("pinned certificate met again") << true;
}

void TestMonitorOverTls::countersOverTls()
{
    QFETCH(bool, pinnedBefore);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QString addresses = daemon.Path("addresses");
    Daemon::WriteFile(addresses, "eth0 10.1.2.3\n");
    QVERIFY(daemon.Start(TlsOptions() + QStringList{"--tls-only", "--addresses-file", addresses}));

    TlsMonitor m(daemon.TlsPort(), true, pinnedBefore ? FServer.Fingerprint.toStdString() : std::string());
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.Shown(DisplayField::IpAddress), std::string("10.1.2.3"), 10000);
    QVERIFY(m.csSV.UsingTls());
    QTRY_VERIFY(m.monitor.State().FSentHistory.size() >= 2);
    daemon.WriteCounters({{"eth0", 1500, 2100}});
    QTRY_VERIFY(m.monitor.State().FMaximum == 500);
    QVERIFY(!m.monitor.State().FError);
    QCOMPARE(m.Shown(DisplayField::Status), std::string("Connected!"));
    QVERIFY(daemon.Log().contains("selected interface eth0 (new mode)"));
    QVERIFY(daemon.Log().contains(QRegularExpression("127\\.0\\.0\\.1:\\d+ uses TLSv1\\.[23] ")));

    // The first connection stores what it pinned (the very fingerprint the daemon logged at start);
    // a pinned one is kept as it is.
    if (pinnedBefore) {
        QVERIFY(m.store.Saved.empty());
    } else {
        QCOMPARE(m.store.Saved.size(), std::size_t(1));
        SettingsRecord pin;
        pin.TlsFingerprint = FServer.Fingerprint.toStdString();
        QVERIFY(m.store.Saved.front() == pin); // that value alone: the others stay as they are
    }
    QCOMPARE(m.tlsClient.PinnedFingerprint(), FServer.Fingerprint.toStdString());
    QVERIFY(daemon.Log().contains("TLS certificate SHA-256 fingerprint " + FServer.Fingerprint + "\n"));
}

void TestMonitorOverTls::changedCertificateGetsNoPassword()
{
    // The monitor pinned another certificate: this server may be anybody. The handshake is over
    // before the monitor can tell, but no line leaves it: the daemon sees no login at all.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start(TlsOptions() + QStringList{"--tls-only"}));

    TlsMonitor m(daemon.TlsPort(), true, FOther.Fingerprint.toStdString());
    m.monitor.ResetAndConnect();
    const std::string expected =
        "TLS: the server's certificate has changed (SHA-256 " + FServer.Fingerprint.toStdString() +
        ", pinned " + FOther.Fingerprint.toStdString() +
        "); nothing was sent. If the server has a new certificate, forget the pinned one "
        "in the configuration.";
    QTRY_COMPARE_WITH_TIMEOUT(m.monitor.State().FErrorText, expected, 10000);
    QVERIFY(m.monitor.State().FError);
    QVERIFY(!m.csSV.Connected());
    QVERIFY(m.store.Saved.empty()); // the pin stays

    // The daemon saw the TLS connection, then the client leave without a line.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains(QRegularExpression("disconnect 127\\.0\\.0\\.1:\\d+: ")),
                             10000);
    QVERIFY(daemon.Log().contains(QRegularExpression("connection from 127\\.0\\.0\\.1:\\d+ \\(TLS\\)")));
    QVERIFY(!daemon.Log().contains("login accepted"));
    QVERIFY(!daemon.Log().contains("login refused"));

    // The next attempt (the watchdog's) meets the same refusal.
    m.monitor.Timer1Timer();
    QTRY_VERIFY_WITH_TIMEOUT(EventCount(daemon.Log(), "disconnect 127\\.0\\.0\\.1(:\\d+)?: ") >= 2, 10000);
    QCOMPARE(m.monitor.State().FErrorText, expected);
    QVERIFY(!daemon.Log().contains("login "));
}

void TestMonitorOverTls::wrongPortFailsAtOnce_data()
{
    QTest::addColumn<bool>("tlsMonitor");
    QTest::addColumn<QString>("errorText"); // a pattern
    QTest::addColumn<QString>("daemonSays");

    QTest::newRow("TLS monitor on the plain port")
        << true
        << QRegularExpression::escape(
               "TLS: the server closed the connection during the handshake (is the port its TLS port?)")
        << QStringLiteral(": a TLS handshake on the plain port\n");
    // A monitor without TLS cannot be told more than that the server closed or reset the connection
    // (its login unread); the daemon says why.
    QTest::newRow("plain monitor on the TLS port")
        << false << QStringLiteral("(TCP Error: 10054)?") << QStringLiteral(": TLS handshake failed: ");
}

void TestMonitorOverTls::wrongPortFailsAtOnce()
{
    QFETCH(bool, tlsMonitor);
    QFETCH(QString, errorText);
    QFETCH(QString, daemonSays);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    // Long login and handshake times: a close within seconds comes from the port mix-up alone.
    QVERIFY(
        daemon.Start(TlsOptions() + QStringList{"--login-timeout", "30", "--tls-handshake-timeout", "30"}));
    TlsMonitor m(tlsMonitor ? daemon.Port() : daemon.TlsPort(), tlsMonitor, std::string());
    QElapsedTimer sinceStart;
    sinceStart.start();
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.monitor.State().FError && !m.csSV.Connected(), 10000);
    QVERIFY2(sinceStart.elapsed() < 10000, qPrintable(QString::number(sinceStart.elapsed())));
    const QString shown = QString::fromStdString(m.monitor.State().FErrorText);
    QVERIFY2(QRegularExpression("^" + errorText + "$").match(shown).hasMatch(), qPrintable(shown));
    QVERIFY(m.monitor.State().FSentHistory.empty());
    QTRY_VERIFY(daemon.Log().contains(daemonSays));
    QVERIFY(m.store.Saved.empty()); // nothing was pinned
    QVERIFY(!daemon.Log().contains("login "));
}

void TestMonitorOverTls::refusedConnectionGivesTheSocketError()
{
    // Failures below TLS carry the same numbers as the plain client's: nobody listens here.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TlsMonitor m(port, true, std::string());
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.monitor.State().FErrorText, std::string("TCP Error: 10061"), 10000);
    QVERIFY(m.monitor.State().FError);
    QVERIFY(!m.csSV.Connected());
    QVERIFY(m.store.Saved.empty());
}

QTEST_GUILESS_MAIN(TestMonitorOverTls)
#include "TestMonitorOverTls.moc"
