// SPDX-License-Identifier: GPL-3.0-or-later
// The real daemon serving its line protocol inside TLS on a second port: logins and counter
// lines, the certificate it shows, clients on the wrong port, stalled handshakes and start-up
// checks. Certificates are made for the run with the openssl tool.
#include "DaemonFixture.h"
#include "RawClient.h"
#include "TlsFixture.h"

#include <QElapsedTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {} // namespace

class TestSorvanedTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginAndCounterLines_data();
    void loginAndCounterLines();
    void clientOnTheWrongPortFailsAtOnce_data();
    void clientOnTheWrongPortFailsAtOnce();
    void stalledHandshakesTakeOnlyTheirPlaces();
    void clientThatNeverReadsIsDropped();
    void refusesToStartWithUnusableTls_data();
    void refusesToStartWithUnusableTls();

private:
    QTemporaryDir FDir;
    TestCertificate FServerCertificate;
    TestCertificate FOtherCertificate;
};

void TestSorvanedTls::initTestCase()
{
    QVERIFY(FDir.isValid());
    QVERIFY2(FServerCertificate.Make(FDir.path(), "server"), "openssl cannot make a certificate");
    QVERIFY(FOtherCertificate.Make(FDir.path(), "other"));
    QVERIFY(FServerCertificate.Fingerprint != FOtherCertificate.Fingerprint);
}

void TestSorvanedTls::loginAndCounterLines_data()
{
    QTest::addColumn<bool>("tlsOnly");
    QTest::addColumn<QByteArray>("selection");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("classic, beside the plain port")
        << false << QByteArray("ITF eth0") << QByteArray("DATA 1000 2000");
    QTest::newRow("new, TLS only") << true << QByteArray("NITF eth0") << QByteArray("NDATA 0 0");
}

void TestSorvanedTls::loginAndCounterLines()
{
    QFETCH(bool, tlsOnly);
    QFETCH(QByteArray, selection);
    QFETCH(QByteArray, data);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QStringList options{"--tls-port",          "0", "--tls-cert", FServerCertificate.Certificate, "--tls-key",
                        FServerCertificate.Key};
    if (tlsOnly)
        options << "--tls-only";
    QVERIFY2(daemon.Start(options), qPrintable(daemon.Log()));
    QCOMPARE(daemon.Log().contains("listening on "), !tlsOnly);
    // The fingerprint at start is the one openssl shows for the file and the client sees.
    QVERIFY(daemon.Log().contains("TLS certificate SHA-256 fingerprint " + FServerCertificate.Fingerprint +
                                  "\n"));

    TlsClient client(daemon.TlsPort());
    QVERIFY2(client.WaitEncrypted(), qPrintable(client.Socket().errorString()));
    QCOMPARE(client.PeerFingerprint(), FServerCertificate.Fingerprint);
    QVERIFY(client.Socket().sessionProtocol() == QSsl::TlsV1_3 ||
            client.Socket().sessionProtocol() == QSsl::TlsV1_2);
    client.Send(QByteArray("PASS ") + Daemon::Password + "\r\n" + selection + "\r\n");
    QTRY_VERIFY(client.Received().count('\n') >= 4);
    QList<QByteArray> lines = client.Received().split('\n');
    QCOMPARE(lines[0], QByteArray("PASS OK\r"));
    QCOMPARE(lines[1], QByteArray("IPADDR 0.0.0.0\r"));
    QCOMPARE(lines[2], data + "\r");
    QCOMPARE(lines[3], data + "\r");
    QVERIFY(daemon.Log().contains(QRegularExpression("127\\.0\\.0\\.1:\\d+ uses TLSv1\\.[23] ")));

    // A wrong password over TLS is refused as on the plain port, then the connection ends.
    TlsClient guesser(daemon.TlsPort());
    QVERIFY(guesser.WaitEncrypted());
    guesser.Send("PASS wrong\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(guesser.Closed(), 10000);
    QCOMPARE(guesser.Received(), QByteArray("PASS DENIED\r\n"));
    QVERIFY(!client.Closed());
    QVERIFY(!daemon.Log().contains(Daemon::Password));
}

void TestSorvanedTls::clientOnTheWrongPortFailsAtOnce_data()
{
    QTest::addColumn<bool>("tlsClient");
    QTest::addColumn<QString>("reason");

    QTest::newRow("plain client on the TLS port") << false << QStringLiteral("TLS handshake failed: ");
    QTest::newRow("TLS client on the plain port")
        << true << QStringLiteral("a TLS handshake on the plain port");
}

void TestSorvanedTls::clientOnTheWrongPortFailsAtOnce()
{
    // Both would otherwise wait: the plain client for "PASS OK", the TLS client for the
    // server's handshake. The daemon closes them instead, long before the login time is over.
    QFETCH(bool, tlsClient);
    QFETCH(QString, reason);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(
        daemon.Start({"--login-timeout", "30", "--tls-handshake-timeout", "30", "--tls-port", "0",
                      "--tls-cert", FServerCertificate.Certificate, "--tls-key", FServerCertificate.Key}));
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    if (tlsClient) {
        TlsClient client(daemon.Port());
        QVERIFY(!client.WaitEncrypted());
        QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
        QVERIFY(!client.Errors().isEmpty());
        QVERIFY(client.Received().isEmpty());
    } else {
        Client client(daemon.TlsPort());
        QVERIFY(client.WaitConnected());
        client.LogInAndSelect("NITF eth0");
        QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
        QVERIFY(!client.Received().contains("PASS"));
    }
    QVERIFY2(sinceConnect.elapsed() < 10000, qPrintable(QString::number(sinceConnect.elapsed())));
    QTRY_VERIFY(daemon.Log().contains(reason));
    QVERIFY(!daemon.Log().contains("login refused")); // no penalty for the wrong port
    QVERIFY(!daemon.Log().contains(Daemon::Password));
}

void TestSorvanedTls::stalledHandshakesTakeOnlyTheirPlaces()
{
    // Connections to the TLS port that send nothing, or the start of a handshake and no more,
    // hold places for connections not logged in: from one address no more than its share, and
    // none of them for longer than the handshake time. Logged-in clients, plain and TLS, are
    // served throughout.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(
        daemon.Start({"--tls-handshake-timeout", "1", "--max-pending-per-address", "40", "--tls-port", "0",
                      "--tls-cert", FServerCertificate.Certificate, "--tls-key", FServerCertificate.Key}));
    Client plain(daemon.Port());
    TlsClient tls(daemon.TlsPort());
    QVERIFY(plain.WaitConnected());
    QVERIFY(tls.WaitEncrypted());
    plain.LogInAndSelect("NITF eth0");
    tls.Send(QByteArray("PASS ") + Daemon::Password + "\r\nNITF eth0\r\n");
    QTRY_VERIFY(plain.Lines().size() >= 3 && tls.Received().count('\n') >= 3);

    // A handshake record header promising more than ever comes.
    const QByteArray partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 60; ++i) {
        stalled.push_back(std::make_unique<RawClient>(daemon.TlsPort()));
        QVERIFY(stalled.back()->Connected());
        if (i % 2)
            QVERIFY(stalled.back()->Send(partialHello));
    }
    QTRY_COMPARE(
        EventCount(daemon.Log(), " connections from 127\\.0\\.0\\.1 are waiting for their login already$"),
        20);
    QTRY_COMPARE_WITH_TIMEOUT(EventCount(daemon.Log(), ": no TLS handshake within 1 s$"), 40, 10000);
    for (auto& client : stalled)
        QVERIFY(client->ClosedByServer());

    const qsizetype plainBefore = plain.Lines().size();
    const qsizetype tlsBefore = tls.Received().count('\n');
    QTRY_VERIFY(plain.Lines().size() > plainBefore + 2 && tls.Received().count('\n') > tlsBefore + 2);
    QVERIFY(!plain.Closed() && !tls.Closed());
}

