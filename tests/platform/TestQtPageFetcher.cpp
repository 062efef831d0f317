// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeHttpServer.h"
#include "FakePageFetcher.h"
#include "MonitorWiring.h"
#include "Printing.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <string>

/// The node_exporter source through the real HTTP client and monitor, against a small HTTP server
/// on loopback that misbehaves on request.
class TestQtPageFetcher : public QObject
{
    Q_OBJECT

private slots:
    void answersBecomeTheMonitorsWords_data();
    void answersBecomeTheMonitorsWords();
    void answerThatNeverEndsTimesOut();
    void refusedConnection();
    void requestAsksForTheNetdevCollector();
    void counterThatDropsIsAReset();
    void credentialsAreNotSentOverPlainHttp();
    void cancelledFetchAnswersNothing();
    void connectionIsKeptForTheNextFetch_data();
    void connectionIsKeptForTheNextFetch();
};

namespace {

/// The monitor as the window wires it for the node_exporter source, against 127.0.0.1:port.
struct ScrapedMonitor
{
    // Everything is wired before the constructor returns, so a test may look at the quiet state
    // first; no fetch is asked for until it calls ResetAndConnect().
    explicit ScrapedMonitor(quint16 port, const std::string& user = {})
        : store(Settings(port, user))
        , monitor(store, clock)
        , scrape(monitor, fetcher, tick)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        monitor.SetSource(&scrape);
        ConnectPageFetcher(fetcher, tick, scrape);
    }
    // The body runs before any member is destroyed, so Close() still finds monitor, fetcher and
    // tick alive.
    ~ScrapedMonitor() { scrape.Close(); }

    // The password is filled in even without a user. requestAsksForTheNetdevCollector() depends on
    // that: it shows that a password alone produces no Authorization header.
    static SettingsRecord Settings(quint16 port, const std::string& user)
    {
        SettingsRecord r;
        r.Host = "127.0.0.1";
        r.Port = port;
        r.Interface = "eth0";
        r.Source = TrafficSource::NodeExporter;
        r.User = user;
        r.Password = "pw";
        return r;
    }

    const MonitorState& State() const { return monitor.State(); }

    // The order of these members matters: they are built from top to bottom, whatever the
    // initialiser list says, so store and clock exist before monitor takes them, and fetcher and
    // tick before scrape does. Destruction goes the other way round.
    FakeSettingsStore store;
    FakeClock clock;
    QtPageFetcher fetcher;
    QtOneShotTimer tick;
    Monitor monitor;
    ScrapeSource scrape;
    RecordingHooks hooks;
};

QByteArray Page(unsigned long long received, unsigned long long sent, const std::string& device = "eth0")
{
    return QByteArray::fromStdString(CounterPage(device, received, sent));
}

// Travels through the data table as an int, which QTest can store without registering a type, and
// is cast back in the server's handler.
enum class Behaviour
{
    Status500,
    Redirect,
    WithoutDevice,
    GarbageBody,
    NotHttp,
    TenMegabytes,
    CutOffWithLength,
    CutOffAtClose,
};

void Behave(Behaviour behaviour, QTcpSocket& socket)
{
    switch (behaviour) {
    case Behaviour::Status500:
        socket.write(FakeHttpServer::Answer(500, "collector failed\n", "Internal Server Error"));
        break;
    case Behaviour::Redirect:
        // Following this would lead to another port on loopback and end in a different error, so
        // the expected "HTTP Error: 302" proves that the client stayed where it was.
        socket.write(
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/metrics\r\nContent-Length: 0\r\n\r\n");
        break;
    case Behaviour::WithoutDevice:
        socket.write(FakeHttpServer::Answer(200, Page(1, 2, "wlan0")));
        break;
    case Behaviour::GarbageBody:
        // The E is written as \x45 because a hex escape takes in every hex digit after it: \x7fE
        // would be one oversized character, while the L ends \x45.
        socket.write(FakeHttpServer::Answer(200, "\x7f\x45LF binary junk\n"));
        break;
    case Behaviour::NotHttp:
        socket.write("SSH-2.0-OpenSSH_9.2\r\n\r\n");
        socket.disconnectFromHost();
        break;
    case Behaviour::TenMegabytes: {
        // Well-formed lines, so that the size and not the content is what gets refused. The body
        // ends less than one line above 10 MiB, far over the limit of 1 MiB named in the expected
        // error.
        const QByteArray line = "node_scrape_collector_success{collector=\"netdev\"} 1\n";
        QByteArray body;
        body.reserve(10 * 1024 * 1024);
        while (body.size() < 10 * 1024 * 1024)
            body += line;
        socket.write(FakeHttpServer::Answer(200, body));
        break;
    }
    case Behaviour::CutOffWithLength: {
        // The server hangs up 10 bytes short of the whole answer. This must be reported as a lost
        // connection, not as a page that is hard to read.
        const QByteArray whole = FakeHttpServer::Answer(200, Page(1000, 2000));
        socket.write(whole.left(whole.size() - 10));
        socket.flush();
        socket.disconnectFromHost();
        break;
    }
    case Behaviour::CutOffAtClose: {
        // No length: the close ends the body, in the middle of its last line.
        const QByteArray body = Page(1000, 2000);
        // For HTTP this is a complete answer, so only the reader of the page can notice that
        // something is lost; hence the expected error names a line of the page.
        socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body.left(body.size() - 3));
        socket.flush();
        socket.disconnectFromHost();
        break;
    }
    }
}

} // namespace

