#include "Fakes.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace {

/// Records every signal of a socket with the connected flag as it was at that moment.
class EventLog
{
public:
    explicit EventLog(QtLineSocket& socket)
        : FSocket(socket)
    {
        QObject::connect(&socket, &QtLineSocket::SocketConnected, &socket, [this] { Add("connect"); });
        QObject::connect(&socket, &QtLineSocket::Read, &socket,
                         [this](const std::string& text) { Add("read " + text); });
        QObject::connect(&socket, &QtLineSocket::Disconnected, &socket, [this] { Add("disconnect"); });
        QObject::connect(&socket, &QtLineSocket::ErrorOccurred, &socket,
                         [this](int code) { Add("error " + std::to_string(code)); });
    }

    /// Events joined with " | ", each followed by the flag ("connect(up)", "error 10061(down)").
    QString Text() const
    {
        QString text;
        for (const auto& e : FEvents)
            text += (text.isEmpty() ? "" : " | ") + QString::fromStdString(e);
        return text;
    }
    std::size_t Count() const { return FEvents.size(); }

private:
    void Add(const std::string& what) { FEvents.push_back(what + (FSocket.Connected() ? "(up)" : "(down)")); }

    QtLineSocket& FSocket;
    std::vector<std::string> FEvents;
};

/// A loopback port on which nothing listens.
quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

/// The socket of the current attempt inside a QtLineSocket (nullptr when none is live).
QTcpSocket* AttemptSocket(QtLineSocket& socket)
{
    for (QTcpSocket* child : socket.findChildren<QTcpSocket*>())
        if (child->state() != QAbstractSocket::UnconnectedState)
            return child;
    return nullptr;
}

/// What the peer receives until it holds `size` bytes or 5 s have passed.
QByteArray Receive(QTcpSocket& peer, qsizetype size)
{
    QByteArray received;
    QDeadlineTimer deadline(5000);
    while ((received += peer.readAll()).size() < size && !deadline.hasExpired())
        QTest::qWait(5);
    return received;
}

/// Lets the event loop run for a while so that late events, if any, can arrive.
void Settle()
{
    QTest::qWait(150);
}

} // namespace

class TestQtLineSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsSendsAndReads();
    void refusedConnectIsOneError();
    void unresolvableHostIsOneHostNotFoundError();
    void peerEndingTheConnectionIsADisconnect_data();
    void peerEndingTheConnectionIsADisconnect();
    void closeWhileConnectedDisconnectsAtOnce();
    void closeAbandonsAPendingAttemptSilently();
    void newOpenReplacesAPendingAttempt_data();
    void newOpenReplacesAPendingAttempt();
    void disconnectHandlerMayOpenAgain();
    void errorCodesKeepWindowsSocketsNumbers_data();
    void errorCodesKeepWindowsSocketsNumbers();
    void monitorLogsInThroughTheWiring();

private:
    /// Waits (5 s at most) for the server to take the next connection.
    QTcpSocket* AcceptPeer(QTcpServer& server);

    std::unique_ptr<QTcpServer> FServer;
};

void TestQtLineSocket::init()
{
    FServer = std::make_unique<QTcpServer>();
    QVERIFY(FServer->listen(QHostAddress::LocalHost, 0));
}

void TestQtLineSocket::cleanup()
{
    FServer.reset();
}

QTcpSocket* TestQtLineSocket::AcceptPeer(QTcpServer& server)
{
    // The event loop must run meanwhile: the client starts its connect from there.
    QDeadlineTimer deadline(5000);
    while (!server.hasPendingConnections() && !deadline.hasExpired())
        QTest::qWait(5);
    return server.nextPendingConnection();
}

void TestQtLineSocket::connectsSendsAndReads()
{
    QtLineSocket csSV;
    EventLog log(csSV);
    QVERIFY(csSV.Open("127.0.0.1", FServer->serverPort()));
    QCOMPARE(log.Text(), ""); // nothing happens inside Open
    QVERIFY(!csSV.Connected());

    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_COMPARE(log.Text(), "connect(up)");
    QVERIFY(csSV.Connected());

    csSV.SendText("PASS pw\r\n");
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));

    peer->write("PASS OK\r\nIPADDR 10.0.0.2\r\n");
    QTRY_COMPARE(log.Text(), "connect(up) | read PASS OK\r\nIPADDR 10.0.0.2\r\n(up)");
    QVERIFY(csSV.Connected());
}

