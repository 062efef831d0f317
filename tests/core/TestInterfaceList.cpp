// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceList.h"

#include "Fakes.h"
#include "Printing.h"

#include <QStringList>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

/// The interface list of the traffic server: its entries, the order they are offered in, and the
/// conversation on a connection of its own, with servers that answer, refuse, stay silent or flood.
class TestInterfaceList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for
    // each row that one adds, so the two names must be changed together.
    void parsesEntries_data();
    void parsesEntries();
    void offeringOrder();
    void listsAfterLogin();
    void endsWithoutList_data();
    void endsWithoutList();
    void hostileAnswerIsBounded();
    void cancelAndRestart();
};

namespace {

// The defaults describe an interface that is up, neither loopback nor default route, and without
// an address, so a test spells out just the flags it is about.
InterfaceInfo Entry(const std::string& name, bool up = true, bool loopback = false, bool defaultRoute = false,
                    const std::string& address = "")
{
    InterfaceInfo info;
    info.Name = name;
    info.Address = address;
    info.Up = up;
    info.Loopback = loopback;
    info.DefaultRoute = defaultRoute;
    return info;
}

// Reduces a list to its names in order, so that a single comparison covers order, dropped
// duplicates and length at once.
QStringList Names(const std::vector<InterfaceInfo>& interfaces)
{
    QStringList names;
    for (const InterfaceInfo& info : interfaces)
        names << QString::fromStdString(info.Name);
    return names;
}

/// A listing on a fake socket and timer, recording its answers.
struct ListFixture
{
    FakeLineSocket Socket;
    FakeOneShotTimer Timer;
    // Constructed from Timer, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    ServerInterfaceList List{Timer};
    // A vector rather than a single listing, so that a test can tell no answer from one answer and
    // one from a repeated one.
    std::vector<InterfaceListing> Answers;

    ListFixture()
    {
        // Closing the fake socket reaches the list through this callback, which the "close" case
        // depends on. It captures this, as does the callback in Start, so a copied or moved
        // fixture would still call into the old object.
        Socket.OnDisconnect = [this] { List.SocketDisconnected(); };
    }
    void Start(const std::string& password = "pw")
    {
        List.Start(Socket, "10.0.0.2", 4664, password,
                   [this](const InterfaceListing& listing) { Answers.push_back(listing); });
    }
    // Plays the moment the connection is up: the socket's state is set first, because the list
    // answers SocketConnected by sending its PASS line at once.
    void Connect()
    {
        Socket.SetConnected(true);
        List.SocketConnected();
    }
};

} // namespace

// Rows with parsed false leave the other columns empty, since parsesEntries returns before it
// compares them.
void TestInterfaceList::parsesEntries_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("address");
    QTest::addColumn<QString>("flags"); // U up, L loopback, D default route

    QTest::newRow("default route") << std::string("IFACE eth0 192.168.1.5 up,default") << true
                                   << std::string("eth0") << std::string("192.168.1.5") << "UD";
    QTest::newRow("loopback") << std::string("IFACE lo 127.0.0.1 up,loopback") << true << std::string("lo")
                              << std::string("127.0.0.1") << "UL";
    QTest::newRow("down") << std::string("IFACE wlan0 0.0.0.0 down") << true << std::string("wlan0")
                          << std::string("0.0.0.0") << "";
    // Neither the unknown word "bridge" nor the empty field between the two commas stops the
    // reading, so the "default" after them still counts.
    QTest::newRow("unknown flags skipped") << std::string("IFACE br0 10.1.1.1 up,bridge,,default") << true
                                           << std::string("br0") << std::string("10.1.1.1") << "UD";
    // An entry that ends after its name is still accepted. With no flags given it counts as up,
    // hence "U".
    QTest::newRow("no address, no flags")
        << std::string("IFACE tun0") << true << std::string("tun0") << std::string("") << "U";
    // 64 bytes is the longest name accepted; the next row has one byte more and loses the whole
    // entry instead of having its name shortened.
    QTest::newRow("64-byte name") << "IFACE " + std::string(64, 'n') + " 1.2.3.4 up" << true
                                  << std::string(64, 'n') << std::string("1.2.3.4") << "U";
    QTest::newRow("65-byte name") << "IFACE " + std::string(65, 'n') + " 1.2.3.4 up" << false << std::string()
                                  << std::string() << "";
    // The hexadecimal escape ends before the h, which is no hexadecimal digit, so the name holds a
    // single byte of value 1 between "et" and "h0".
    QTest::newRow("control character in the name")
        << std::string("IFACE et\x01h0 1.2.3.4 up") << false << std::string() << std::string() << "";
    QTest::newRow("address above 64 bytes")
        << "IFACE eth0 " + std::string(65, '1') + " up" << false << std::string() << std::string() << "";
    QTest::newRow("no name") << std::string("IFACE ") << false << std::string() << std::string() << "";
    // The keyword has to match as a whole word; a test for the prefix "IFACE" alone would let this
    // line through.
    QTest::newRow("another word") << std::string("IFACES eth0 1.2.3.4 up") << false << std::string()
                                  << std::string() << "";
}