void TestQtPageFetcher::answersBecomeTheMonitorsWords_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("error"); // the beginning of the error text
    QTest::newRow("status 500") << int(Behaviour::Status500) << "HTTP Error: 500";
    QTest::newRow("redirect not followed") << int(Behaviour::Redirect) << "HTTP Error: 302";
    QTest::newRow("page without the device") << int(Behaviour::WithoutDevice) << "Invalid interface";
    QTest::newRow("garbage page") << int(Behaviour::GarbageBody)
                                  << "Unreadable metrics page (line 1: invalid metric name)";
    // Code 10054 stands for a connection that ended without a usable answer and is shared with the
    // row cut off before its length. A timeout and a refusal have codes of their own, 10060 and
    // 10061, in the tests below.
    QTest::newRow("not HTTP, then closed") << int(Behaviour::NotHttp) << "TCP Error: 10054";
    QTest::newRow("10 MB page") << int(Behaviour::TenMegabytes) << "Metrics page too large (over 1 MiB)";
    QTest::newRow("cut off before its length") << int(Behaviour::CutOffWithLength) << "TCP Error: 10054";
    QTest::newRow("cut off by the close")
        << int(Behaviour::CutOffAtClose)
        << "Unreadable metrics page (line 3: the page ends inside a line (cut off))";
}

void TestQtPageFetcher::answersBecomeTheMonitorsWords()
{
    QFETCH(int, behaviour);
    QFETCH(QString, error);
    FakeHttpServer server([behaviour](QTcpSocket& socket, int) { Behave(Behaviour(behaviour), socket); });
    // Declared after the server and so destroyed first: the client is gone before the server it
    // talks to.
    ScrapedMonitor m(server.Port());
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FError, 5000);
    QVERIFY2(QString::fromStdString(m.State().FErrorText).startsWith(error), m.State().FErrorText.c_str());
    // A failed fetch adds no sample, not even a zero.
    QVERIFY(m.State().FRecvHistory.empty());
    QVERIFY(m.hooks.Errors.empty()); // no message box
    // One bad answer does not end the source: it still counts as connected, and the fetcher is
    // free for another request.
    QVERIFY(m.scrape.Connected());
    QVERIFY(!m.fetcher.Busy());
}

void TestQtPageFetcher::answerThatNeverEndsTimesOut()
{
    // Headers, then a byte now and then, for ever: the fetch is given up after its time limit.
    QList<QPointer<QTcpSocket>> trickled;
    QTimer trickle;
    trickle.setInterval(100);
    // A QPointer turns null when its socket is deleted, so the timer skips connections that the
    // client has given up. The list is declared before the timer and therefore outlives the lambda
    // that refers to it.
    connect(&trickle, &QTimer::timeout, this, [&trickled] {
        for (const auto& socket : trickled)
            if (socket)
                socket->write("#");
    });
    trickle.start();
    FakeHttpServer server([&trickled](QTcpSocket& socket, int) {
        // At one byte every 100 ms the announced 100000000 bytes would take about 115 days. Since
        // data keeps arriving, a limit on silence alone would not fire; the limit has to cover the
        // whole fetch.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
        trickled.append(&socket);
    });
    ScrapedMonitor m(server.Port());
    QElapsedTimer clock;
    // Started before the fetch, so the measured time cannot come out shorter than the fetch
    // lasted.
    clock.start();
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FError, 10000);
    QCOMPARE(m.State().FErrorText, std::string("TCP Error: 10060"));
    // A coarse timer may expire up to 5 % early.
    QVERIFY2(clock.elapsed() >= NodeExporter::FetchTimeoutMilliseconds * 9 / 10,
             std::to_string(clock.elapsed()).c_str());
    QCOMPARE(int(server.Requests.size()), 1); // the ticks meanwhile waited for the running fetch
}