void TestSorvanedTls::clientThatNeverReadsIsDropped()
{
    // As on the plain port: the output it leaves unread piles up to the limit, and it is dropped
    // while a client that reads goes on.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(daemon.Start({"--tls-port", "0", "--tls-cert", FServerCertificate.Certificate, "--tls-key",
                          FServerCertificate.Key, "--interval", "0.002", "--max-queued-bytes", "2048",
                          "--send-buffer", "4096"}));
    TlsClient reader(daemon.TlsPort());
    QVERIFY(reader.WaitEncrypted());
    reader.Send(QByteArray("PASS ") + Daemon::Password + "\r\nNITF eth0\r\n");

    QSslSocket sleeper;
    QSslConfiguration configuration = sleeper.sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    sleeper.setSslConfiguration(configuration);
    sleeper.connectToHostEncrypted(QStringLiteral("127.0.0.1"), daemon.TlsPort());
    QVERIFY(sleeper.waitForEncrypted(10000));
    // From here on it takes nothing from the kernel, which holds little for it.
    sleeper.setReadBufferSize(1);
    int size = 1;
    ::setsockopt(int(sleeper.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sleeper.write(QByteArray("PASS ") + Daemon::Password + "\r\nNITF eth0\r\n");
    QVERIFY(sleeper.waitForBytesWritten(10000));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(sleeper.localPort());

    QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("disconnect " + peer + ": not reading"), 60000);
    const qsizetype before = reader.Received().count('\n');
    QTRY_VERIFY(reader.Received().count('\n') > before + 10);
    QVERIFY(!reader.Closed());
}

void TestSorvanedTls::refusesToStartWithUnusableTls_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" is the test folder
    QTest::addColumn<QString>("message");

    QTest::newRow("no certificate file")
        << QStringList{"--tls-port", "0", "--tls-cert", "@/none.pem", "--tls-key", "@/server.key"}
        << QStringLiteral("cannot start: cannot read the TLS certificate @/none.pem: ");
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-port", "0", "--tls-cert", "@/server.pem", "--tls-key", "@/other.key"}
        << QStringLiteral("cannot start: cannot read the TLS key @/other.key: key values mismatch");
    QTest::newRow("certificate as key")
        << QStringList{"--tls-port", "0", "--tls-cert", "@/server.pem", "--tls-key", "@/server.pem"}
        << QStringLiteral("cannot start: cannot read the TLS key @/server.pem: ");
    QTest::newRow("port without certificate")
        << QStringList{"--tls-port", "0"} << QStringLiteral("--tls-cert");
    QTest::newRow("TLS only without a TLS port") << QStringList{"--tls-only"} << QStringLiteral("--tls-port");
}

void TestSorvanedTls::refusesToStartWithUnusableTls()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), FDir.path());
    message.replace(QLatin1Char('@'), FDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SORVANED_PASSWORD"), QString::fromLatin1(Daemon::Password));
    int exitCode = daemon.RunToEnd(
        QStringList{"--listen", "127.0.0.1", "--port", "0", "--counters-file", daemon.CountersPath()} +
            arguments,
        env);
    QVERIFY2(exitCode > 0, qPrintable(daemon.Log()));
    QVERIFY2((daemon.Log() + daemon.Output()).contains(message), qPrintable(daemon.Log() + daemon.Output()));
    QVERIFY(!daemon.Log().contains("listening"));
}

QTEST_GUILESS_MAIN(TestSorvanedTls)
#include "TestSorvanedTls.moc"
