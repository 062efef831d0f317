// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor core with its real TCP client against misbehaving traffic servers on loopback: a
// reset in the middle of a line, servers that fall silent, a line without end, binary garbage and
// a flood of counter lines. Each case checks what the user sees and that no accepted line is lost.
// Where the client's own bounds meet the fault (its reads, its unsent output, the end of a
// connection), the case runs over the plain and the TLS client alike.
#include "BlockingPeer.h"
#include "Fakes.h"
#include "FaultReport.h"
#include "LoopbackPeers.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtTlsLineSocket.h"
#include "TestCertificate.h"
#include "WiredMonitor.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

/// The wired monitor with the settings these tests give it: totals kept; over TLS when a certificate
/// is given, which is pinned as one the user trusted.
struct RealMonitor : WiredMonitor
{
    // The base class takes the whole settings record at construction, so the port, the line
    // protocol and the transport are fixed for the monitor's life. A null `tls` means plain TCP.
    RealMonitor(quint16 port, bool newItf, const TestCertificate* tls = nullptr)
        : WiredMonitor(Settings(port, newItf, tls))
    {}

    // Static because its result is the argument of the base class constructor: it runs before any
    // part of this object exists and must not touch a member.
    static SettingsRecord Settings(quint16 port, bool newItf, const TestCertificate* tls)
    {
        SettingsRecord record = LoopbackSettings(port, newItf);
        record.LogData = true;
        return tls ? OverTls(record, tls->Fingerprint.toStdString()) : record;
    }
};

/// The transports a case runs over, one row each.
struct Transport
{
    const char* Name;
    // Goes into the row as the "tls" column; a test turns it into a certificate or a null pointer
    // with CertificateFor, and that pointer is what selects the transport on both ends.
    bool Tls;
};
constexpr Transport Transports[] = {{"plain", false}, {"TLS", true}};

/// A "tls" column and one row per transport, for cases that have no other column.
void AddTransportRows()
{
    // The column has to exist before the first row is added, and its name and type must match the
    // `QFETCH(bool, tls)` of the test that uses these rows.
    QTest::addColumn<bool>("tls");
    for (const Transport& transport : Transports)
        QTest::newRow(transport.Name) << transport.Tls;
}

/// A history as "a,b,c", oldest first.
QString List(const SampleHistory& history)
{
    // Samples 0 and 500 give "0,500", and an empty history gives an empty string. Comparing text
    // lets a failed check print the whole history instead of just the first difference.
    QStringList items;
    for (std::size_t i = 0; i < history.size(); ++i)
        items << QString::number(history[i]);
    return items.join(',');
}

/// Resident memory of this process in bytes (VmRSS), 0 when unknown.
qint64 ResidentBytes()
{
    // Files under /proc report a size of 0, so the text is taken with one readAll and split
    // afterwards instead of being read up to a known end.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line has the form "VmRSS:   51200 kB". Cutting the 6 characters of the label and the
    // blanks leaves "51200 kB", whose first word times 1024 gives 52428800 bytes. A number that
    // does not parse gives 0, the same as a file without the line.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

/// What resident memory may grow by while the monitor handles a hostile server: far more than its
/// bounded buffers take, far less than an unbounded one reaches.
constexpr qint64 ResidentGrowthBound = qint64{64} << 20;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks in quarantine (256 MiB by default), so resident memory says
// nothing about what the program holds; the bounds of the protocol's buffers are what matters there.
constexpr bool ResidentMemoryTells = false;
#else
// Where this is false, the growth checks are skipped and serverThatNeverReadsIsDropped does not
// cut its client off by memory either. The checks on the length of the pending tail run in both
// builds.
constexpr bool ResidentMemoryTells = true;
#endif

} // namespace

// Qt Test runs initTestCase once, then init, the test and cleanup for each data row; a slot ending
// in `_data` supplies the rows of the slot it is named after. Two kinds of server appear. FServer
// lives on the test's own event loop, so a test can inspect both ends step by step. A BlockingPeer
// runs a script of blocking calls beside that loop, for faults that need a steady stream or a
// pause on the server's side. Ticks of the watchdog are direct calls of Timer1Timer, so silence
// costs no real time.
class TestPeerFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectionEndingInsideALineDropsTheTail_data();
    void connectionEndingInsideALineDropsTheTail();
    void watchdogCallsASilentServerAgain_data();
    void watchdogCallsASilentServerAgain();
    void anyReadRestartsTheWatchdog_data();
    void anyReadRestartsTheWatchdog();
    void endlessLineKeepsMemoryBounded_data();
    void endlessLineKeepsMemoryBounded();
    void binaryGarbageIsSurvived_data();
    void binaryGarbageIsSurvived();
    void floodOfCounterLinesIsCountedInFull();
    void resetShowsTheSystemError_data();
    void resetShowsTheSystemError();
    void refusedServerGetsOneRequestPerTick_data();
    void refusedServerGetsOneRequestPerTick();
    void resetBeforeTheConnectIsOneAttemptPerTick();
    void serverThatNeverReadsIsDropped_data();
    void serverThatNeverReadsIsDropped();
    void unpacedFloodLeavesTheEventLoopFree_data();
    void unpacedFloodLeavesTheEventLoopFree();
    void megabyteLinesAreDroppedCheaply_data();
    void megabyteLinesAreDroppedCheaply();
    void byteByByteTrickleIsHandled_data();
    void byteByByteTrickleIsHandled();

private:
    /// Starts the connection, takes it on the server and answers the login; nullptr on failure.
    QTcpSocket* ConnectAndLogIn(RealMonitor& m);
    /// The certificate a server of the row shows (the monitor has it pinned); nullptr: plain TCP.
    const TestCertificate* CertificateFor(bool tls) const { return tls ? &FCertificate : nullptr; }
    /// FServer for the row's transport; false when it cannot listen.
    bool Listen(bool tls)
    {
        // The new server is made before the assignment destroys the old one, so both hold a port
        // for a moment and the port changes. Read serverPort() only after this call, never before
        // it.
        FServer = ListenOnLoopback(CertificateFor(tls));
        return FServer != nullptr;
    }

    // Replaced for each row: init() makes a plain one, and a test with a "tls" column calls Listen
    // again before it creates its monitor.
    std::unique_ptr<QTcpServer> FServer;
    // The certificate is made in this directory, which is removed with the test object. It is
    // declared before FCertificate and so outlives it.
    QTemporaryDir FDir;
    TestCertificate FCertificate;
};