void TestQtPageFetcher::refusedConnection()
{
    quint16 port;
    {
        QTcpServer probe; // a port that was free a moment ago and has no listener now
        // Port 0 lets the system choose a free port. The end of the block destroys the listener
        // before the monitor connects.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    ScrapedMonitor m(port);
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FError, 5000);
    QCOMPARE(m.State().FErrorText, std::string("TCP Error: 10061"));
    // Guards the index below: a failed QVERIFY leaves the test before Calls[1] is read.
    QVERIFY(m.hooks.Calls.size() >= 2);
    QCOMPARE(m.hooks.Calls[1], std::string("tray(-1,-1)")); // red at once, as for a lost connection
}

void TestQtPageFetcher::requestAsksForTheNetdevCollector()
{
    FakeHttpServer server(
        [](QTcpSocket& socket, int) { socket.write(FakeHttpServer::Answer(200, Page(1, 2))); });
    ScrapedMonitor m(server.Port());
    m.monitor.ResetAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m.State().FRecvHistory.size(), std::size_t(1), 5000);
    const QByteArray head = server.Requests.value(0);
    // Both spellings name the same parameter; %5B%5D is the percent-encoded form of the brackets.
    QVERIFY2(head.startsWith("GET /metrics?collect%5B%5D=netdev HTTP/1.1\r\n") ||
                 head.startsWith("GET /metrics?collect[]=netdev HTTP/1.1\r\n"),
             head.constData());
    QVERIFY2(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.Port())), head.constData());
    // Header names ignore case, so the search is made in lower case.
    QVERIFY(!head.toLower().contains("authorization"));
    QCOMPARE(m.monitor.Display()[DisplayField::Status], std::string("Connected!"));
}

void TestQtPageFetcher::counterThatDropsIsAReset()
{
    // 5000, 6000, then 100 bytes: the interface's counters started again.
    const unsigned long long received[] = {5000, 6000, 100, 300};
    FakeHttpServer server([&received](QTcpSocket& socket, int request) {
        // Requests count from 1 and the last value repeats: request 1 takes index 0, requests 4
        // and 5 both take index 3, so a late extra fetch stays inside the array.
        const int i = std::min(request, 4) - 1;
        socket.write(FakeHttpServer::Answer(200, Page(received[i], 0)));
    });
    ScrapedMonitor m(server.Port());
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FRecvHistory.size() >= 3, 8000);
    const MonitorState& s = m.State();
    // The oldest entry comes first. The first page has nothing to be compared with and gives 0;
    // the second gives 6000 - 5000 = 1000 bytes. The third counts its 100 bytes from zero, because
    // 100 - 6000 would wrap in unsigned arithmetic.
    QCOMPARE(s.FRecvHistory[0], 0u);
    // About one second between pages: near 1000 and 100 bytes per second, never a wrapped counter.
    QVERIFY2(s.FRecvHistory[1] >= 500 && s.FRecvHistory[1] <= 1100,
             std::to_string(s.FRecvHistory[1]).c_str());
    // The bounds allow gaps of about 0.9 to 2 seconds between pages: 100 bytes in 2 s are 50 per
    // second, in 0.91 s about 110.
    QVERIFY2(s.FRecvHistory[2] >= 50 && s.FRecvHistory[2] <= 110, std::to_string(s.FRecvHistory[2]).c_str());
    QVERIFY(!s.FError);
}

void TestQtPageFetcher::credentialsAreNotSentOverPlainHttp()
{
    // The server would answer normally, so the error can only come from the client's own refusal.
    FakeHttpServer server(
        [](QTcpSocket& socket, int) { socket.write(FakeHttpServer::Answer(200, Page(1, 2))); });
    ScrapedMonitor m(server.Port(), "prometheus");
    m.monitor.ResetAndConnect();
    QTRY_VERIFY_WITH_TIMEOUT(m.State().FError, 5000);
    QCOMPARE(m.State().FErrorText,
             std::string("Basic authentication needs https: the password is not sent in clear"));
    // Gives a request that was sent after all the time to arrive, so that the empty list means
    // something.
    QTest::qWait(200);
    QVERIFY(server.Requests.isEmpty());
}