void TestInterfaceList::parsesEntries()
{
    QFETCH(std::string, line);
    QFETCH(bool, parsed);
    QFETCH(std::string, name);
    QFETCH(std::string, address);
    QFETCH(QString, flags);
    const std::optional<InterfaceInfo> info = ParseInterfaceEntry(line);
    // Compared before the early return, so a line that is wrongly rejected fails here and does not
    // pass unnoticed.
    QCOMPARE(info.has_value(), parsed);
    if (!info)
        return;
    QCOMPARE(info->Name, name);
    QCOMPARE(info->Address, address);
    // The flags are checked both ways: a letter missing from the column requires the flag to be
    // false, as Up is for the "down" row.
    QCOMPARE(info->Up, flags.contains(u'U'));
    QCOMPARE(info->Loopback, flags.contains(u'L'));
    QCOMPARE(info->DefaultRoute, flags.contains(u'D'));
}

void TestInterfaceList::offeringOrder()
{
    // Seven entries go in and six come out. Among the last group lo, wlan0 and tun0 keep their
    // order from here, although tun0 claims the default route.
    std::vector<InterfaceInfo> interfaces{
        Entry("lo", true, true),          Entry("wlan0", false), Entry("eth1"),
        Entry("eth0", true, false, true), Entry("eth1", false),  Entry("docker0"),
        Entry("tun0", false, false, true)};
    OrderInterfaces(interfaces);
    // The default route first, then up ones in the source's order, then loopback and down ones; a
    // second "eth1" is dropped; a down interface holding the default route is not offered first.
    QCOMPARE(Names(interfaces), (QStringList{"eth0", "eth1", "docker0", "lo", "wlan0", "tun0"}));
    // Of the two "eth1" entries the first is up and the second down, so this shows that the
    // earlier one was kept.
    QVERIFY(interfaces[1].Up);

    // All 300 names differ and all are up, so sorting moves nothing and the limit alone decides:
    // if0 to if255 stay, the last 44 are cut.
    std::vector<InterfaceInfo> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(Entry("if" + std::to_string(i)));
    OrderInterfaces(many);
    QCOMPARE(many.size(), InterfaceLimits::MaxInterfaces);
    QCOMPARE(many.back().Name, std::string("if255"));
}

void TestInterfaceList::listsAfterLogin()
{
    ListFixture f;
    f.Start("s3cret");
    // Start opens the connection and arms the timer by itself, so a server that never accepts is
    // covered by the login time too.
    QCOMPARE(f.Socket.Opens, std::vector<std::string>{"10.0.0.2:4664"});
    QVERIFY(f.Timer.Running);
    QCOMPARE(f.Timer.Interval, ServerInterfaceList::LoginMilliseconds);
    f.Connect();
    QCOMPARE(f.Socket.Sent(), std::string("PASS s3cret\r\n"));
    f.List.SocketRead("IPADDR 1.2.3.4\r\nIFACE early 1.1.1.1 up\r\n"); // nothing counts before the login
    QCOMPARE(f.Socket.Sent(), std::string("PASS s3cret\r\n"));
    // The login reply comes in two reads. "PASS O" is no complete line yet, so LIST must wait
    // until the rest arrives.
    f.List.SocketRead("PASS O");
    QCOMPARE(f.Socket.Sent(), std::string("PASS s3cret\r\n"));
    f.List.SocketRead("K\r\n");
    QCOMPARE(f.Socket.Sent(), std::string("PASS s3cret\r\nLIST\r\n"));
    // The timer now runs with the interval for the answer, which replaces the one for the login.
    QCOMPARE(f.Timer.Interval, ServerInterfaceList::AnswerMilliseconds);

    // The first entry ends in a bare LF, the others in CR LF, and both are accepted. The second is
    // cut inside "default", so the flag is recognised only if the pieces are joined.
    f.List.SocketRead("IFACE lo 127.0.0.1 up,loopback\nIFACE eth0 192.168.1.5 up,def");
    QVERIFY(f.Answers.empty());
    // END delivers the answer, and the "late" entry behind it in the same read is ignored.
    f.List.SocketRead("ault\r\nIFACE wlan0 0.0.0.0 down\r\nEND\r\nIFACE late 2.2.2.2 up\r\n");
    QCOMPARE(f.Answers.size(), std::size_t(1));
    const InterfaceListing& listing = f.Answers[0];
    QCOMPARE(listing.Problem, std::string());
    // The server sent lo, eth0, wlan0. The answer has already been put into offering order, with
    // the default route in front.
    QCOMPARE(Names(listing.Interfaces), (QStringList{"eth0", "lo", "wlan0"}));
    QVERIFY(listing.Interfaces[0].DefaultRoute);
    QCOMPARE(listing.Interfaces[0].Address, std::string("192.168.1.5"));
    QVERIFY(!f.Socket.Connected());
    QVERIFY(!f.Timer.Running);
    QVERIFY(!f.List.Running());
}