// The certificate is made once and shared by the TLS rows. A failed check here makes Qt Test skip
// the test functions, so none of them meets an unusable certificate.
void TestPeerFaults::initTestCase()
{
    QVERIFY(FDir.isValid());
    QVERIFY2(FCertificate.Make(FDir.path(), "server"), "openssl cannot make a certificate");
}

void TestPeerFaults::init()
{
    // binaryGarbageIsSurvived relies on this plain listener, as it has no transport column and
    // does not call Listen itself.
    QVERIFY(Listen(false));
}

void TestPeerFaults::cleanup()
{
    // Runs after a failed row as well, so a row that stopped half-way leaves no listener or
    // waiting connection to the next one.
    FServer.reset();
}

// Plays the server's half of the login in the order the protocol needs: password in, "PASS OK"
// out, interface selection in. When it returns a socket, the monitor has handled the answer and
// the next bytes the server writes are the test's own. A wrong or late message gives nullptr, so
// callers must check the result before they write.
QTcpSocket* TestPeerFaults::ConnectAndLogIn(RealMonitor& m)
{
    m.monitor.ResetAndConnect();
    QTcpSocket* peer = AcceptPeer(*FServer);
    // 9 is the length of "PASS pw\r\n", line end included. Asking for the exact length leaves
    // whatever follows for the next Receive.
    if (!peer || Receive(*peer, 9) != "PASS pw\r\n")
        return nullptr;
    peer->write("PASS OK\r\n");
    // The settings choose the command: "NITF" asks for ready-made samples, "ITF" for cumulative
    // counters. The two differ in length, 11 and 10 bytes, so the size to receive is taken from
    // the string.
    const QByteArray selection = m.State().FNewItf ? "NITF eth0\r\n" : "ITF eth0\r\n";
    return Receive(*peer, selection.size()) == selection ? peer : nullptr;
}

void TestPeerFaults::connectionEndingInsideALineDropsTheTail_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("newItf");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("sent");
    // A row must stream exactly the column's type, or Qt Test stops with an assertion; that is why
    // the totals below are written as qint64(500) and not as plain 500.
    QTest::addColumn<qint64>("totalRecv");
    QTest::addColumn<qint64>("totalSent");
    QTest::addColumn<QString>("errorText"); // a peer's orderly close has no text of its own
    for (const Transport& transport : Transports) {
        const bool tls = transport.Tls;
        // With cumulative counters the first line is the starting point and gives 0. From 1000 500
        // to 1500 800 the second gives 500 received and 300 sent, which are the totals as well.
        QTest::addRow("%s, reset, cumulative counters", transport.Name)
            << tls << false << true << "0,500"
            << "0,300" << qint64(500) << qint64(300) << "TCP Error: 10054";
        // Ready-made samples are taken as they stand, the first one included, so the totals are
        // 1000 + 1500 = 2500 and 500 + 800 = 1300.
        QTest::addRow("%s, reset, ready-made samples", transport.Name)
            << tls << true << true << "1000,1500"
            << "500,800" << qint64(2500) << qint64(1300) << "TCP Error: 10054";
        QTest::addRow("%s, orderly close, cumulative counters", transport.Name)
            << tls << false << false << "0,500"
            << "0,300" << qint64(500) << qint64(300) << "Unknown Error";
    }
}

void TestPeerFaults::connectionEndingInsideALineDropsTheTail()
{
    DescribeFault("The server resets the connection (RST) or closes it while a counter line is half sent.",
                  "The unfinished tail is dropped, no sample comes from it; the error state shows "
                  "(`ipaddress` 0.0.0.0, `lxinterface` ?, red tray icon); the complete lines before it stay "
                  "counted; the next tick reconnects.");
    QFETCH(bool, tls);
    QFETCH(bool, newItf);
    QFETCH(bool, reset);
    QFETCH(QString, received);
    QFETCH(QString, sent);
    QFETCH(qint64, totalRecv);
    QFETCH(qint64, totalSent);
    QFETCH(QString, errorText);

    QVERIFY(Listen(tls));
    RealMonitor m(FServer->serverPort(), newItf, CertificateFor(tls));
    QTcpSocket* peer = ConnectAndLogIn(m);
    QVERIFY(peer);
    peer->write("IPADDR 10.0.0.2\r\nDATA 1000 500\r\nDATA 1500 800\r\n");
    // Both complete lines must be counted before the tail is written. After that, anything in the
    // pending buffer can only come from the tail.
    QTRY_COMPARE(m.State().FSampleCount, 2);
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.2");

    // The connection ends while the monitor holds the tail, well before the line flush would take it.
    peer->write("DATA 2000 9");
    // Hands the tail to the system now. A connection reset with the bytes still in the socket's
    // own buffer would discard them, and the monitor would have no tail to drop.
    QVERIFY(peer->flush());
    // The tail is held only until the line flush takes it as a line, so this loop looks again
    // after 1 ms to catch it in time. The deadline bounds the wait, and the check after the loop
    // then reports the failure.
    QDeadlineTimer deadline(5000);
    while (m.lines.PendingLineSize() == 0 && !deadline.hasExpired())
        QTest::qWait(1);
    // "DATA 2000 9" is 11 bytes: 4 for the word, 4 and 1 for the numbers and 2 blanks. It reads
    // like a valid line, so a monitor that took it would count a third sample.
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{11});
    if (reset) {
        // Lingering switched on with a time of 0 makes the system drop the connection with RST on
        // close. The option must be set while the descriptor is still open, that is before
        // abort().
        const linger hard{1, 0}; // close with RST instead of FIN
        QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                              sizeof hard),
                 0);
        peer->abort();
    } else {
        // Writes out what is still buffered and then closes in the normal way, so the monitor sees
        // an end of stream and no system error.
        peer->disconnectFromHost();
    }
    QTRY_VERIFY(m.State().FError);
    // A tail that survived the loss would become a sample when the flush timer fires. Waiting
    // twice its period gives that time to happen before the counts are checked.
    QTest::qWait(2 * LineProtocol::LineFlushMilliseconds); // the flush timer has nothing left to complete

    QVERIFY(!m.Client().Connected());
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{0});
    QCOMPARE(List(m.State().FRecvHistory), received);
    QCOMPARE(List(m.State().FSentHistory), sent);
    QCOMPARE(m.State().FSampleCount, 2);
    QCOMPARE(m.State().FTotalRecv, totalRecv);
    QCOMPARE(m.State().FTotalSent, totalSent);
    QVERIFY(m.State().FError);
    QCOMPARE(QString::fromStdString(m.State().FErrorText), errorText);
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "0.0.0.0");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::LxInterface)), "?");
    // Looks at the last recorded call, so the error icon must also be what stays: a later refresh
    // with normal values would show up here.
    QCOMPARE(QString::fromStdString(m.hooks.Calls.back()), "tray(-1,-1)");

    // The next tick calls the server again.
    m.monitor.Timer1Timer();
    // The listener stayed open throughout, so the new call lands on the same port. The new login
    // and the sample count of 0 show a fresh start, not a resumed connection.
    QTcpSocket* again = AcceptPeer(*FServer);
    QVERIFY(again);
    QCOMPARE(Receive(*again, 9), QByteArray("PASS pw\r\n"));
    QVERIFY(!m.State().FError);
    QCOMPARE(m.State().FSampleCount, 0);
}

