// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrust.h"
#include "Fakes.h"
#include "LoopbackPeers.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtTlsLineSocket.h"
#include "SocketErrors.h"
#include "WiredMonitor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/// Records every signal of a socket with the connected flag as it was at that moment.
class EventLog
{
public:
    // The lambdas keep this log's address, so the log must stay where it was built for as long as
    // signals can arrive. The socket is also the context object, which ends the connections with
    // it.
    explicit EventLog(QtLineClient& socket)
        : FSocket(socket)
    {
        QObject::connect(&socket, &QtLineClient::SocketConnected, &socket, [this] { Add("connect"); });
        QObject::connect(&socket, &QtLineClient::Read, &socket,
                         [this](const std::string& text) { Add("read " + text); });
        QObject::connect(&socket, &QtLineClient::Disconnected, &socket, [this] { Add("disconnect"); });
        QObject::connect(&socket, &QtLineClient::ErrorOccurred, &socket,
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
    // Sender and receiver are the same object, so the slot runs inside the emit and the flag is
    // the state a handler would see. "error 10054(up)" thus means that the error is reported
    // before the connection counts as ended.
    void Add(const std::string& what) { FEvents.push_back(what + (FSocket.Connected() ? "(up)" : "(down)")); }

    QtLineClient& FSocket;
    std::vector<std::string> FEvents;
};

/// File descriptors this process holds: an attempt or a connection holds one socket.
qsizetype OpenDescriptors()
{
    // A socket's entry here is a link to a name that does not exist as a file, and QDir lists such
    // links only with the System filter. The tests compare two counts, so whatever else the
    // process holds open cancels out.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

/// Makes the peer's close a reset (RST) instead of an orderly close (FIN).
bool CloseWithReset(QTcpSocket& peer)
{
    // Lingering is on with a time of zero: closing the descriptor then drops unsent data and sends
    // RST. The option must be set before abort(), which gives the descriptor up.
    const linger hard{1, 0};
    if (::setsockopt(static_cast<int>(peer.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard) !=
        0)
        return false;
    peer.abort();
    return true;
}

/// The plain client, or the TLS client with the test certificate pinned (it refuses any other).
std::unique_ptr<QtLineClient> MakeClient(bool tls, const TestCertificate& certificate)
{
    // The pin is set before the caller can open the connection, so the handshake with the test
    // server is accepted without a question. The certificate must exist by now; initTestCase makes
    // it.
    if (tls) {
        auto client = std::make_unique<QtTlsLineSocket>();
        client->SetPinnedFingerprint(certificate.Fingerprint.toStdString());
        return client;
    }
    return std::make_unique<QtLineSocket>();
}

/// Bytes the peer has not handed to the system yet, encrypted or not.
qint64 Unsent(QTcpSocket& peer)
{
    // For TLS, bytesToWrite() counts text still to be encrypted and encryptedBytesToWrite() counts
    // what is encrypted but still queued, so only a sum of zero means that the system has it all.
    // A plain socket gives a null cast and adds nothing.
    auto* tls = qobject_cast<QSslSocket*>(&peer);
    return peer.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

} // namespace

// Runs the clients against real loopback servers in the same process and thread. Both ends share
// one event loop, so nothing moves unless a test lets events run, and waits are written as QTRY
// checks rather than sleeps. Descriptor counts include both ends for the same reason. Plain tests
// use FServer, made anew for each run; TLS tests and those with a row per client start their own
// server.
class TestQtLineSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsSendsAndReads();
    void refusedConnectIsOneError();
    void unresolvableHostIsOneHostNotFoundError();
    void peerEndingTheConnection_data();
    void peerEndingTheConnection();
    void closeWhileConnectedDisconnectsAtOnce();
    void closeAbandonsAPendingAttemptSilently();
    void newOpenReplacesAPendingAttempt_data();
    void newOpenReplacesAPendingAttempt();
    void disconnectHandlerMayOpenAgain();
    void readsComeInSlices_data();
    void readsComeInSlices();
    void serverThatDoesNotReadFailsTheConnection_data();
    void serverThatDoesNotReadFailsTheConnection();
    void systemErrorsKeepWindowsSocketsNumbers_data();
    void systemErrorsKeepWindowsSocketsNumbers();
    void qtErrorsKeepWindowsSocketsNumbers_data();
    void qtErrorsKeepWindowsSocketsNumbers();
    void monitorLogsInThroughTheWiring();
    void certificateNotPinnedGetsNothing_data();
    void certificateNotPinnedGetsNothing();
    void heldConnectionClosedByTheServerEndsSilently();

private:
    /// One row per client: the bounds hold for both.
    static void AddClientRows();
    /// A loopback server the client of the row can talk to.
    std::unique_ptr<QTcpServer> ServerFor(bool tls)
    {
        // The certificate pointer chooses the kind of server: null asks for a plain one.
        return ListenOnLoopback(tls ? &FCertificate : nullptr);
    }

    std::unique_ptr<QTcpServer> FServer;
    // Holds the certificate's files and removes them when the test object goes.
    QTemporaryDir FDir;
    // Made once for the whole run; its fingerprint is what the TLS tests pin or expect to be
    // shown.
    TestCertificate FCertificate;
};

void TestQtLineSocket::initTestCase()
{
    QVERIFY(FDir.isValid());
    // A failure in initTestCase keeps Qt Test from running the test functions, so none of them
    // meets an empty certificate.
    QVERIFY2(FCertificate.Make(FDir.path(), "server"), "openssl cannot make a certificate");
}

void TestQtLineSocket::init()
{
    // init runs before each data row too, so no row finds a connection left waiting by the one
    // before. Port 0 lets the system choose a free port.
    FServer = std::make_unique<QTcpServer>();
    QVERIFY(FServer->listen(QHostAddress::LocalHost, 0));
}

void TestQtLineSocket::cleanup()
{
    // Accepted sockets that are still children of the server are deleted with it.
    FServer.reset();
}

void TestQtLineSocket::AddClientRows()
{
    // The one column picks both the server and the client of a row, so the two ends speak the same
    // protocol.
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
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
    // Seven characters and the line end make the 9 bytes waited for.
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));

    peer->write("PASS OK\r\nIPADDR 10.0.0.2\r\n");
    // The two lines come as one read: the socket passes text on as it arrives and leaves the
    // splitting into lines to its user.
    QTRY_COMPARE(log.Text(), "connect(up) | read PASS OK\r\nIPADDR 10.0.0.2\r\n(up)");
    QVERIFY(csSV.Connected());
}

void TestQtLineSocket::refusedConnectIsOneError()
{
    // Nothing listens on this port, so the system refuses the connect; 0 would mean that no port
    // was found.
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    QtLineSocket csSV;
    EventLog log(csSV);
    const qsizetype descriptors = OpenDescriptors();
    QVERIFY(csSV.Open("127.0.0.1", port));
    QCOMPARE(log.Text(), "");
    QTRY_COMPARE(log.Text(), "error 10061(down)");
    // Gives a second error or a late disconnect time to show up; the first comparison alone would
    // pass before it came.
    Settle();
    QCOMPARE(log.Text(), "error 10061(down)");
    QVERIFY(!csSV.Connected());
    QCOMPARE(OpenDescriptors(), descriptors); // the attempt's socket is closed
}

void TestQtLineSocket::unresolvableHostIsOneHostNotFoundError()
{
    // A name with an empty label is refused before any resolver runs: no query leaves the machine.
    QtLineSocket csSV;
    EventLog log(csSV);
    // Open still returns true: a bad name is reported later through the error signal, like a
    // refused connect.
    QVERIFY(csSV.Open("bad..name", FServer->serverPort()));
    QTRY_COMPARE(log.Text(), "error 11001(down)");
    Settle();
    QCOMPARE(log.Text(), "error 11001(down)");
    QVERIFY(!csSV.Connected());
}

void TestQtLineSocket::peerEndingTheConnection_data()
{
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("events");
    // The flag is already down when the disconnect handler runs, which lets a handler open a new
    // connection.
    QTest::newRow("orderly close") << QByteArray() << false << "connect(up) | disconnect(down)";
    QTest::newRow("text, then close")
        << QByteArray("ERROR\r\n") << false << "connect(up) | read ERROR\r\n(up) | disconnect(down)";
    // A reset is the system's own error, met by the next receive call, which then ends the connection.
    QTest::newRow("reset") << QByteArray() << true << "connect(up) | error 10054(up) | disconnect(down)";
    QTest::newRow("half a line, then reset")
        << QByteArray("DATA 1") << true
        << "connect(up) | read DATA 1(up) | error 10054(up) | disconnect(down)";
}

void TestQtLineSocket::peerEndingTheConnection()
{
    QFETCH(QByteArray, lastWords);
    QFETCH(bool, reset);
    QFETCH(QString, events);

    QtLineSocket csSV;
    EventLog log(csSV);
    // Counted while the server listens but before either end of the connection exists, so both
    // ends must be gone for the final count to match.
    const qsizetype descriptors = OpenDescriptors();
    csSV.Open("127.0.0.1", FServer->serverPort());
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_VERIFY(csSV.Connected());

    if (!lastWords.isEmpty()) {
        peer->write(lastWords);
        // Connect and read make two events. A reset can throw away text that has not been
        // received, so the text must be logged before the peer resets.
        QTRY_COMPARE(log.Count(), std::size_t{2});
    }
    if (reset)
        QVERIFY(CloseWithReset(*peer));
    else
        peer->disconnectFromHost();
    QTRY_VERIFY(!csSV.Connected());
    Settle();
    QCOMPARE(log.Text(), events);
    // The peer lives in this process, and its descriptor would otherwise be counted as well.
    delete peer;
    QCOMPARE(OpenDescriptors(), descriptors);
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
    // The server's end notices the close only when events run, unlike the client's own disconnect
    // event.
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
    const qsizetype descriptors = OpenDescriptors();
    csSV.Open("127.0.0.1", FServer->serverPort());
    // Open only posts the connect. Delivering just the posted calls creates the socket without
    // running the event loop, so no connect event can be handled before Close.
    QCoreApplication::sendPostedEvents(&csSV, QEvent::MetaCall); // the connect starts
    QCOMPARE(OpenDescriptors(), descriptors + 1);
    csSV.Close();
    // The descriptor is released inside Close, not in a later turn of the event loop.
    QCOMPARE(OpenDescriptors(), descriptors);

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
    // In the other row the first connect is still only posted when the second Open comes, and it
    // must never be made.
    if (started) {
        const qsizetype descriptors = OpenDescriptors();
        QCoreApplication::sendPostedEvents(&csSV, QEvent::MetaCall);
        QCOMPARE(OpenDescriptors(), descriptors + 1); // connecting; no connect event has run yet
    }
    csSV.Open("127.0.0.1", second.serverPort());
    // Replacing an attempt is silent: no disconnect or error is reported for the first one.
    QCOMPARE(log.Text(), "");

    QTcpSocket* peer = AcceptPeer(second);
    QVERIFY(peer);
    QTRY_COMPARE(log.Text(), "connect(up)");
    csSV.SendText("PASS pw\r\n");
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));

    // A connect that had started reached the first server; it is gone and carried nothing.
    if (started) {
        // The system completes the handshake for a listening socket by itself, so the abandoned
        // connection still waits to be accepted here, although the client has closed its end.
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
    // Connected after the log's own slots, and Qt calls slots in the order of connection, so
    // "disconnect(down)" is logged before Open runs. The counter lets only the first disconnect
    // reopen: it is 0 then and 1 or more afterwards.
    QObject::connect(&csSV, &QtLineSocket::Disconnected, &csSV, [&] {
        if (reopened++ == 0)
            csSV.Open("127.0.0.1", port);
    });
    csSV.Open("127.0.0.1", port);
    // Takes the first connection off the server's queue, so that the next AcceptPeer returns the
    // reopened one.
    QVERIFY(AcceptPeer(*FServer));
    QTRY_VERIFY(csSV.Connected());

    csSV.Close();
    // The handler has called Open by now, but its connect event needs the event loop and cannot be
    // in the log yet.
    QCOMPARE(log.Text(), "connect(up) | disconnect(down)");
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    QTRY_COMPARE(log.Text(), "connect(up) | disconnect(down) | connect(up)");
    csSV.SendText("again\r\n");
    QCOMPARE(Receive(*peer, 7), QByteArray("again\r\n"));
}