void TestInterfaceList::endsWithoutList_data()
{
    QTest::addColumn<std::string>("loginReply"); // empty: the login is never answered
    QTest::addColumn<QString>("then");           // what ends the listing
    QTest::addColumn<std::string>("problem");

    // "nothing" matches no branch in endsWithoutList: the refused login must end the listing
    // without a further event.
    QTest::newRow("password denied") << std::string("PASS DENIED\r\n") << "nothing"
                                     << std::string("The server did not accept the password");
    QTest::newRow("no login reply") << std::string() << "timer" << std::string("No answer from the server");
    // The same timer event as in the row before, but after the login, so the message depends on
    // which reply was being waited for.
    QTest::newRow("request not known: silence") << std::string("PASS OK\r\n") << "timer"
                                                << std::string("The server does not answer the list request");
    QTest::newRow("request answered with an error") << std::string("PASS OK\r\n") << "error line"
                                                    << std::string("The server does not list its interfaces");
    QTest::newRow("closed before any entry")
        << std::string("PASS OK\r\n") << "close"
        << std::string("The server closed the connection before it listed its interfaces");
    QTest::newRow("socket error") << std::string("PASS OK\r\n") << "socket error"
                                  << std::string("TCP Error: 10054");
    QTest::newRow("TLS failure") << std::string() << "tls" << std::string("certificate changed");
}

void TestInterfaceList::endsWithoutList()
{
    QFETCH(std::string, loginReply);
    QFETCH(QString, then);
    QFETCH(std::string, problem);
    ListFixture f;
    f.Start();
    f.Connect();
    // For the rows without a login reply this passes an empty read, which must leave the listing
    // waiting.
    f.List.SocketRead(loginReply);
    const bool loggedIn = loginReply == "PASS OK\r\n";
    if (then == "timer")
        f.List.TimerExpired();
    else if (then == "error line")
        f.List.SocketRead("IFACE eth0 1.2.3.4 up\r\nERROR\r\n");
    else if (then == "close")
        f.Socket.Close();
    else if (then == "socket error")
        f.List.SocketError(10054);
    else if (then == "tls")
        f.List.SocketFailed("certificate changed");
    QCOMPARE(f.Answers.size(), std::size_t(1));
    QCOMPARE(f.Answers[0].Problem, problem);
    // In the "error line" case eth0 arrived before ERROR, so entries already collected are
    // discarded when a problem is reported.
    QVERIFY(f.Answers[0].Interfaces.empty());
    // The request goes out after an accepted login only.
    QCOMPARE(f.Socket.Sent(), std::string(loggedIn ? "PASS pw\r\nLIST\r\n" : "PASS pw\r\n"));
    QVERIFY(!f.Socket.Connected());
    QVERIFY(!f.List.Running());
    // Later events of that connection are ignored.
    f.List.SocketRead("END\r\n");
    // Together with the END above this offers two events that could each finish a running listing;
    // the count must stay at one.
    f.List.TimerExpired();
    QCOMPARE(f.Answers.size(), std::size_t(1));
}

