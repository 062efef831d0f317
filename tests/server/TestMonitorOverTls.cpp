// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor with its TLS client against the real daemon's TLS port over loopback: the login and
// counter lines, the question before a certificate is trusted (nothing is sent before the answer,
// only "Trust" pins, a changed certificate asks again), a monitor that does not ask refusing a
// changed certificate, the interface list and the counters probe refusing any certificate but the
// pinned one, and clients on the wrong port, which fail at once.
#include "DaemonFixture.h"
#include "TlsFixture.h"

#include "CertificateTrust.h"
#include "CountersProbe.h"
#include "Fakes.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtInterfaceListers.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtTlsLineSocket.h"
#include "TrafficServerSocket.h"
#include "WiredMonitor.h"

#include <QTcpServer>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

namespace {

/// The trust dialog played by the test: it records the questions; the test answers.
class RecordingAsker : public CertificateTrust::Asker
{
public:
    void Ask(const CertificateTrust::Question& question, bool) override { Questions.push_back(question); }
    void Withdraw() override {}
    std::vector<CertificateTrust::Question> Questions;
};

/// The wired monitor, both clients and the choice between them included, with the test's settings;
/// its store reads back what it saved, as the real one does, so a pin stored after "Trust" reaches
/// the next connection. With ask, the TLS client holds a certificate it has no pin for and the trust
/// question is wired, as in the window; without, it refuses one.
struct TlsMonitor : WiredMonitor
{
    TlsMonitor(quint16 port, bool tls, std::string pinned, bool ask = false)
        : WiredMonitor(Settings(port, tls, std::move(pinned)))
        , trust(monitor, store, trafficSocket, asker)
    {
        store.KeepSaved = true;
        if (ask) {
            csSVTls.SetUnknownCertificates(QtTlsLineSocket::UnknownCertificate::Hold);
            ConnectSocketToTrust(csSVTls, trust);
        }
    }

    static SettingsRecord Settings(quint16 port, bool tls, std::string pinned)
    {
        SettingsRecord record = LoopbackSettings(port, true, Daemon::Password);
        return tls ? OverTls(record, std::move(pinned)) : record;
    }

    RecordingAsker asker;
    CertificateTrust trust;
};

/// The daemon's lines that show a client logging in or trying to.
const QRegularExpression LoginLine(QStringLiteral("login (accepted|refused)"));

} // namespace

class TestMonitorOverTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countersOverTls_data();
    void countersOverTls();
    void firstContactSendsNothingBeforeTheAnswer_data();
    void firstContactSendsNothingBeforeTheAnswer();
    void changedCertificateStopsAndAsksAgain();
    void changedCertificateGetsNoPassword();
    void sideConnectionsRefuseAnUnpinnedCertificate_data();
    void sideConnectionsRefuseAnUnpinnedCertificate();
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
    QTest::newRow("first connection, trusted when asked") << false;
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

    TlsMonitor m(daemon.TlsPort(), true, pinnedBefore ? FServer.Fingerprint.toStdString() : std::string(),
                 true);
    m.monitor.ResetAndConnect();
    if (!pinnedBefore) {
        QTRY_COMPARE_WITH_TIMEOUT(m.asker.Questions.size(), std::size_t(1), 10000);
        m.trust.Answer(true);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m.Shown(DisplayField::IpAddress), std::string("10.1.2.3"), 10000);
    QVERIFY(m.trafficSocket.UsingTls());
    QTRY_VERIFY(m.monitor.State().FSentHistory.size() >= 2);
    daemon.WriteCounters({{"eth0", 1500, 2100}});
    QTRY_VERIFY(m.monitor.State().FMaximum == 500);
    QVERIFY(!m.monitor.State().FError);
    QCOMPARE(m.Shown(DisplayField::Status), std::string("Connected!"));
    QVERIFY(daemon.Log().contains("selected interface eth0 (new mode)"));
    QVERIFY(daemon.Log().contains(QRegularExpression("127\\.0\\.0\\.1:\\d+ uses TLSv1\\.[23] ")));

    // What was trusted is stored (the very fingerprint the daemon logged at start); a pinned one is
    // kept as it is, and met again without a question.
    if (pinnedBefore) {
        QVERIFY(m.store.Saved.empty());
        QVERIFY(m.asker.Questions.empty());
    } else {
        QCOMPARE(m.store.Saved.size(), std::size_t(1));
        SettingsRecord pin;
        pin.TlsFingerprint = FServer.Fingerprint.toStdString();
        QVERIFY(m.store.Saved.front() == pin); // that value alone: the others stay as they are
    }
    QCOMPARE(m.csSVTls.PinnedFingerprint(), FServer.Fingerprint.toStdString());
    QVERIFY(daemon.Log().contains("TLS certificate SHA-256 fingerprint " + FServer.Fingerprint + "\n"));
}