void TestQtPageFetcher::cancelledFetchAnswersNothing()
{
    FakeHttpServer server([](QTcpSocket& socket, int) {
        // With the socket as context the delayed answer is dropped if the socket is deleted within
        // the 300 ms, and the lambda never uses a dead reference.
        QTimer::singleShot(300, &socket,
                           [&socket] { socket.write(FakeHttpServer::Answer(200, Page(1, 2))); });
    });
    QtPageFetcher fetcher;
    int answers = 0;
    connect(&fetcher, &QtPageFetcher::Answered, this, [&answers](const PageAnswer&) { ++answers; });
    PageRequest request;
    request.Host = "127.0.0.1";
    request.Port = server.Port();
    fetcher.Fetch(request);
    QVERIFY(fetcher.Busy());
    // Waits until the request has reached the server, so that Cancel() meets a fetch under way and
    // not one still connecting.
    QTRY_COMPARE_WITH_TIMEOUT(server.Requests.size(), qsizetype(1), 5000);
    fetcher.Cancel();
    QVERIFY(!fetcher.Busy());
    fetcher.Fetch(PageRequest{}); // no host: answered from the event loop, never inside Fetch
    QCOMPARE(answers, 0);
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
    // Twice the server's delay of 300 ms. The one answer counted so far belongs to the request
    // without a host.
    QTest::qWait(600); // the first page arrives at the server's end too late to count
    QCOMPARE(answers, 1);
}

void TestQtPageFetcher::connectionIsKeptForTheNextFetch_data()
{
    QTest::addColumn<QByteArray>("header"); // added to each answer's header
    QTest::addColumn<bool>("dropSecond");   // the server ends the kept connection on the second request
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("requests");
    QTest::newRow("kept") << QByteArray() << false << 1 << 3;
    QTest::newRow("chunked and kept") << QByteArray("Transfer-Encoding: chunked\r\n") << false << 1 << 3;
    QTest::newRow("closed by the server's answer") << QByteArray("Connection: close\r\n") << false << 3 << 3;
    // A kept connection that the server ends as the request arrives: asked again, once, on a new one.
    QTest::newRow("ended unanswered") << QByteArray() << true << 2 << 4;
}

void TestQtPageFetcher::connectionIsKeptForTheNextFetch()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, dropSecond);
    QFETCH(int, connections);
    QFETCH(int, requests);
    const QByteArray body = Page(1, 2);
    FakeHttpServer server([&](QTcpSocket& socket, int request) {
        // The request number runs on across connections, so only one request is dropped and its
        // repeat, number 3, gets an answer.
        if (dropSecond && request == 2) {
            socket.abort();
            return;
        }
        if (header.contains("chunked")) {
            // A single chunk: its length in hex, the data, then a chunk of length 0 that marks the
            // end. The client thus knows where the body stops without a Content-Length or a close.
            socket.write("HTTP/1.1 200 OK\r\n" + header + "\r\n" + QByteArray::number(body.size(), 16) +
                         "\r\n" + body + "\r\n0\r\n\r\n");
        } else {
            QByteArray answer = FakeHttpServer::Answer(200, body);
            // The extra header goes in right after the status line, whose end is the first line
            // break. An empty one changes nothing.
            answer.insert(answer.indexOf("\r\n") + 2, header);
            socket.write(answer);
            if (header.contains("close"))
                socket.disconnectFromHost();
        }
    });
    QtPageFetcher fetcher;
    QList<std::string> bodies;
    // Every answer adds one entry, errors included, so a failed fetch shows up below as "error"
    // with its code instead of as a timeout.
    connect(&fetcher, &QtPageFetcher::Answered, this, [&bodies](const PageAnswer& answer) {
        bodies.append(answer.Result == PageAnswer::Kind::Page ? std::string(answer.Body)
                                                              : "error " + std::to_string(answer.Code));
    });
    PageRequest request;
    request.Host = "127.0.0.1";
    request.Port = server.Port();
    for (int i = 1; i <= 3; ++i) {
        fetcher.Fetch(request);
        QTRY_COMPARE_WITH_TIMEOUT(bodies.size(), qsizetype(i), 5000);
        QCOMPARE(bodies.last(), body.toStdString());
        QTest::qWait(50); // the server's close of a connection reaches the client first
    }
    QCOMPARE(server.Connections, connections);
    QCOMPARE(int(server.Requests.size()), requests);
}

QTEST_MAIN(TestQtPageFetcher)
#include "TestQtPageFetcher.moc"