void TestQtLineSocket::refusedConnectIsOneError()
{
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    QtLineSocket csSV;
    EventLog log(csSV);
    QVERIFY(csSV.Open("127.0.0.1", port));
    QCOMPARE(log.Text(), "");
    QTRY_COMPARE(log.Text(), "error 10061(down)");
    Settle();
    QCOMPARE(log.Text(), "error 10061(down)");
    QVERIFY(!csSV.Connected());
    QCOMPARE(AttemptSocket(csSV), nullptr);
}

void TestQtLineSocket::unresolvableHostIsOneHostNotFoundError()
{
    // A name with an empty label is refused before any resolver runs: no query leaves the machine.
    QtLineSocket csSV;
    EventLog log(csSV);
    QVERIFY(csSV.Open("bad..name", FServer->serverPort()));
    QTRY_COMPARE(log.Text(), "error 11001(down)");
    Settle();
    QCOMPARE(log.Text(), "error 11001(down)");
    QVERIFY(!csSV.Connected());
}

void TestQtLineSocket::peerEndingTheConnectionIsADisconnect_data()
{
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("events");
    QTest::newRow("orderly close") << QByteArray() << false << "connect(up) | disconnect(down)";
    QTest::newRow("text, then close")
        << QByteArray("ERROR\r\n") << false << "connect(up) | read ERROR\r\n(up) | disconnect(down)";
    // Qt reports a reset met by a read as the peer's close; it ends the connection the same way.
    QTest::newRow("reset") << QByteArray() << true << "connect(up) | disconnect(down)";
}

void TestQtLineSocket::peerEndingTheConnectionIsADisconnect()
{
    QFETCH(QByteArray, lastWords);
    QFETCH(bool, reset);
    QFETCH(QString, events);

    QtLineSocket csSV;
    EventLog log(csSV);
    csSV.Open("127.0.0.1", FServer->serverPort());
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_VERIFY(csSV.Connected());

    if (!lastWords.isEmpty()) {
        peer->write(lastWords);
        QTRY_COMPARE(log.Count(), std::size_t{2});
    }
    if (reset) {
        const linger hard{1, 0}; // close with RST instead of FIN
        QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                              sizeof hard),
                 0);
        peer->abort();
    } else {
        peer->disconnectFromHost();
    }
    QTRY_VERIFY(!csSV.Connected());
    Settle();
    QCOMPARE(log.Text(), events);
    QCOMPARE(AttemptSocket(csSV), nullptr);
}

void TestQtLineSocket::closeWhileConnectedDisconnectsAtOnce()
{
    QtLineSocket csSV;
    EventLog log(csSV);
    csSV.Open("127.0.0.1", FServer->serverPort());
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_VERIFY(csSV.Connected());

    csSV.Close();
    QCOMPARE(log.Text(), "connect(up) | disconnect(down)"); // before Close returned
    QVERIFY(!csSV.Connected());
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    csSV.Close(); // nothing left to close
    csSV.SendText("ignored\r\n");
    Settle();
    QCOMPARE(log.Text(), "connect(up) | disconnect(down)");
}

void TestQtLineSocket::closeAbandonsAPendingAttemptSilently()
{
    QtLineSocket csSV;
    EventLog log(csSV);
    csSV.Open("127.0.0.1", FServer->serverPort());
    QCoreApplication::sendPostedEvents(&csSV, QEvent::MetaCall); // the connect starts
    QVERIFY(AttemptSocket(csSV));
    csSV.Close();
    QVERIFY(!AttemptSocket(csSV));

    // The server may have seen the handshake; whatever it saw ends without reaching our signals.
    Settle();
    QCOMPARE(log.Text(), "");
    QVERIFY(!csSV.Connected());
}

void TestQtLineSocket::newOpenReplacesAPendingAttempt_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("before the connect started") << false;
    QTest::newRow("while connecting") << true;
}

void TestQtLineSocket::newOpenReplacesAPendingAttempt()
{
    QFETCH(bool, started);
    QTcpServer second;
    QVERIFY(second.listen(QHostAddress::LocalHost, 0));

    QtLineSocket csSV;
    EventLog log(csSV);
    csSV.Open("127.0.0.1", FServer->serverPort());
    if (started) {
        QCoreApplication::sendPostedEvents(&csSV, QEvent::MetaCall);
        QTcpSocket* first = AttemptSocket(csSV);
        QVERIFY(first);
        QCOMPARE(first->state(), QAbstractSocket::ConnectingState); // no connect event has run yet
    }
    csSV.Open("127.0.0.1", second.serverPort());
    QCOMPARE(log.Text(), "");

    QTcpSocket* peer = AcceptPeer(second);
    QVERIFY(peer);
    QTRY_COMPARE(log.Text(), "connect(up)");
    csSV.SendText("PASS pw\r\n");
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));

    // A connect that had started reached the first server; it is gone and carried nothing.
    if (started) {
        QTcpSocket* stale = AcceptPeer(*FServer);
        QVERIFY(stale);
        QTRY_COMPARE(stale->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(stale->readAll(), QByteArray());
    }
    Settle();
    QCOMPARE(log.Text(), "connect(up)");
    QVERIFY(csSV.Connected());
}