void TestMonitorOverTls::firstContactSendsNothingBeforeTheAnswer_data()
{
    QTest::addColumn<QString>("loginTimeout"); // the daemon's
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("heldGoesOn"); // the login follows on the held connection
    // The question waits longer than the daemon's login time: the daemon ends the held connection
    // for want of a login, which proves nothing reached it; "Trust" then connects again.
    QTest::newRow("trusted after the daemon gave up") << "0.3" << true << false;
    // Answered at once: the login follows on the held connection.
    QTest::newRow("trusted at once") << "30" << true << true;
    QTest::newRow("cancelled") << "0.3" << false << false;
}

void TestMonitorOverTls::firstContactSendsNothingBeforeTheAnswer()
{
    QFETCH(QString, loginTimeout);
    QFETCH(bool, trust);
    QFETCH(bool, heldGoesOn);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start(TlsOptions() + QStringList{"--tls-only", "--login-timeout", loginTimeout}));
    TlsMonitor m(daemon.TlsPort(), true, std::string(), true);
    m.monitor.ResetAndConnect();

    QTRY_COMPARE_WITH_TIMEOUT(m.asker.Questions.size(), std::size_t(1), 10000);
    const CertificateTrust::Question question = m.asker.Questions.front();
    QCOMPARE(question.Host, std::string("127.0.0.1"));
    QCOMPARE(question.Port, daemon.TlsPort());
    QCOMPARE(question.Seen, FServer.Fingerprint.toStdString());
    QCOMPARE(question.Pinned, std::string());
    QVERIFY(m.monitor.State().FError); // red, with the reason
    QCOMPARE(m.monitor.State().FErrorText, CertificateTexts::Waiting(question.Seen));
    QVERIFY(!m.trafficSocket.Connected());
    QVERIFY(m.store.Saved.empty());
    QTRY_VERIFY_WITH_TIMEOUT(
        daemon.Log().contains(QRegularExpression("127\\.0\\.0\\.1:\\d+ uses TLSv1\\.[23] ")),
        10000); // the handshake is over
    if (loginTimeout != "30")
        QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("no login within"), 10000);
    QVERIFY2(!daemon.Log().contains(LoginLine), qPrintable(daemon.Log()));

    m.trust.Answer(trust);
    if (!trust) {
        QVERIFY(m.store.Saved.empty());
        QCOMPARE(m.monitor.State().FErrorText, CertificateTexts::Declined(question.Seen));
        // The watchdog's next attempt meets the same certificate, refused without a question.
        m.monitor.Timer1Timer();
        QTRY_VERIFY_WITH_TIMEOUT(EventCount(daemon.Log(), "connection from 127\\.0\\.0\\.1.* \\(TLS\\)") >= 2,
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m.monitor.State().FErrorText, CertificateTexts::Declined(question.Seen),
                                  10000);
        QCOMPARE(m.asker.Questions.size(), std::size_t(1));
        QVERIFY(m.store.Saved.empty());
        QVERIFY(!m.trafficSocket.Connected());
        QVERIFY(!daemon.Log().contains(LoginLine));
        return;
    }
    QCOMPARE(m.store.Saved.size(), std::size_t(1));
    QCOMPARE(m.store.Saved.front().TlsFingerprint, std::optional<std::string>(question.Seen));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("login accepted"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m.Shown(DisplayField::LxInterface), std::string("eth0"), 10000);
    QVERIFY(!m.monitor.State().FError);
    if (heldGoesOn) // the daemon's log holds back repeated connections: only one shows at once
        QCOMPARE(EventCount(daemon.Log(), "connection from 127\\.0\\.0\\.1.* \\(TLS\\)"), 1);
    QCOMPARE(daemon.Log().contains("no login within"), !heldGoesOn);
    QCOMPARE(m.asker.Questions.size(), std::size_t(1));
}