void TestInterfaceList::hostileAnswerIsBounded()
{
    ListFixture f;
    f.Start();
    f.Connect();
    f.List.SocketRead("PASS OK\r\n");
    // A line of 1 MB without an end, then 300 entries with names too long or fine, in one read.
    std::string flood(1024 * 1024, 'A');
    f.List.SocketRead(flood);
    QVERIFY(f.Answers.size() == 1); // the answer stopped at its byte bound, with nothing usable
    QCOMPARE(f.Answers[0].Problem, std::string("The server's answer is too long"));

    ListFixture g;
    g.Start();
    g.Connect();
    // The login reply and the long line share one read. Neither END nor the timer follows, yet the
    // listing has to end by itself.
    g.List.SocketRead("PASS OK\r\n" + std::string(100000, 'B') + "\r\n"); // dropped line, still bounded
    QCOMPARE(g.Answers.size(), std::size_t(1));

    ListFixture h;
    h.Start();
    h.Connect();
    std::string answer = "PASS OK\r\n";
    // A name of 200 bytes is over the limit of 64. The entry is skipped without failing the
    // listing or using up a place, so n0 is still the first.
    answer += "IFACE " + std::string(200, 'x') + " 1.1.1.1 up\r\n";
    for (int i = 0; i < 300; ++i)
        answer += "IFACE n" + std::to_string(i) + " 10.0.0." + std::to_string(i % 250) + " up\r\n";
    answer += "END\r\n";
    h.List.SocketRead(answer);
    QCOMPARE(h.Answers.size(), std::size_t(1));
    QCOMPARE(h.Answers[0].Problem, std::string());
    // The whole answer is below 8 KB, so here the number of entries is the limit that applies, and
    // reaching it is not a problem.
    QCOMPARE(h.Answers[0].Interfaces.size(), InterfaceLimits::MaxInterfaces);
    QCOMPARE(h.Answers[0].Interfaces.front().Name, std::string("n0"));
    QCOMPARE(h.Answers[0].Interfaces.back().Name, std::string("n255"));

    // A server that sends entries for ever: the answer time ends it with what arrived.
    ListFixture k;
    k.Start();
    k.Connect();
    k.List.SocketRead("PASS OK\r\nIFACE eth0 1.2.3.4 up\r\n");
    // With an entry at hand the expired timer yields a usable list; with none, as in
    // endsWithoutList, it yields a problem.
    k.List.TimerExpired();
    QCOMPARE(k.Answers.size(), std::size_t(1));
    QCOMPARE(Names(k.Answers[0].Interfaces), QStringList{"eth0"});
}

void TestInterfaceList::cancelAndRestart()
{
    ListFixture f;
    f.Start();
    f.Connect();
    f.List.Cancel();
    QVERIFY(!f.Socket.Connected());
    QVERIFY(!f.Timer.Running);
    f.List.SocketRead("PASS OK\r\n");
    QVERIFY(f.Answers.empty()); // abandoned without an answer
    QCOMPARE(f.Socket.Sent(), std::string("PASS pw\r\n"));

    // An answer that starts the next listing: the rest of the old read does not reach it.
    f.Socket.ClearSent();
    // This callback starts the next listing while the list is still handling a read. f.Start
    // passes the fixture's own callback, so the restart happens once and does not repeat.
    f.List.Start(f.Socket, "10.0.0.2", 4664, "pw", [&f](const InterfaceListing& listing) {
        f.Answers.push_back(listing);
        f.Start("again");
    });
    f.Connect();
    // END finishes the first listing and its callback starts the second. If the second "PASS OK"
    // reached that one, it would seem logged in before it had even connected.
    f.List.SocketRead("PASS OK\r\nEND\r\nPASS OK\r\nIFACE x 1.1.1.1 up\r\n");
    QCOMPARE(f.Answers.size(), std::size_t(1));
    QVERIFY(f.List.Running());
    // One opening from the cancelled listing, one from the start above and one from the callback;
    // ClearSent does not touch this record.
    QCOMPARE(f.Socket.Opens.size(), std::size_t(3));
    QCOMPARE(f.Socket.Sent(), std::string("PASS pw\r\nLIST\r\n")); // nothing sent for the new one yet
}

// No application object is created and no event loop runs, so sockets and timers act only when a
// test calls the fakes or the list.
QTEST_APPLESS_MAIN(TestInterfaceList)
#include "TestInterfaceList.moc"