void TestQtLineSocket::readsComeInSlices_data()
{
    AddClientRows();
}

void TestQtLineSocket::readsComeInSlices()
{
    QFETCH(bool, tls);
    const std::unique_ptr<QTcpServer> server = ServerFor(tls);
    QVERIFY(server);
    const std::unique_ptr<QtLineClient> client = MakeClient(tls, FCertificate);
    QtLineClient& csSV = *client;
    QByteArray received;
    std::size_t reads = 0;
    std::size_t largest = 0;
    // Stays empty until the timer fires, which tells a timer that never ran from one that ran
    // late.
    std::optional<std::size_t> readsBeforeTimer;
    TurnMeter turns;
    QObject::connect(&csSV, &QtLineClient::Read, &csSV, [&](const std::string& text) {
        received.append(text.data(), static_cast<qsizetype>(text.size()));
        largest = std::max(largest, text.size());
        turns.Add(text.size());
        // A timer due at once, started at the first read, runs between the slices, not after all.
        if (reads++ == 0)
            QTimer::singleShot(0, &csSV, [&] { readsBeforeTimer = reads; });
    });
    csSV.Open("127.0.0.1", server->serverPort());
    QTcpSocket* peer = AcceptPeer(*server);
    QVERIFY(peer);
    QTRY_VERIFY(csSV.Connected());

    // 256 KiB that are all on their way to the client before its event loop runs again.
    QByteArray text;
    // The counter makes each line different ("DATA 3 6" follows "DATA 2 4"), so a lost, doubled or
    // swapped slice shows up in the comparison.
    for (int i = 0; text.size() < 256 * 1024; ++i)
        text += "DATA " + QByteArray::number(i) + " " + QByteArray::number(2 * i) + "\r\n";
    peer->write(text);
    QVERIFY(peer->waitForBytesWritten(5000));
    // One wait may write only part of the text. Waiting on the peer alone does not run the event
    // loop, so the client reads nothing meanwhile and finds a backlog larger than one slice.
    while (Unsent(*peer) > 0)
        QVERIFY(peer->waitForBytesWritten(5000));

    QTRY_COMPARE(received.size(), text.size());
    QCOMPARE(received, text); // every byte, in order
    // Bounds a single read signal; the next check bounds the sum of the reads within one turn.
    QVERIFY2(largest <= QtLineClient::ReadSlice, qPrintable(QString::number(largest)));
    // Also where the socket hands text over in smaller pieces within one turn (TLS).
    QVERIFY2(turns.Largest() <= QtLineClient::ReadSlice, qPrintable(QString::number(turns.Largest())));
    QVERIFY(readsBeforeTimer);
    // Had the timer waited for the whole backlog, it would have noted the final count and the two
    // numbers would be equal.
    QVERIFY2(*readsBeforeTimer < reads,
             qPrintable(QString("%1 of %2 reads before the timer").arg(*readsBeforeTimer).arg(reads)));

    // The server's close comes after the last of its text.
    peer->write("DATA 1 2\r\n");
    // Qt sends what is still queued before it closes, so the line written just above goes out
    // ahead of the FIN. The client must deliver it before it reports the end.
    peer->disconnectFromHost();
    QTRY_VERIFY(!csSV.Connected());
    QVERIFY(received.endsWith("DATA 1 2\r\n"));
}