void TestMonitorOverTls::changedCertificateStopsAndAsksAgain()
{
    // The monitor pinned another certificate: it says so, shows both, and waits for the answer.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start(TlsOptions() + QStringList{"--tls-only", "--login-timeout", "30"}));
    const std::string pinned = FOther.Fingerprint.toStdString();
    const std::string seen = FServer.Fingerprint.toStdString();
    TlsMonitor m(daemon.TlsPort(), true, pinned, true);
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.asker.Questions.size(), std::size_t(1), 10000);
    QCOMPARE(m.asker.Questions.front().Seen, seen);
    QCOMPARE(m.asker.Questions.front().Pinned, pinned);
    QCOMPARE(m.monitor.State().FErrorText, CertificateTexts::ChangedWaiting(seen, pinned));
    QVERIFY(m.store.Saved.empty());
    QCOMPARE(m.csSVTls.PinnedFingerprint(), pinned);

    // A reconnect meanwhile (the watchdog's) meets it again: still no line, the same question.
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.asker.Questions.size(), std::size_t(2), 10000);
    QCOMPARE(m.asker.Questions.back().Seen, seen);
    QVERIFY(!daemon.Log().contains(LoginLine));

    m.trust.Answer(true);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("login accepted"), 10000);
    QCOMPARE(m.store.Saved.size(), std::size_t(1));
    QCOMPARE(m.store.Saved.front().TlsFingerprint, std::optional<std::string>(seen)); // the pin replaced
    QCOMPARE(m.csSVTls.PinnedFingerprint(), seen);
    QTRY_COMPARE_WITH_TIMEOUT(m.Shown(DisplayField::LxInterface), std::string("eth0"), 10000);

    // Later attempts meet the new pin without a question.
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(EventCount(daemon.Log(), "login accepted from ") >= 2, 10000);
    QCOMPARE(m.asker.Questions.size(), std::size_t(2));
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
    QVERIFY(!m.trafficSocket.Connected());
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

void TestMonitorOverTls::sideConnectionsRefuseAnUnpinnedCertificate_data()
{
    QTest::addColumn<bool>("probe");  // the usage record's counters; else the interface list
    QTest::addColumn<QString>("pin"); // "none", "other" or "server"
    for (const bool probe : {false, true}) {
        const char* name = probe ? "counters" : "interface list";
        QTest::addRow("%s, nothing pinned", name) << probe << "none";
        QTest::addRow("%s, another certificate pinned", name) << probe << "other";
        QTest::addRow("%s, this certificate pinned", name) << probe << "server";
    }
}

void TestMonitorOverTls::sideConnectionsRefuseAnUnpinnedCertificate()
{
    // They ask on connections of their own and never put the question: a certificate that is not
    // pinned gets no password, and the reason comes back in words.
    QFETCH(bool, probe);
    QFETCH(QString, pin);
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start(TlsOptions() + QStringList{"--tls-only"}));
    const std::string seen = FServer.Fingerprint.toStdString();
    const std::string pinned = pin == "server"  ? seen
                               : pin == "other" ? FOther.Fingerprint.toStdString()
                                                : std::string();
    const SettingsRecord settings = TlsMonitor::Settings(daemon.TlsPort(), true, pinned);
    const std::string refusal = pinned.empty()   ? CertificateTexts::NotTrustedYet(seen)
                                : pinned != seen ? CertificateTexts::Changed(seen, pinned)
                                                 : std::string();

    std::optional<std::string> problem;
    bool answered = false;
    SorvanedInterfaceLister lister;
    QtLineSocket plain;
    QtTlsLineSocket tls;
    FakeSettingsStore store(settings);
    TrafficServerSocket socket(plain, tls);
    socket.UseSettings(settings);
    QtOneShotTimer timeout;
    CountersProbe counters(socket, timeout);
    if (probe) {
        ConnectSocketToProbe(plain, counters);
        ConnectSocketToProbe(tls, counters);
        timeout.SetOnExpiry([&counters] { counters.TimedOut(); });
        counters.Answered = [&answered](const CounterReading&) { answered = true; };
        counters.Refused = [&problem](const std::string& text) { problem = text; };
        counters.Ask("127.0.0.1", daemon.TlsPort(), Daemon::Password, "eth0");
    } else {
        lister.Start(settings, [&](const InterfaceListing& listing) {
            answered = listing.Problem.empty();
            problem = listing.Problem;
        });
    }

    if (refusal.empty()) {
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QVERIFY(daemon.Log().contains("login accepted"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 10000);
        QCOMPARE(*problem, refusal);
        QVERIFY(!answered);
        QTRY_VERIFY_WITH_TIMEOUT(
            daemon.Log().contains(QRegularExpression("disconnect 127\\.0\\.0\\.1:\\d+: ")), 10000);
        QVERIFY2(!daemon.Log().contains(LoginLine), qPrintable(daemon.Log()));
    }
    QVERIFY(store.Saved.empty()); // they never pin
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
    QTRY_VERIFY_WITH_TIMEOUT(m.monitor.State().FError && !m.trafficSocket.Connected(), 10000);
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
    QVERIFY(!m.trafficSocket.Connected());
    QVERIFY(m.store.Saved.empty());
}

QTEST_GUILESS_MAIN(TestMonitorOverTls)
#include "TestMonitorOverTls.moc"