void TestPeerFaults::watchdogCallsASilentServerAgain_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("answersLogin");
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<qint64>("counted");
    QTest::addColumn<QString>("address");
    // Over TLS the server still sends what TLS itself sends after the handshake (session tickets):
    // no text, so it must not count as a sign of life.
    for (const Transport& transport : Transports) {
        QTest::addRow("%s, accepts and never answers", transport.Name)
            << transport.Tls << false << QByteArray() << qint64(0) << "0.0.0.0";
        // Three counter lines give three samples, the first of them with the value 0. The address
        // shows that what was received stays on display during the silence.
        QTest::addRow("%s, stops sending", transport.Name)
            << transport.Tls << true
            << QByteArray("IPADDR 10.0.0.2\r\nDATA 100 10\r\nDATA 300 40\r\nDATA 600 90\r\n") << qint64(3)
            << "10.0.0.2";
    }
}

void TestPeerFaults::watchdogCallsASilentServerAgain()
{
    DescribeFault(
        "The server accepts and never answers the login; the server stops sending after a few counter lines.",
        "Five silent ticks change nothing; the sixth closes the connection (one error refresh) and the "
        "server sees a second connection with a new login; the statistics restart.");
    QFETCH(bool, tls);
    QFETCH(bool, answersLogin);
    QFETCH(QByteArray, lastWords);
    QFETCH(qint64, counted);
    QFETCH(QString, address);

    QVERIFY(Listen(tls));
    RealMonitor m(FServer->serverPort(), false, CertificateFor(tls));
    QTcpSocket* peer = nullptr;
    // The two branches reach different stages: after a full login the server has sent text and
    // counted lines, while in the other case the monitor has sent its password and still waits for
    // the answer. Both are silent from here on.
    if (answersLogin) {
        peer = ConnectAndLogIn(m);
        QVERIFY(peer);
        peer->write(lastWords);
        QTRY_COMPARE(m.State().FSampleCount, counted);
    } else {
        m.monitor.ResetAndConnect();
        peer = AcceptPeer(*FServer);
        QVERIFY(peer);
        QCOMPARE(Receive(*peer, 9), QByteArray("PASS pw\r\n"));
    }
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), address);

    // Five silent ticks: the connection stays, and so does everything shown and counted.
    for (int tick = 1; tick <= 5; ++tick) {
        m.monitor.Timer1Timer();
        // The count is checked after each tick, so the limit is shown to be reached step by step,
        // from 1 to 5, and not by a jump.
        QCOMPARE(m.State().FIdleTicks, tick);
    }
    // The ticks ran without the event loop in between. Settling here gives a close or a new
    // connection started by one of them the chance to show before the checks say there was none.
    Settle();
    QVERIFY(!FServer->hasPendingConnections());
    QVERIFY(m.Client().Connected());
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
    QVERIFY(!m.State().FError);
    QCOMPARE(m.State().FSampleCount, counted);
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::Status)), "Connected!");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), address);

    // The sixth closes the connection (one loss shown) and calls the server again.
    const std::size_t callsBefore = m.hooks.Calls.size();
    // From five idle ticks this call goes over the limit. The loss and the new attempt both happen
    // inside it, which is why the count is back at 0 and the two hook calls can be checked without
    // waiting.
    m.monitor.Timer1Timer();
    QCOMPARE(m.State().FIdleTicks, 0);
    // The calls made by this tick start at the old size of the list: with 10 calls before it,
    // entries 10 and 11 are the error refresh and the tray icon. Later calls of the reconnect may
    // follow them.
    QCOMPARE(QString::fromStdString(m.hooks.Calls.at(callsBefore)), "refresh(error)");
    QCOMPARE(QString::fromStdString(m.hooks.Calls.at(callsBefore + 1)), "tray(-1,-1)");
    QTcpSocket* again = AcceptPeer(*FServer);
    QVERIFY(again);
    // The old connection must end on the server's side too. Otherwise each reconnect would leave
    // one more open connection behind.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(Receive(*again, 9), QByteArray("PASS pw\r\n"));
    QVERIFY(m.Client().Connected());
    QVERIFY(!m.State().FError);
    // The new login has not been answered yet, so nothing counted or displayed here can come from
    // the new connection; any value left would be one carried over from the old one.
    QCOMPARE(m.State().FSampleCount, 0);
    QCOMPARE(m.State().FRecvHistory.size(), std::size_t{0});
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::Status)), "Connected!");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "0.0.0.0");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::LxInterface)), "?");
}

void TestPeerFaults::anyReadRestartsTheWatchdog_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("counted");
    for (const Transport& transport : Transports) {
        // The expected count includes the sample of the "DATA 500 50" line sent first. A second
        // counter line makes it 2, while an unknown or empty line leaves it at 1 and still
        // restarts the watchdog.
        QTest::addRow("%s, counter line", transport.Name)
            << transport.Tls << QByteArray("DATA 700 100\r\n") << qint64(2);
        QTest::addRow("%s, line of no known kind", transport.Name)
            << transport.Tls << QByteArray("HELLO\r\n") << qint64(1);
        QTest::addRow("%s, only a line end", transport.Name)
            << transport.Tls << QByteArray("\r\n") << qint64(1);
    }
}