void TestQtLineSocket::serverThatDoesNotReadFailsTheConnection_data()
{
    AddClientRows();
}

void TestQtLineSocket::serverThatDoesNotReadFailsTheConnection()
{
    QFETCH(bool, tls);
    const std::unique_ptr<QTcpServer> server = ServerFor(tls);
    QVERIFY(server);
    const std::unique_ptr<QtLineClient> client = MakeClient(tls, FCertificate);
    QtLineClient& csSV = *client;
    EventLog log(csSV);
    csSV.Open("127.0.0.1", server->serverPort());
    QTcpSocket* peer = AcceptPeer(*server);
    QVERIFY(peer);
    peer->setReadBufferSize(1); // Qt's socket takes no more from the system than that
    QTRY_VERIFY(csSV.Connected());
    // The peer never reads. Its receive buffer and the client's send buffer fill, then the text the
    // client holds itself: past a few KiB of that, the connection fails.
    const std::string line = "ITF " + std::string(1000, 'x') + "\r\n";
    // Counts what was handed to SendText, 1006 bytes a line (4 + 1000 + 2), not what reached the
    // peer.
    std::size_t sent = 0;
    QDeadlineTimer deadline(20000);
    // Normally ends when the client gives up. The 20 seconds and the 64 MiB, at most 66,709 lines,
    // only keep a client that buffers without limit from running on.
    while (csSV.Connected() && !deadline.hasExpired() && sent < (std::size_t{64} << 20)) {
        csSV.SendText(line);
        sent += line.size();
        // Lets the client write to the system and report its failure; the peer's socket also gets
        // its turn but takes in no more than its one-byte buffer allows.
        QCoreApplication::processEvents();
    }
    // The error comes while the connection is still up and the disconnect follows, the same order
    // as after a reset by the peer.
    QTRY_COMPARE(log.Text(), "connect(up) | error 10055(up) | disconnect(down)");
    qInfo("a server that does not read: the connection failed after %zu KiB were handed over", sent / 1024);
    // Reaching the bound would mean that the client kept taking text without failing.
    QVERIFY(sent < (std::size_t{64} << 20));
    csSV.SendText(line); // ignored: not connected
    Settle();
    QCOMPARE(log.Text(), "connect(up) | error 10055(up) | disconnect(down)");
}