void TestQtLineSocket::disconnectHandlerMayOpenAgain()
{
    QtLineSocket csSV;
    EventLog log(csSV);
    const quint16 port = FServer->serverPort();
    int reopened = 0;
    QObject::connect(&csSV, &QtLineSocket::Disconnected, &csSV, [&] {
        if (reopened++ == 0)
            csSV.Open("127.0.0.1", port);
    });
    csSV.Open("127.0.0.1", port);
    QVERIFY(AcceptPeer(*FServer));
    QTRY_VERIFY(csSV.Connected());

    csSV.Close();
    QCOMPARE(log.Text(), "connect(up) | disconnect(down)");
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_COMPARE(log.Text(), "connect(up) | disconnect(down) | connect(up)");
    csSV.SendText("again\r\n");
    QCOMPARE(Receive(*peer, 7), QByteArray("again\r\n"));
}

void TestQtLineSocket::errorCodesKeepWindowsSocketsNumbers_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << "Connection refused" << 10061;
    QTest::newRow("reset") << QAbstractSocket::RemoteHostClosedError
                           << "The remote host closed the connection" << 10054;
    QTest::newRow("timed out") << QAbstractSocket::SocketTimeoutError << "Connection timed out" << 10060;
    QTest::newRow("network unreachable") << QAbstractSocket::NetworkError << "Network unreachable" << 10051;
    QTest::newRow("host unreachable") << QAbstractSocket::NetworkError << "Host unreachable" << 10065;
    QTest::newRow("other network error")
        << QAbstractSocket::NetworkError << "Network dropped connection on reset" << 10053;
    QTest::newRow("host not found") << QAbstractSocket::HostNotFoundError << "Host not found" << 11001;
    QTest::newRow("access") << QAbstractSocket::SocketAccessError << "Permission denied" << 10013;
    QTest::newRow("resource") << QAbstractSocket::SocketResourceError << "Out of resources" << 10055;
    QTest::newRow("address in use") << QAbstractSocket::AddressInUseError << "Address in use" << 10048;
    QTest::newRow("address not available")
        << QAbstractSocket::SocketAddressNotAvailableError << "The address is not available" << 10049;
    QTest::newRow("unsupported") << QAbstractSocket::UnsupportedSocketOperationError << "Unsupported"
                                 << 10045;
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << "Unknown error" << 10053;
}

void TestQtLineSocket::errorCodesKeepWindowsSocketsNumbers()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, text);
    QFETCH(int, code);
    QCOMPARE(QtLineSocket::ErrorCode(error, text), code);
}

void TestQtLineSocket::monitorLogsInThroughTheWiring()
{
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = FServer->serverPort();
    settings.Interface = "eth0";
    settings.Password = "pw";
    FakeSettingsStore store(settings);
    QtLineSocket csSV;
    FakeClock clock;
    QtOneShotTimer lineFlush;
    Monitor monitor(csSV, store, clock, lineFlush);
    RecordingHooks hooks(monitor);
    monitor.SetHooks(&hooks);
    ConnectSocketToMonitor(csSV, monitor);
    ConnectLineFlushTimerToMonitor(lineFlush, monitor);

    monitor.ResetAndConnect();
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));
    QCOMPARE(monitor.Display()[DisplayField::Status], "Connected!");

    peer->write("PASS OK\r\n");
    QCOMPARE(Receive(*peer, 10), QByteArray("ITF eth0\r\n"));

    // A counter line without its line end is completed by the flush timer.
    peer->write("IPADDR 10.0.0.2\r\nDATA 100 200");
    QTRY_COMPARE(monitor.Display()[DisplayField::IpAddress], "10.0.0.2");
    QTRY_COMPARE(monitor.State().FRecvHistory.size(), std::size_t{1});
    QVERIFY(!monitor.State().FError);

    peer->disconnectFromHost();
    QTRY_VERIFY(monitor.State().FError);
    QVERIFY(!csSV.Connected());
    QCOMPARE(monitor.Display()[DisplayField::IpAddress], "0.0.0.0");
}

QTEST_GUILESS_MAIN(TestQtLineSocket)
#include "TestQtLineSocket.moc"