void TestPeerFaults::anyReadRestartsTheWatchdog()
{
    DescribeFault("The server is silent for five ticks, then sends one counter line, an unknown line or a "
                  "bare line end.",
                  "Any text restarts the count: five more ticks keep the connection, the sixth reconnects.");
    QFETCH(bool, tls);
    QFETCH(QByteArray, text);
    QFETCH(qint64, counted);

    QVERIFY(Listen(tls));
    RealMonitor m(FServer->serverPort(), false, CertificateFor(tls));
    QTcpSocket* peer = ConnectAndLogIn(m);
    QVERIFY(peer);
    peer->write("DATA 500 50\r\n");
    QTRY_COMPARE(m.State().FSampleCount, 1);

    // Brings the count to five, one tick short of a reconnect, so the text that follows arrives at
    // the last moment at which it can still save the connection.
    for (int tick = 1; tick <= 5; ++tick)
        m.monitor.Timer1Timer();
    peer->write(text);
    // The count must be back at 0 before ticking goes on. Ticking earlier would make the next tick
    // the sixth and close the connection under test.
    QTRY_COMPARE(m.State().FIdleTicks, 0);
    QCOMPARE(m.State().FSampleCount, counted);

    // These make ten ticks since the login, but five since the last text. A watchdog that did not
    // restart would have reconnected during this loop.
    for (int tick = 1; tick <= 5; ++tick)
        m.monitor.Timer1Timer();
    Settle();
    QVERIFY(!FServer->hasPendingConnections());
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m.State().FSampleCount, counted);

    // The sixth tick in a row shows that the text restarted the watchdog and did not switch it
    // off.
    m.monitor.Timer1Timer();
    QVERIFY(AcceptPeer(*FServer));
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

void TestPeerFaults::endlessLineKeepsMemoryBounded_data()
{
    AddTransportRows();
}

void TestPeerFaults::endlessLineKeepsMemoryBounded()
{
    DescribeFault("The server sends 100 MiB without a line end, then a counter line.",
                  "The pending tail never exceeds 4 KiB, resident memory grows by far less than 64 MiB, the "
                  "junk gives no sample and the counter line after it counts.");
    constexpr std::size_t junkSize = std::size_t{100} << 20; // 100 MiB without a line end
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const std::string before = "IPADDR 10.0.0.2\r\nDATA 1000 500\r\n";
    // Starts with a line end, which closes the junk line. Without it the counter line would be the
    // end of the junk and would be lost with it.
    const std::string after = "\r\nDATA 1500 800\r\n";
    QFETCH(bool, tls);

    // Declared after the strings its script refers to and before the monitor. Locals are destroyed
    // in reverse order, so the monitor goes first and the strings outlive the server.
    BlockingPeer server(CertificateFor(tls));
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        if (!peer.LogIn("ITF eth0\r\n") || !peer.SendAll(before))
            return;
        // The server runs in the same process, so its memory is part of what ResidentBytes
        // measures. One 1 MiB block sent 100 times keeps the server's share small against the
        // bound.
        const std::string junk(chunk, 'x');
        for (std::size_t sent = 0; sent < junkSize; sent += chunk)
            if (!peer.SendAll(junk))
                return;
        // The connection has to stay open after the last line, as the test ends by checking that
        // the monitor is still connected and shows no error.
        if (peer.SendAll(after))
            peer.Linger();
    });

    RealMonitor m(server.Port(), false, CertificateFor(tls));
    // Taken once server and monitor exist but before the connection starts, so their set-up is not
    // counted as growth.
    const qint64 residentBefore = ResidentBytes();
    // 0 stands for a value that could not be read; the whole resident size would then pass for
    // growth.
    QVERIFY(residentBefore > 0);
    qint64 residentPeak = residentBefore;
    std::size_t pendingPeak = 0;
    std::size_t bytesRead = 0;
    // Connected after the monitor's own handler, so each look comes after the monitor took the text.
    QObject::connect(&m.Client(), &QtLineClient::Read, &m.Client(), [&](const std::string& text) {
        bytesRead += text.size();
        // Peaks are taken at each read because a look at the end would miss a buffer that grew and
        // was released in between.
        pendingPeak = std::max(pendingPeak, m.lines.PendingLineSize());
        residentPeak = std::max(residentPeak, ResidentBytes());
    });
    m.monitor.ResetAndConnect();

    // Also ends when the server's script fails, so a broken connection is reported at once and not
    // after two minutes. The comparison that follows prints the real count if it is not 2.
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount == 2 || !server.Failure().isEmpty(), 120000);
    QTRY_COMPARE(m.State().FSampleCount, 2);
    QCOMPARE(server.Failure(), "");
    // The 9 bytes are the login answer "PASS OK\r\n". With 32 bytes before and 17 after the junk
    // the sum is 9 + 32 + 104857600 + 17 = 104857658, which shows that the monitor read all the
    // junk and the bound was not met by stopping early.
    QCOMPARE(bytesRead, std::size_t{9} + before.size() + junkSize + after.size());
    QVERIFY2(pendingPeak <= LineProtocol::MaxPendingLine, qPrintable(QString::number(pendingPeak)));
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{0});
    const qint64 growth = residentPeak - residentBefore;
    qInfo("100 MiB without a line end (%s): resident memory grew by %lld KiB at most, longest pending tail "
          "%zu bytes",
          tls ? "TLS" : "plain", growth / 1024, pendingPeak);
    if (ResidentMemoryTells)
        QVERIFY2(growth < ResidentGrowthBound,
                 qPrintable(QString("resident memory grew by %1 bytes").arg(growth)));

    // The line after the junk counts; the junk itself gave no sample.
    QCOMPARE(List(m.State().FRecvHistory), "0,500");
    QCOMPARE(List(m.State().FSentHistory), "0,300");
    QCOMPARE(m.State().FTotalRecv, 500);
    QCOMPARE(m.State().FTotalSent, 300);
    QVERIFY(!m.State().FError);
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.2");
    QVERIFY(m.Client().Connected());
}

void TestPeerFaults::binaryGarbageIsSurvived_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<qint64>("counted");

    // Every byte value but the capitals, so that no line can take one of the server's prefixes.
    std::mt19937 random(20261215);
    // 256 KiB give each byte value about a thousand chances to appear, line ends among them. The
    // fixed seed above makes the same bytes on every run, so a failure can be repeated.
    QByteArray bytes(256 * 1024, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    QByteArray noLineEnds = bytes;
    // Turning both line end characters into letters keeps the length and leaves one unbroken run
    // of bytes.
    noLineEnds.replace('\r', 'r').replace('\n', 'n');

    QTest::newRow("random bytes with line ends") << bytes << qint64(0);
    // 3000 bytes stay below the 4 KiB bound for a pending line, so this junk can be held as a tail
    // and be completed by the line end, unlike a longer run that is cut down first.
    QTest::newRow("random bytes without line ends, then a line end") << noLineEnds.left(3000) + "\r\n"
                                                                     << qint64(0);
    QTest::newRow("NUL bytes only") << QByteArray(4096, '\0') + "\n" << qint64(0);
    static const char nulLine[] = "DATA 1200\0 600\0\r\n\0\0\0\r\n";
    // The size is passed because a string with NUL bytes inside would otherwise end at the first
    // one, after "DATA 1200". One is subtracted for the terminating NUL that the compiler adds to
    // the literal.
    QTest::newRow("NUL bytes inside a counter line") << QByteArray(nulLine, sizeof nulLine - 1) << qint64(1);
    // The literal is split because a hex escape takes in all the hex digits that follow: "\xe9"
    // directly before "7" would be read as one number too large for a char. The last two bytes
    // have no line end and stay as a tail.
    QTest::newRow("high bytes around a counter line") << QByteArray("\xff\xfe\xfd\r\nDATA 7\xe9"
                                                                    "7 8\xff"
                                                                    "8\r\n\x80\x81")
                                                      << qint64(1);
}