void TestQtLineSocket::systemErrorsKeepWindowsSocketsNumbers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::newRow("reset") << ECONNRESET << 10054;
    // Which of the two errors a send meets after a reset depends on timing, so both give the same
    // number.
    QTest::newRow("broken pipe: a send after the peer's reset") << EPIPE << 10054;
    QTest::newRow("refused") << ECONNREFUSED << 10061;
    QTest::newRow("timed out") << ETIMEDOUT << 10060;
    QTest::newRow("network unreachable") << ENETUNREACH << 10051;
    QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
    QTest::newRow("network down") << ENETDOWN << 10050;
    QTest::newRow("aborted") << ECONNABORTED << 10053;
    QTest::newRow("no buffer space") << ENOBUFS << 10055;
    QTest::newRow("too many open files") << EMFILE << 10024;
    QTest::newRow("address not available") << EADDRNOTAVAIL << 10049;
    // EDOM is no socket error and stands for any errno without an entry of its own; such values
    // fall back to 10053.
    QTest::newRow("no counterpart") << EDOM << 10053;
}

void TestQtLineSocket::systemErrorsKeepWindowsSocketsNumbers()
{
    QFETCH(int, error);
    QFETCH(int, code);
    QCOMPARE(SocketErrors::FromErrno(error), code);
}

