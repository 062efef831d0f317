// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountersProbe.h"
#include "Fakes.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <optional>
#include <string>

/// The counters question on a socket and timer played by the test: what is sent, what answers
/// give a reading, and that every other ending gives none and closes the connection.
class TestCountersProbe : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void silentServerTimesOut();
    void closedConnectionGivesNothing();
};

namespace {

// The callbacks capture this, so a fixture must stay where it was built: a copy's callbacks would
// still write to the first one.
struct ProbeFixture
{
    ProbeFixture()
        : probe(socket, timer)
    {
        // The only place that sets the reading, so an empty one later proves that the probe
        // reported nothing.
        probe.Answered = [this](const CounterReading& r) { reading = r; };
        socket.OnDisconnect = [this] { probe.SocketClosed(); };
    }
    // Follows the order of a real connection: Ask opens the socket, the socket becomes connected,
    // and then the probe is told, which lets it send the login.
    void ConnectAndAsk()
    {
        probe.Ask("10.0.0.2", 4664, "pw", "eth0");
        socket.SetConnected(true);
        probe.SocketConnected();
    }
    // Socket and timer stand before the probe because members are built in this order and the
    // probe's constructor takes both.
    FakeLineSocket socket;
    FakeOneShotTimer timer;
    CountersProbe probe;
    // Optional, because counters of 0 are a valid answer and must differ from no answer.
    std::optional<CounterReading> reading;
};

} // namespace

void TestCountersProbe::answers_data()
{
    QTest::addColumn<std::string>("server");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sentBytes");
    QTest::addColumn<std::string>("bootId");
    // The question goes out only after the login is accepted, which is why the refused login below
    // expects the PASS line alone.
    const std::string both = "PASS pw\r\nCOUNTERS eth0\r\n";
    // The first counter needs more than 32 bits.
    QTest::newRow("answer") << std::string("PASS OK\r\nCOUNTERS 123456789012 42 0b6a1f38-5a4e\r\n") << both
                            << true << quint64(123456789012) << quint64(42) << std::string("0b6a1f38-5a4e");
    // The reads break inside the word COUNTERS and inside the boot id, so the probe has to collect
    // text until a line ends. The counter is 2^64 - 1, the largest that fits.
    QTest::newRow("answer split over reads, LF only")
        << std::string("PASS OK\nCOUN|TERS 18446744073709551615 0 b|oot\n") << both << true
        << quint64(18446744073709551615ULL) << quint64(0) << std::string("boot");
    QTest::newRow("login refused") << std::string("PASS DENIED\r\n") << std::string("PASS pw\r\n") << false
                                   << quint64(0) << quint64(0) << std::string();
    QTest::newRow("unknown interface")
        << std::string("PASS OK\r\nERROR\r\n") << both << false << quint64(0) << quint64(0) << std::string();
    QTest::newRow("a counter line instead") << std::string("PASS OK\r\nDATA 1 2\r\n") << both << false
                                            << quint64(0) << quint64(0) << std::string();
    // Without a boot id the two counters are not a reading, even though both are valid numbers.
    QTest::newRow("no boot id") << std::string("PASS OK\r\nCOUNTERS 1 2\r\n") << both << false << quint64(0)
                                << quint64(0) << std::string();
    // A conversion such as strtoull takes "-1" and returns 2^64 - 1, so the sign has to be refused
    // separately.
    QTest::newRow("negative counter") << std::string("PASS OK\r\nCOUNTERS -1 2 b\r\n") << both << false
                                      << quint64(0) << quint64(0) << std::string();
    // One more than the largest 64-bit value: it must be refused, neither wrapped to 0 nor held at
    // the maximum.
    QTest::newRow("counter beyond 64 bits") << std::string("PASS OK\r\nCOUNTERS 18446744073709551616 2 b\r\n")
                                            << both << false << quint64(0) << quint64(0) << std::string();
    // Comparing only the first eight letters would accept this line.
    QTest::newRow("word run on") << std::string("PASS OK\r\nCOUNTERSX 1 2 b\r\n") << both << false
                                 << quint64(0) << quint64(0) << std::string();
    QTest::newRow("text after the boot id") << std::string("PASS OK\r\nCOUNTERS 1 2 b c\r\n") << both << false
                                            << quint64(0) << quint64(0) << std::string();
}

void TestCountersProbe::answers()
{
    QFETCH(std::string, server);
    QFETCH(std::string, sent);
    QFETCH(bool, answered);
    QFETCH(quint64, received);
    QFETCH(quint64, sentBytes);
    QFETCH(std::string, bootId);
    ProbeFixture f;
    f.ConnectAndAsk();
    QCOMPARE(f.socket.Opens, std::vector<std::string>{"10.0.0.2:4664"});
    // The time limit already runs before the server has said anything, so silence at the login is
    // covered too.
    QVERIFY(f.timer.Running);
    QCOMPARE(f.timer.Interval, CountersProbe::TimeoutMilliseconds);
    // '|' marks where one read ends and the next begins.
    std::size_t from = 0;
    // Each pass hands over the text before one bar. What follows the last bar, or the whole text
    // when there is none, goes in after the loop.
    for (std::size_t bar; (bar = server.find('|', from)) != std::string::npos; from = bar + 1)
        f.probe.SocketRead(server.substr(from, bar - from));
    f.probe.SocketRead(server.substr(from));
    QCOMPARE(f.socket.Sent(), sent);
    QCOMPARE(f.reading.has_value(), answered);
    // The numbers and boot id in the rows without an answer are fillers and are not compared.
    if (answered) {
        QCOMPARE(f.reading->Received, std::uint64_t(received));
        QCOMPARE(f.reading->Sent, std::uint64_t(sentBytes));
        QCOMPARE(f.reading->BootId, bootId);
    }
    // Every ending closes the connection and stops the timer.
    QVERIFY(!f.probe.Busy());
    QVERIFY(!f.socket.Connected());
    QVERIFY(!f.timer.Running);
}

void TestCountersProbe::silentServerTimesOut()
{
    ProbeFixture f;
    f.ConnectAndAsk();
    f.probe.SocketRead("PASS OK\r\n"); // a server that does not know the question waits for a selection
    // The fake timer does not fire by itself; the test calls what the real one would call.
    f.probe.TimedOut();
    QVERIFY(!f.probe.Busy());
    QVERIFY(!f.socket.Connected());
    // A complete, valid answer, so only the ended question can be the reason that no reading
    // comes.
    f.probe.SocketRead("COUNTERS 1 2 b\r\n"); // too late, and from a closed connection
    QVERIFY(!f.reading);
}

void TestCountersProbe::closedConnectionGivesNothing()
{
    ProbeFixture f;
    f.ConnectAndAsk();
    // The close reaches the probe through OnDisconnect, set in the fixture. It must end the
    // question at once, without waiting for the timer.
    f.socket.Close();
    QVERIFY(!f.probe.Busy());
    QVERIFY(!f.timer.Running);
    // A refused connection: the attempt cannot even start.
    f.socket.OpenSucceeds = false;
    // The same probe is asked a second time, so the ended question must have left it usable. If
    // the failed opening left it busy, no later event would release it.
    f.probe.Ask("10.0.0.2", 4664, "pw", "eth0");
    QVERIFY(!f.probe.Busy());
    QVERIFY(!f.reading);
}

// No application object is created: the tests call the probe directly and need no event loop.
QTEST_APPLESS_MAIN(TestCountersProbe)
#include "TestCountersProbe.moc"