void TestPeerFaults::binaryGarbageIsSurvived()
{
    DescribeFault("Binary garbage: random bytes with and without line ends, NUL bytes, bytes above 127 "
                  "around and inside counter lines.",
                  "No crash and no error state; garbage gives no sample; a counter line with stray bytes "
                  "counts with them skipped; the next valid line counts.");
    QFETCH(QByteArray, garbage);
    QFETCH(qint64, counted);

    RealMonitor m(FServer->serverPort(), true); // ready-made samples: the last line shows as sent
    QTcpSocket* peer = ConnectAndLogIn(m);
    QVERIFY(peer);
    peer->write("IPADDR 10.0.0.2\r\nDATA 1000 500\r\n");
    QTRY_COMPARE(m.State().FSampleCount, 1);

    // Each wait lets the monitor read the piece before the next one is written. The cuts fall
    // anywhere in the garbage, also inside a line or between "\r" and "\n"; 262144 bytes make 263
    // pieces.
    for (qsizetype at = 0; at < garbage.size(); at += 1000) { // arrives in many reads
        peer->write(garbage.mid(at, 1000));
        QVERIFY(peer->flush());
        QTest::qWait(1);
    }
    // The leading line end closes whatever tail the garbage left, so the valid line starts on its
    // own.
    peer->write("\r\nDATA 1500 800\r\n");
    // The 2 are the valid lines before and after the garbage, to which the row adds the counter
    // lines hidden in it.
    QTRY_COMPARE(m.State().FSampleCount, 2 + counted);
    Settle();

    // Repeated after settling, to catch a sample that garbage would produce only with a delay.
    QCOMPARE(m.State().FSampleCount, 2 + counted);
    QCOMPARE(m.State().FCurRecv, 1500u);
    QCOMPARE(m.State().FCurSent, 800u);
    QCOMPARE(m.State().FRecvHistory.back(), 1500u);
    QCOMPARE(m.State().FSentHistory.back(), 800u);
    QCOMPARE(m.State().FRecvHistory.size(), std::size_t(2 + counted));
    QVERIFY(!m.State().FError);
    // The refreshes since the connect filled in the text that a loss without its own would show.
    QCOMPARE(QString::fromStdString(m.State().FErrorText), "Unknown Error");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::Status)), "Connected!");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.2");
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{0});
    QVERIFY(m.Client().Connected());
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
}

void TestPeerFaults::floodOfCounterLinesIsCountedInFull()
{
    DescribeFault("10,000 counter lines a second for 10 seconds.",
                  "Every line is counted (`FSampleCount` equals the lines sent, the totals equal the "
                  "counters' growth); the histories stay at the graph widths.");
    // 10,000 counter lines a second for 10 seconds, in batches every 10 ms, cumulative counters
    // that grow by varying steps (well below 2^31 in all).
    constexpr int seconds = 10;
    constexpr int linesPerBatch = 100;
    constexpr int batches = seconds * 100;
    // 100 lines in each of 1000 batches, 100000 in all.
    constexpr std::int64_t lines = std::int64_t{linesPerBatch} * batches;
    // A step is at most 19999, so even the largest possible sum over 100000 lines, just under 2.0
    // billion, stays below 2^31 = 2147483648 and the counter does not wrap.
    auto stepRecv = [](std::int64_t i) { return (i * 7919) % 20000; };
    // The product needs 64 bits: for the last line it is 99999 * 104729 = 10472795271, more than
    // 32 bits hold.
    auto stepSent = [](std::int64_t i) { return (i * 104729) % 5000; };
    std::int64_t lastRecv = 1000;
    std::int64_t lastSent = 500;
    for (std::int64_t i = 1; i < lines; ++i) {
        lastRecv += stepRecv(i);
        lastSent += stepSent(i);
    }

    BlockingPeer server;
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        if (!peer.LogIn("ITF eth0\r\n"))
            return;
        std::int64_t recv = 1000;
        std::int64_t sent = 500;
        std::int64_t i = 0;
        std::string batch;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < batches; ++b) {
            // Each batch has a fixed time counted from the start, so a late one is caught up by
            // the next and delays do not add up. Sleeping 10 ms between batches would let the rate
            // drop below 10,000 lines a second.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * b);
            batch.clear();
            // `i` runs on across the batches and is the line number that the steps depend on; `k`
            // restarts with each batch.
            for (int k = 0; k < linesPerBatch; ++k, ++i) {
                if (i > 0) {
                    recv += stepRecv(i);
                    sent += stepSent(i);
                }
                batch += "DATA " + std::to_string(recv) + " " + std::to_string(sent) + "\r\n";
            }
            if (!peer.SendAll(batch))
                return;
        }
        peer.Linger();
    });

    RealMonitor m(server.Port(), false);
    m.monitor.ResetAndConnect();
    // Allows 60 seconds for the 10 seconds of sending, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount == lines || !server.Failure().isEmpty(),
                             seconds * 1000 * 6);
    QCOMPARE(server.Failure(), "");
    QCOMPARE(m.State().FSampleCount, lines);
    Settle();
    // The wait above ends at the first moment the count fits. Looking again after settling would
    // reveal lines counted twice.
    QCOMPARE(m.State().FSampleCount, lines);

    // The first line gives zero; the totals are the counters' growth, so no line was lost or doubled.
    QCOMPARE(m.State().FTotalRecv, lastRecv - 1000);
    QCOMPARE(m.State().FTotalSent, lastSent - 500);
    // The current values are the growth of the last line alone: for i = 99999 that is 12081
    // received and 271 sent.
    QCOMPARE(std::int64_t{m.State().FCurRecv}, stepRecv(lines - 1));
    QCOMPARE(std::int64_t{m.State().FCurSent}, stepSent(lines - 1));
    QCOMPARE(m.State().FPrevRecv, std::uint32_t(lastRecv));
    QCOMPARE(m.State().FPrevSent, std::uint32_t(lastSent));
    // The histories stay at the graphs' widths.
    QCOMPARE(std::int64_t(m.State().FSentHistory.size()), m.monitor.SendGraphWidth());
    QCOMPARE(std::int64_t(m.State().FRecvHistory.size()), m.monitor.ReceiveGraphWidth());
    QCOMPARE(m.State().FRecvHistory.back(), std::uint32_t(stepRecv(lines - 1)));
    QVERIFY(!m.State().FError);
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{0});
    QVERIFY(m.Client().Connected());
}