void TestQtLineSocket::qtErrorsKeepWindowsSocketsNumbers_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    // Qt reports several failures as NetworkError, so the code alone cannot tell them apart and
    // the text decides: "Network unreachable" gives 10051, "Host unreachable" 10065 and other
    // wording 10053.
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
    // The same fallback number as for an errno without a counterpart.
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << "Unknown error" << 10053;
}

void TestQtLineSocket::qtErrorsKeepWindowsSocketsNumbers()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, text);
    QFETCH(int, code);
    QCOMPARE(SocketErrors::FromQtError(error, text), code);
}

void TestQtLineSocket::monitorLogsInThroughTheWiring()
{
    FakeSettingsStore store(LoopbackSettings(FServer->serverPort()));
    QtLineSocket csSV;
    FakeClock clock;
    QtOneShotTimer lineFlush;
    Monitor monitor(store, clock);
    // The monitor and the line protocol refer to each other, so the monitor is built first and
    // gets its source afterwards. All signals are connected before ResetAndConnect, so that no
    // event is missed.
    LineProtocol lines(monitor, csSV, lineFlush);
    monitor.SetSource(&lines);
    RecordingHooks hooks(monitor);
    monitor.SetHooks(&hooks);
    ConnectSocketToLines(csSV, lines);
    ConnectLineFlushTimer(lineFlush, lines);

    monitor.ResetAndConnect();
    QTcpSocket* peer = AcceptPeer(*FServer);
    QVERIFY(peer);
    // The login is sent by the monitor itself once the connect event has passed through the
    // wiring; the test sends nothing on its behalf.
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));
    QCOMPARE(monitor.Display()[DisplayField::Status], "Connected!");

    peer->write("PASS OK\r\n");
    // The accepted password makes the monitor name its interface: 8 characters and the line end,
    // 10 bytes.
    QCOMPARE(Receive(*peer, 10), QByteArray("ITF eth0\r\n"));

    // A counter line without its line end is completed by the flush timer.
    peer->write("IPADDR 10.0.0.2\r\nDATA 100 200");
    QTRY_COMPARE(monitor.Display()[DisplayField::IpAddress], "10.0.0.2");
    // The one entry comes from "DATA 100 200". It can appear only after the timer has fired, as
    // the server never ends that line.
    QTRY_COMPARE(monitor.State().FRecvHistory.size(), std::size_t{1});
    QVERIFY(!monitor.State().FError);

    peer->disconnectFromHost();
    // To the monitor, even an orderly close by the server is an error, and the address shown goes
    // back to 0.0.0.0.
    QTRY_VERIFY(monitor.State().FError);
    QVERIFY(!csSV.Connected());
    QCOMPARE(monitor.Display()[DisplayField::IpAddress], "0.0.0.0");
}