void TestPeerFaults::resetShowsTheSystemError_data()
{
    QTest::addColumn<bool>("answersLogin");
    QTest::newRow("right after the login") << false;
    QTest::newRow("after the interface selection") << true;
}

void TestPeerFaults::resetShowsTheSystemError()
{
    DescribeFault("The server resets the connection right after the login, or after the interface selection.",
                  "The error state shows the system's own error, \"TCP Error: 10054\", with `ipaddress` "
                  "0.0.0.0, `lxinterface` ? and a red tray icon.");
    QFETCH(bool, answersLogin);
    BlockingPeer server;
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        // Expect waits for the password and sends nothing, so the first row resets before any
        // answer; LogIn carries the exchange through to the selection. Each waits for the
        // monitor's message, so the reset hits an established connection.
        if (answersLogin ? peer.LogIn("ITF eth0\r\n") : peer.Expect("PASS pw\r\n"))
            peer.Reset();
    });

    RealMonitor m(server.Port(), false);
    m.monitor.ResetAndConnect();
    QTRY_VERIFY(m.State().FError);
    QTRY_VERIFY(!m.Client().Connected());
    // Gives later events of the closed socket time to arrive. The text checked next must still be
    // the one of the reset, not the general "Unknown Error" of a loss without a cause.
    Settle();
    QCOMPARE(server.Failure(), "");
    QCOMPARE(QString::fromStdString(m.State().FErrorText), "TCP Error: 10054");
    QVERIFY(m.State().FError);
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "0.0.0.0");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::LxInterface)), "?");
    QCOMPARE(QString::fromStdString(m.hooks.Calls.back()), "tray(-1,-1)");
}

void TestPeerFaults::refusedServerGetsOneRequestPerTick_data()
{
    AddTransportRows();
}

void TestPeerFaults::refusedServerGetsOneRequestPerTick()
{
    DescribeFault("Nothing listens on the server's port: every connection request is refused.",
                  "Each tick of the watchdog sends exactly one connection request (counted on the wire), "
                  "none behind the monitor's back; the error state stays.");
    // The port is free and stays without a listener, so the system answers a connection request to
    // it with a refusal.
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    // Created before the first tick, as it has to be listening when the first request goes out.
    SynCounter requests(port);
    if (!requests.Usable())
        QSKIP("a raw socket needs root or CAP_NET_RAW; it counts the connection requests");
    QFETCH(bool, tls);

    RealMonitor m(port, false, CertificateFor(tls));
    constexpr int ticks = 4;
    int seen = 0;
    for (int tick = 1; tick <= ticks; ++tick) {
        m.monitor.Timer1Timer(); // not connected: a new attempt
        QTRY_COMPARE(QString::fromStdString(m.State().FErrorText), "TCP Error: 10061");
        // The wait comes before counting: a second request within it would be added to this tick's
        // share, and the comparison below would fail.
        QTest::qWait(300); // a retry behind the monitor's back would come within this time
        // Take() gives the requests since its last call, so the sum has to equal the number of
        // ticks so far: 1, 2, 3 and 4.
        seen += requests.Take();
        QCOMPARE(seen, tick);
        QVERIFY(m.State().FError);
        QVERIFY(!m.Client().Connected());
    }
}

void TestPeerFaults::resetBeforeTheConnectIsOneAttemptPerTick()
{
    DescribeFault(
        "The server takes each connection and resets it before the monitor has seen its connect succeed.",
        "One connection per tick reaches the server; the error state shows \"TCP Error: 10054\".");
    // A listener that takes each connection and resets it before the client has looked at its
    // connect's outcome.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialisation, which lets the system choose a free one;
    // getsockname then writes the chosen port into the same structure for the monitor to use.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the system completes handshakes by itself, before anyone calls accept. That
    // makes it possible for a connection to be established while the client has not yet been told.
    QCOMPARE(::listen(listener, 16), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int accepted = 0;
    // Takes all waiting connections and closes each with a linger time of 0, which sends RST. It
    // is called again and again, and `accepted` keeps the total over all ticks.
    auto resetAll = [&] {
        int connection;
        while ((connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            ++accepted;
            const linger hard{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(connection);
        }
    };

    RealMonitor m(ntohs(address.sin_port), false);
    constexpr int ticks = 4;
    for (int tick = 1; tick <= ticks; ++tick) {
        m.monitor.Timer1Timer();
        // Delivers just the queued calls of this one object. Running the whole event loop here
        // would also report the finished connect, and the reset would then come too late for this
        // case.
        QCoreApplication::sendPostedEvents(&m.csSV, QEvent::MetaCall); // the connect starts
        pollfd pending{listener, POLLIN, 0};
        // Waits in the system and not in Qt, so the monitor handles no event meanwhile. The result
        // 1 means that a connection is ready to be taken; 0 would be a timeout after 5 seconds.
        QCOMPARE(::poll(&pending, 1, 5000), 1); // the handshake is done, the client not told yet
        resetAll();
        // Now the event loop runs and the monitor learns that its connection was reset. A repeated
        // attempt within these 300 ms would raise `accepted` above the number of the tick.
        QDeadlineTimer deadline(300);
        while (!deadline.hasExpired()) { // any connection behind the monitor's back is taken too
            QTest::qWait(5);
            resetAll();
        }
        QCOMPARE(accepted, tick);
        QCOMPARE(QString::fromStdString(m.State().FErrorText), "TCP Error: 10054");
        QVERIFY(m.State().FError);
        QVERIFY(!m.Client().Connected());
    }
    ::close(listener);
}

void TestPeerFaults::serverThatNeverReadsIsDropped_data()
{
    AddTransportRows();
}

void TestPeerFaults::serverThatNeverReadsIsDropped()
{
    DescribeFault(
        "The server answers the login with \"PASS OK\" over and over and reads nothing the monitor sends.",
        "The monitor drops the connection with \"TCP Error: 10055\" once the system holds no more of its "
        "sends, its memory stays small, and the next tick's connection counts lines.");
    // The first connection answers the login with "PASS OK" over and over and reads nothing
    // after the password; each answer makes the monitor send an interface selection.
    QFETCH(bool, tls);
    BlockingPeer server(CertificateFor(tls), 4096);
    QVERIFY(server.Port() != 0);
    // Atomic because the server's script writes it while the test reads it for the report.
    std::atomic<std::size_t> flooded{0};
    // One script per connection, in order: the first floods, and the second serves the call that
    // the next tick makes.
    server.Run({[&](BlockingPeer& peer) {
                    std::string answers;
                    // Sending 1000 answers at a time, 9000 bytes, lets the flood run fast. Each
                    // answer calls for a 10-byte "ITF eth0\r\n" that the server leaves unread, so
                    // the monitor's unsent output piles up.
                    for (int i = 0; i < 1000; ++i)
                        answers += "PASS OK\r\n";
                    if (peer.Expect("PASS pw\r\n"))
                        flooded = peer.Flood(answers);
                },
                [&](BlockingPeer& peer) {
                    // A normal server this time, with a first line as the reference and a second
                    // that gives 300 - 100 = 200.
                    if (peer.LogIn("ITF eth0\r\n") &&
                        peer.SendAll("IPADDR 10.0.0.2\r\nDATA 100 10\r\nDATA 300 40\r\n"))
                        peer.Linger();
                }});

    RealMonitor m(server.Port(), false, CertificateFor(tls));
    const qint64 residentBefore = ResidentBytes();
    qint64 residentPeak = residentBefore;
    bool cutOff = false;
    QObject::connect(&m.Client(), &QtLineClient::Read, &m.Client(), [&] {
        residentPeak = std::max(residentPeak, ResidentBytes());
        // A client that keeps all it cannot send would grow without end: cut it off well before the
        // machine runs short, and the checks below fail.
        if (ResidentMemoryTells && residentPeak - residentBefore > ResidentGrowthBound && !cutOff) {
            // Set before the close, so the cut is made once, and the wait below ends without the
            // error text it would otherwise need.
            cutOff = true;
            m.Client().Close();
        }
    });
    m.monitor.ResetAndConnect();
    // Each refresh fills in "Unknown Error" for a later loss; the send error replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FErrorText.starts_with("TCP Error: ") || cutOff, 30000);
    QCOMPARE(QString::fromStdString(m.State().FErrorText), "TCP Error: 10055");
    QVERIFY(m.State().FError);
    // The send error must also end the connection; a client that only reported it would go on
    // receiving answers and trying to reply.
    QVERIFY(!m.Client().Connected());
    qInfo("a server flooding \"PASS OK\" and reading nothing (%s): dropped when it had handed %zu KiB of "
          "answers to the system; resident memory grew by %lld KiB at most",
          tls ? "TLS" : "plain", flooded.load() / 1024, (residentPeak - residentBefore) / 1024);
    if (ResidentMemoryTells)
        QVERIFY2(residentPeak - residentBefore < ResidentGrowthBound,
                 qPrintable(QString("resident memory grew by %1 bytes").arg(residentPeak - residentBefore)));

    // The next tick calls again, and the new connection counts lines.
    m.monitor.Timer1Timer();
    QTRY_COMPARE(m.State().FSampleCount, 2);
    QCOMPARE(server.Failure(), "");
    QVERIFY(!m.State().FError);
    QCOMPARE(List(m.State().FRecvHistory), "0,200");
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.2");
    QVERIFY(m.Client().Connected());
}

void TestPeerFaults::unpacedFloodLeavesTheEventLoopFree_data()
{
    AddTransportRows();
}

void TestPeerFaults::unpacedFloodLeavesTheEventLoopFree()
{
    DescribeFault("200,000 counter lines as fast as the socket takes them, with a login answer half-way.",
                  "Every line is counted and the totals match; no turn of the event loop hands the monitor "
                  "more than the socket's read slice; the event loop keeps answering and the login answer is "
                  "answered.");
    // Counter lines as fast as the socket takes them, with a login answer half-way.
    constexpr std::int64_t lines = 200000;
    std::string first;
    std::string second;
    // The lines are built before the server starts, so the speed of the flood is not limited by
    // making text. Line i carries 1000 + 3i and 500 + i; the second half starts at i = 100000.
    for (std::int64_t i = 0; i < lines; ++i)
        (i < lines / 2 ? first : second) +=
            "DATA " + std::to_string(1000 + 3 * i) + " " + std::to_string(500 + i) + "\r\n";
    QFETCH(bool, tls);

    BlockingPeer server(CertificateFor(tls));
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        // The selection that answers the half-way "PASS OK" waits in the socket until all lines
        // are sent, and is read here. If it does not come, Expect fails and the server's failure
        // text says so.
        if (peer.LogIn("ITF eth0\r\n") && peer.SendAll(first) && peer.SendAll("PASS OK\r\n") &&
            peer.SendAll(second) && peer.Expect("ITF eth0\r\n"))
            peer.Linger();
    });

    RealMonitor m(server.Port(), false, CertificateFor(tls));
    std::size_t largestRead = 0;
    // Adds up the bytes of all reads within one turn of the event loop. Many small reads in a
    // single turn would block the loop just as one large read would, and `largestRead` alone would
    // not show it.
    TurnMeter turns;
    QObject::connect(&m.Client(), &QtLineClient::Read, &m.Client(), [&](const std::string& text) {
        largestRead = std::max(largestRead, text.size());
        turns.Add(text.size());
    });
    // Started before the connection, so its timer competes with the flood from the first byte. The
    // lateness it measures goes into the report; the checks are on the amount read and on the
    // probe having run.
    LatenessProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount == lines || !server.Failure().isEmpty(), 60000);
    const qint64 floodMs = elapsed.elapsed();
    qInfo("unpaced flood of %lld counter lines (%s): connected and handled in %lld ms, worst event-loop "
          "lateness %.1f ms over %d probes, largest read %zu bytes, at most %zu bytes in one of %d turns",
          static_cast<long long>(lines), tls ? "TLS" : "plain", floodMs, probe.WorstMilliseconds(),
          probe.Runs(), largestRead, turns.Largest(), turns.Turns());
    QCOMPARE(server.Failure(), "");
    QCOMPARE(m.State().FSampleCount, lines);
    // The first line gives 0 and each of the other 199999 adds 3 received and 1 sent, which makes
    // 599997 and 199999. One lost line in the middle would not change these sums, so the sample
    // count is checked as well.
    QCOMPARE(m.State().FTotalRecv, 3 * (lines - 1));
    QCOMPARE(m.State().FTotalSent, lines - 1);
    QVERIFY2(largestRead <= QtLineClient::ReadSlice, qPrintable(QString::number(largestRead)));
    QVERIFY2(turns.Largest() <= QtLineClient::ReadSlice, qPrintable(QString::number(turns.Largest())));
    // At least one run of the probe shows that timers were served while the flood was being
    // handled.
    QVERIFY(probe.Runs() > 0);
    Settle();
    QCOMPARE(server.Failure(), ""); // the login answer half-way was answered
    QVERIFY(!m.State().FError);
    QVERIFY(m.Client().Connected());
}