void TestQtLineSocket::certificateNotPinnedGetsNothing_data()
{
    QTest::addColumn<bool>("otherPinned"); // else nothing is pinned
    QTest::addColumn<bool>("hold");
    QTest::newRow("refused, nothing pinned") << false << false;
    QTest::newRow("refused, another pinned") << true << false;
    QTest::newRow("held, nothing pinned") << false << true;
    QTest::newRow("held, another pinned") << true << true;
}

void TestQtLineSocket::certificateNotPinnedGetsNothing()
{
    QFETCH(bool, otherPinned);
    QFETCH(bool, hold);
    const std::unique_ptr<QTcpServer> server = ListenOnLoopback(&FCertificate);
    QVERIFY(server);
    const std::string seen = FCertificate.Fingerprint.toStdString();
    const std::string pinned = otherPinned ? std::string(95, 'A') : std::string();
    QtTlsLineSocket client;
    client.SetPinnedFingerprint(pinned);
    // Without this call the client refuses an unknown certificate, which is what the first two
    // rows check.
    if (hold)
        client.SetUnknownCertificates(QtTlsLineSocket::UnknownCertificate::Hold);
    EventLog log(client);
    std::vector<std::string> failed;
    std::vector<std::string> held;
    connect(&client, &QtTlsLineSocket::Failed, this,
            [&failed](const std::string& text) { failed.push_back(text); });
    connect(&client, &QtTlsLineSocket::CertificateHeld, this,
            [&held](const std::string& certificate, const std::string& expected) {
                held.push_back(certificate + " instead of " + expected);
            });
    QVERIFY(client.Open("127.0.0.1", server->serverPort()));

    if (!hold) {
        // Refused as soon as the client has seen the certificate (the server may not even have
        // finished its side of the handshake); the daemon's tests show that it logs no login.
        QTRY_COMPARE(failed.size(), std::size_t(1));
        // The message differs by case: with another fingerprint pinned the certificate counts as
        // changed and both fingerprints are named; with none pinned it is merely not trusted yet.
        QCOMPARE(failed.front(), otherPinned ? CertificateTexts::Changed(seen, pinned)
                                             : CertificateTexts::NotTrustedYet(seen));
        Settle();
        // A refusal is reported through Failed alone; neither a connect nor a socket error is
        // signalled.
        QCOMPARE(log.Text(), "");
        QVERIFY(held.empty());
        QVERIFY(!client.Holding());
        // The fingerprint is the right one, but no connection is held, so there is nothing to go
        // on with and the pin stays as it was.
        QVERIFY(!client.GoOn(seen));
        QCOMPARE(client.PinnedFingerprint(), pinned);
        return;
    }
    QTcpSocket* peer = AcceptPeer(*server); // the handshake is over
    QVERIFY(peer);
    peer->write("HELLO\r\n"); // a server that speaks first
    QTRY_COMPARE(held.size(), std::size_t(1));
    // The signal carries the certificate seen first and the pinned one second.
    QCOMPARE(held.front(), seen + " instead of " + pinned);
    QVERIFY(client.Holding());
    client.SendText("PASS pw\r\n"); // not connected: nothing goes out
    Settle();
    QCOMPARE(peer->readAll(), QByteArray());
    QCOMPARE(log.Text(), ""); // not even what the server said
    QVERIFY(!client.Connected());
    QVERIFY(failed.empty());
    // Holding changes no pin; the fingerprint is taken over only when GoOn accepts it.
    QCOMPARE(client.PinnedFingerprint(), pinned);

    // A wrong answer leaves the connection held, so the right one can still follow.
    QVERIFY(!client.GoOn(std::string(95, 'B'))); // not the certificate held
    QVERIFY(client.Holding());
    // The fingerprint passed must match the held certificate. The connection then counts as up,
    // and the certificate as pinned, before GoOn returns.
    QVERIFY(client.GoOn(seen));
    QVERIFY(client.Connected());
    QCOMPARE(client.PinnedFingerprint(), seen);
    QTRY_COMPARE(log.Text(), "connect(up) | read HELLO\r\n(up)"); // what came meanwhile follows
    client.SendText("PASS pw\r\n");
    QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));
}