void TestPeerFaults::megabyteLinesAreDroppedCheaply_data()
{
    AddTransportRows();
}

void TestPeerFaults::megabyteLinesAreDroppedCheaply()
{
    DescribeFault("Twenty \"IPADDR\" lines of 1 MB each, then normal lines.",
                  "No long line reaches a label or a handler; the pending tail stays within 4 KiB; no error "
                  "state; the event loop keeps answering.");
    constexpr int count = 20;
    // The line has a known prefix and a proper end, so its length is the one reason to drop it: 7
    // + 1048576 + 2 = 1048585 bytes.
    const std::string huge = "IPADDR " + std::string(std::size_t{1} << 20, '9') + "\r\n";
    // The long lines follow once the first address is on the label: read at full speed, they and the
    // second address could otherwise all be handled before the test looks at the label at all.
    std::atomic<bool> flood{false};
    QFETCH(bool, tls);
    BlockingPeer server(CertificateFor(tls));
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        if (!peer.LogIn("ITF eth0\r\n") || !peer.SendAll("IPADDR 10.0.0.1\r\n"))
            return;
        // Ends as soon as the test has seen the first address. After 10 seconds it goes on
        // regardless, so a failed check in the test cannot leave this script waiting for ever.
        for (int i = 0; i < 1000 && !flood; ++i) // 10 s at most
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < count; ++i)
            if (!peer.SendAll(huge))
                return;
        if (peer.SendAll("IPADDR 10.0.0.2\r\nDATA 1000 500\r\n"))
            peer.Linger();
    });

    RealMonitor m(server.Port(), false, CertificateFor(tls));
    std::size_t longestShown = 0;
    // The label is measured at each read, after the monitor's own handler, so a long text shown
    // for just a moment between two reads is noticed too.
    QObject::connect(&m.Client(), &QtLineClient::Read, &m.Client(),
                     [&] { longestShown = std::max(longestShown, m.Shown(DisplayField::IpAddress).size()); });
    m.monitor.ResetAndConnect();
    QTRY_COMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.1");
    LatenessProbe probe;
    // Set after the label was checked and the probe started, so the long lines are handled
    // entirely under the probe's eye.
    flood = true;
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount == 1 || !server.Failure().isEmpty(), 60000);
    qInfo("%d lines of 1 MB (%s): worst event-loop lateness %.1f ms over %d probes", count,
          tls ? "TLS" : "plain", probe.WorstMilliseconds(), probe.Runs());
    QCOMPARE(server.Failure(), "");
    // The address was sent before the counter line, so with that line counted the label must
    // already show it. It also proves that a short line is accepted again right after the long
    // ones.
    QCOMPARE(QString::fromStdString(m.Shown(DisplayField::IpAddress)), "10.0.0.2");
    QCOMPARE(longestShown, std::size_t{8}); // "10.0.0.1": no long line ever reached the label
    QVERIFY(m.lines.PendingLineSize() <= LineProtocol::MaxPendingLine);
    QVERIFY(!m.State().FError);
}

void TestPeerFaults::byteByByteTrickleIsHandled_data()
{
    AddTransportRows();
}

void TestPeerFaults::byteByByteTrickleIsHandled()
{
    DescribeFault(
        "The server trickles a line without end one byte per send (over TLS one record per byte), "
        "20,000 of them, then a counter line.",
        "Every byte reaches the monitor, the pending tail never exceeds 4 KiB, the junk gives no sample, "
        "the counter line after it counts, and the connection stays without error.");
    // Nearly five times the 4096 bytes a pending line may take, so the bound is reached and has to
    // hold while bytes keep coming one at a time.
    constexpr std::size_t trickled = 20000;
    const std::string before = "IPADDR 10.0.0.2\r\nDATA 1000 500\r\n";
    const std::string after = "\r\nDATA 1500 800\r\n";
    QFETCH(bool, tls);
    BlockingPeer server(CertificateFor(tls));
    QVERIFY(server.Port() != 0);
    server.Run([&](BlockingPeer& peer) {
        if (!peer.LogIn("ITF eth0\r\n") || !peer.SendAll(before))
            return;
        for (std::size_t i = 0; i < trickled; ++i) {
            if (!peer.SendAll("x"))
                return;
            // Pauses 40 times in 20000 sends. Without them the bytes could pile up in the system
            // and reach the monitor in a few large reads, which is not the case meant here.
            if (i % 500 == 0) // the client reads while the trickle goes on
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The counter line in one piece: a stall of the event loop between its bytes could let the line
        // flush cut it, which is the flush's job and not this case's.
        if (peer.SendAll(after))
            peer.Linger();
    });

    RealMonitor m(server.Port(), false, CertificateFor(tls));
    std::size_t bytesRead = 0;
    std::size_t pendingPeak = 0;
    QObject::connect(&m.Client(), &QtLineClient::Read, &m.Client(), [&](const std::string& text) {
        bytesRead += text.size();
        pendingPeak = std::max(pendingPeak, m.lines.PendingLineSize());
    });
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FSampleCount == 2 || !server.Failure().isEmpty(), 60000);
    qInfo("%zu sends of one byte (%s): %zu bytes read, longest pending tail %zu bytes", trickled,
          tls ? "TLS" : "plain", bytesRead, pendingPeak);
    QCOMPARE(server.Failure(), "");
    QCOMPARE(m.State().FSampleCount, 2);
    // 9 for "PASS OK\r\n", 32 before, 20000 single bytes and 17 after make 20058. A byte lost
    // between the many small reads would show here, even though the junk has no other visible
    // effect.
    QCOMPARE(bytesRead, std::size_t{9} + before.size() + trickled + after.size());
    QVERIFY2(pendingPeak <= LineProtocol::MaxPendingLine, qPrintable(QString::number(pendingPeak)));
    QCOMPARE(List(m.State().FRecvHistory), "0,500");
    QCOMPARE(List(m.State().FSentHistory), "0,300");
    QCOMPARE(m.State().FIdleTicks, 0);
    Settle();
    QVERIFY(!m.State().FError);
    QCOMPARE(m.lines.PendingLineSize(), std::size_t{0});
    QVERIFY(m.Client().Connected());
}

// Gives the test a main function with an event loop but without a display, so it runs on a machine
// with no screen. The moc file is included after it because the class with Q_OBJECT is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(TestPeerFaults)
#include "TestPeerFaults.moc"