void TestQtLineSocket::heldConnectionClosedByTheServerEndsSilently()
{
    // The server's login time runs out while the user reads the question: its close is no error of
    // the monitor's (the question still waits), and nothing is left to go on with.
    const std::unique_ptr<QTcpServer> server = ListenOnLoopback(&FCertificate);
    QVERIFY(server);
    QtTlsLineSocket client;
    client.SetUnknownCertificates(QtTlsLineSocket::UnknownCertificate::Hold);
    EventLog log(client);
    int failures = 0;
    connect(&client, &QtTlsLineSocket::Failed, this, [&failures] { ++failures; });
    // Taken with the server already listening, so only the two ends of the coming connection can
    // change the count.
    const qsizetype descriptors = OpenDescriptors();
    QVERIFY(client.Open("127.0.0.1", server->serverPort()));
    QTcpSocket* peer = AcceptPeer(*server);
    QVERIFY(peer);
    QTRY_VERIFY(client.Holding());
    peer->disconnectFromHost();
    // The client must notice the close while it holds the connection, without reporting it through
    // Failed or the socket's signals.
    QTRY_VERIFY(!client.Holding());
    Settle();
    QCOMPARE(log.Text(), "");
    QCOMPARE(failures, 0);
    // Even the matching fingerprint is turned down once the held connection has ended.
    QVERIFY(!client.GoOn(FCertificate.Fingerprint.toStdString()));
    QVERIFY(!client.Connected());
    delete peer;
    // Retried rather than compared once, so the client may release its socket in a later turn of
    // the event loop.
    QTRY_COMPARE(OpenDescriptors(), descriptors); // the held socket is let go
}

// Sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestQtLineSocket)
#include "TestQtLineSocket.moc"
