// SPDX-License-Identifier: GPL-3.0-or-later
// The real daemon over loopback: logins, both modes with known counters, name checks, time and
// size limits. Counters come from a file the test rewrites; the interval is 0.1 s.
#include "DaemonFixture.h"
#include "RawClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Counters = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

/// Waits for the first complete line at or after index that differs from steady; every line
/// skipped must equal steady. Returns the line, or an empty one after 10 s.
QByteArray NextDifferentLine(const Client& client, qsizetype& index, const QByteArray& steady)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // The list is fetched anew in each round, since new data arrives while QTest::qWait below
        // runs the event loop.
        QList<QByteArray> lines = client.Lines();
        for (; index < lines.size(); ++index) {
            if (lines[index] != steady)
                return lines[index++];
        }
        QTest::qWait(10);
    }
    // The empty line matches none of the lines the tests expect, so a timeout shows up as a failed
    // comparison in the caller.
    return {};
}

} // namespace

// Each test starts its own daemon with its own counters file and port, so tests share no state and
// can run alone or in any order. A test connects clients, compares the bytes they receive, then
// looks at the daemon's log. Replies and log lines come from another process, so the first look at
// something new is a retrying check; plain checks follow for what must be there by then.
class TestSorvaned : public QObject
{
    Q_OBJECT

private slots:
    void loginAcceptedForEveryLineEnd_data();
    void loginAcceptedForEveryLineEnd();
    void loginRefusedAfterDelay_data();
    void loginRefusedAfterDelay();
    void counterLinesFollowTheCounters_data();
    void counterLinesFollowTheCounters();
    void addressIsSentAgainWhenItChanges();
    void unknownInterfaceIsRejected_data();
    void unknownInterfaceIsRejected();
    void listAndCountersBeforeTheSelection();
    void countersRequestRefused_data();
    void countersRequestRefused();
    void listsTheKernelsInterfaces();
    void vanishedInterfaceEndsOnlyItsClients();
    void silentClientsAreClosed();
    void clientLimit();
    void allowList_data();
    void allowList();
    void overLongLineCloses_data();
    void overLongLineCloses();
    void clientThatNeverReadsIsDropped();
    void refusesToStartWithoutUsablePassword_data();
    void refusesToStartWithoutUsablePassword();
    void refusesToStartWithBadSettings_data();
    void refusesToStartWithBadSettings();
    void passwordFromFile_data();
    void passwordFromFile();
    void hangupReadsThePasswordFileAgain();
    void signalsAreLogged_data();
    void signalsAreLogged();
    void servesTablesOfAnySize();
    void helpAndVersion();
};

void TestSorvaned::loginAcceptedForEveryLineEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("expected");

    QByteArray pass = QByteArray("PASS ") + Daemon::Password;
    // The new mode opens with 0 0 because there is no earlier reading to subtract, while the
    // classic mode sends the counters themselves. No addresses file is given, and the address is
    // then sent as 0.0.0.0.
    QTest::newRow("CR LF") << QList<QByteArray>{pass + "\r\nNITF eth0\r\n"}
                           << QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nNDATA 0 0\r\n");
    QTest::newRow("LF") << QList<QByteArray>{pass + "\nITF eth0\n"}
                        << QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nDATA 1000 2000\r\n");
    QTest::newRow("CR") << QList<QByteArray>{pass + "\rNITF eth0\r"}
                        << QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nNDATA 0 0\r\n");
    // The cuts fall inside the command, inside the password and between CR and LF. The LF that
    // opens the fourth piece still belongs to the line before it and must not count as an empty
    // line of its own.
    QTest::newRow("in pieces") << QList<QByteArray>{"PA", "SS " + QByteArray(Daemon::Password).left(3),
                                                    QByteArray(Daemon::Password).mid(3) + "\r", "\nIT",
                                                    "F eth0\r\n"}
                               << QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nDATA 1000 2000\r\n");
}

void TestSorvaned::loginAcceptedForEveryLineEnd()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, expected);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    for (const QByteArray& piece : pieces) {
        client.Send(piece);
        // The pause gives the daemon time to read a piece by itself; sent back to back, the pieces
        // could arrive as one.
        QTest::qWait(20);
    }
    QTRY_VERIFY(client.Received().size() >= expected.size());
    // Counter lines keep coming every 0.1 s, so just the beginning of what was received can be
    // compared.
    QCOMPARE(client.Received().left(expected.size()), expected);
    QVERIFY(!client.Closed());

    QTRY_VERIFY(daemon.Log().contains("selected interface eth0"));
    QVERIFY(daemon.Log().contains("login accepted from " + client.Peer() + "\n"));
    QVERIFY(!daemon.Log().contains(Daemon::Password)); // the password never reaches the log
    // Stopped while the client is still connected, so the log must name the server as the side
    // that ended the connection.
    QVERIFY(daemon.Stop());
    QVERIFY(daemon.Log().contains("disconnect " + client.Peer() + ": server stopping"));
}

void TestSorvaned::loginRefusedAfterDelay_data()
{
    QTest::addColumn<QByteArray>("text");

    QByteArray pass = QByteArray("PASS ") + Daemon::Password;
    QTest::newRow("wrong password") << QByteArray("PASS hunter2\r\n");
    // A correct beginning is not enough. With the next row, one byte too few and one blank too
    // many are both refused.
    QTest::newRow("password cut short") << pass.chopped(1) + "\r\n";
    QTest::newRow("trailing blank") << pass + " \r\n";
    QTest::newRow("lower-case command") << "pass " + QByteArray(Daemon::Password) + "\r\n";
    QTest::newRow("selection instead of login") << QByteArray("NITF eth0\r\n");
    // The right password is already waiting behind the wrong one in the same send. It must not be
    // looked at: the client gets a single refusal and the connection ends.
    QTest::newRow("wrong, then right at once") << "PASS hunter2\r\n" + pass + "\r\nNITF eth0\r\n";
}

void TestSorvaned::loginRefusedAfterDelay()
{
    QFETCH(QByteArray, text);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    QElapsedTimer sinceLogin;
    // Started before the send, so the measured time can come out longer than the daemon's delay
    // but not shorter.
    sinceLogin.start();
    client.Send(text);
    QTRY_VERIFY_WITH_TIMEOUT(!client.Received().isEmpty(), 10000);
    qint64 delay = sinceLogin.elapsed();
    // The log below speaks of 1 s; 900 ms leaves some room for differences between the two clocks.
    QVERIFY2(delay >= 900, qPrintable(QString::number(delay)));
    QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
    // The exact comparison after the close shows that nothing followed the refusal, neither a
    // second answer nor a counter line.
    QCOMPARE(client.Received(), QByteArray("PASS DENIED\r\n"));

    QTRY_VERIFY(daemon.Log().contains("disconnect " + client.Peer() + ": login refused"));
    QVERIFY(daemon.Log().contains("login refused from " + client.Peer() +
                                  "; next password from 127.0.0.1 "
                                  "checked in 1 s\n"));
    // The wrong attempt is kept out of the log as well, since a mistyped password can be close to
    // the real one.
    QVERIFY(!daemon.Log().contains("hunter2"));
    QVERIFY(!daemon.Log().contains(Daemon::Password));
}

// The restart row in numbers: the second counter falls from 4294967303 to 2147483647, so the new
// value is added to the 7 last sent, and 2147483654 modulo 2^31 is 6. In the last set the first
// counter restarts: 2147483647 + 2147483648 leaves 2147483647. The second grows by 1000000000000 -
// 2147483647, which is 1420103681 modulo 2^31, and with the 6 gives 1420103687.
void TestSorvaned::counterLinesFollowTheCounters_data()
{
    QTest::addColumn<QByteArray>("selection");
    QTest::addColumn<Counters>("counters");
    QTest::addColumn<QList<QByteArray>>("lines");

    QTest::newRow("classic") << QByteArray("ITF eth0") << Counters{{1000, 2000}, {1500, 2100}, {1500, 2200}}
                             << QList<QByteArray>{"DATA 1000 2000", "DATA 1500 2100", "DATA 1500 2200"};
    // Modulo 2^31; a counter that restarts (sent, then received) is carried on from the last line.
    QTest::newRow("classic modulo 2^31, restarts carried over")
        << QByteArray("ITF eth0")
        << Counters{{2147483647, 2147483646},
                    {2147483653, 4294967303},
                    {18446744073709551615u, 2147483647},
                    {2147483648, 1000000000000}}
        << QList<QByteArray>{"DATA 2147483647 2147483646", "DATA 5 7", "DATA 2147483647 6",
                             "DATA 2147483647 1420103687"};
    // The same counters as in the classic row, now sent as differences: 1500 - 1000 is 500 and
    // 2100 - 2000 is 100; the next set adds 0 and 100.
    QTest::newRow("new") << QByteArray("NITF eth0") << Counters{{1000, 2000}, {1500, 2100}, {1500, 2200}}
                         << QList<QByteArray>{"NDATA 0 0", "NDATA 500 100", "NDATA 0 100"};
    // The second set grows by exactly the cap and by one byte more, and both are sent as
    // 2147483647. What was cut off is not made up for later: the last set adds 9 to the second
    // counter and 9 is sent.
    QTest::newRow("new capped") << QByteArray("NITF eth0")
                                << Counters{{1000, 2000},
                                            {1000 + 2147483647ull, 2000 + 2147483648ull},
                                            {6000000000, 2000 + 2147483648ull + 9}}
                                << QList<QByteArray>{"NDATA 0 0", "NDATA 2147483647 2147483647",
                                                     "NDATA 2147483647 9"};
    // 300 is below 900000, so the first counter restarted and counts from zero. The second went on
    // normally, 800050 - 800000 being 50: the two are judged separately.
    QTest::newRow("new after a counter restart")
        << QByteArray("NITF eth0") << Counters{{900000, 800000}, {300, 800050}}
        << QList<QByteArray>{"NDATA 0 0", "NDATA 300 50"};
}

void TestSorvaned::counterLinesFollowTheCounters()
{
    QFETCH(QByteArray, selection);
    QFETCH(Counters, counters);
    QFETCH(QList<QByteArray>, lines);

    // The first counters are there before the selection; each later set is written once the
    // line of the previous one has arrived, so every set is seen by exactly one interval.
    Daemon daemon;
    // The lo row in front has counters of its own, so a daemon that took the first row instead of
    // the named one would send 1 1.
    daemon.WriteCounters({{"lo", 1, 1}, {"eth0", counters[0].first, counters[0].second}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    client.LogInAndSelect(selection);
    QTRY_VERIFY(client.Lines().size() >= 3);
    QCOMPARE(client.Lines().mid(0, 3), (QList<QByteArray>{"PASS OK", "IPADDR 0.0.0.0", lines[0]}));

    const bool classic = selection.startsWith("ITF");
    // The first three lines are checked above; from here on index points at the next line not yet
    // looked at.
    qsizetype index = 3;
    for (std::size_t i = 1; i < counters.size(); ++i) {
        daemon.WriteCounters({{"lo", 1, 1}, {"eth0", counters[i].first, counters[i].second}});
        // While a set stays in place, the classic mode repeats its line and the new mode sends
        // zeros. Those lines are skipped, and the first different one must be the line of the set
        // just written.
        QCOMPARE(NextDifferentLine(client, index, classic ? lines[i - 1] : QByteArray("NDATA 0 0")),
                 lines[i]);
    }
    // The counters stay: the classic mode repeats the last line, the new mode counts nothing.
    QTRY_VERIFY(client.Lines().size() >= index + 2);
    QCOMPARE(client.Lines()[index + 1], classic ? lines.last() : QByteArray("NDATA 0 0"));
    QVERIFY(client.EveryLineEndsWithCrLf());
    QVERIFY(!client.Closed());
}

void TestSorvaned::addressIsSentAgainWhenItChanges()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 10, 20}, {"wlan0", 0, 0}});
    QString addresses = daemon.Path("addresses");
    Daemon::WriteFile(addresses, "eth0 10.0.0.5\nwlan0 192.168.1.9\n");
    QVERIFY(daemon.Start({"--addresses-file", addresses}));
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    client.LogInAndSelect("NITF eth0");
    QTRY_VERIFY(client.Lines().size() >= 3);
    QCOMPARE(client.Lines().mid(0, 3), (QList<QByteArray>{"PASS OK", "IPADDR 10.0.0.5", "NDATA 0 0"}));

    qsizetype index = 3;
    // Rewritten while the client is streaming: the new address must reach it without a new
    // selection. The wlan0 row goes too, which must not matter to a client on eth0.
    Daemon::WriteFile(addresses, "eth0 10.0.0.6\n");
    QCOMPARE(NextDifferentLine(client, index, "NDATA 0 0"), QByteArray("IPADDR 10.0.0.6"));
    QTRY_VERIFY(client.Lines().size() > index);
    QCOMPARE(client.Lines()[index], QByteArray("NDATA 0 0")); // the counter line follows at once
    Daemon::WriteFile(addresses, "wlan0 192.168.1.9\n");
    QCOMPARE(NextDifferentLine(client, index, "NDATA 0 0"), QByteArray("IPADDR 0.0.0.0"));
    QTRY_VERIFY(client.Lines().size() >= index + 3);
    // Three counter lines in a row show that an unchanged address is not sent again with each
    // interval.
    QCOMPARE(client.Lines().mid(index, 3), (QList<QByteArray>{"NDATA 0 0", "NDATA 0 0", "NDATA 0 0"}));
}

// A name has to equal one in the counters file exactly. The rows hold paths, blanks and shell
// characters around a known name, none of which may be cut off or interpreted to make it fit.
void TestSorvaned::unknownInterfaceIsRejected_data()
{
    QTest::addColumn<QByteArray>("selection");

    QTest::newRow("path upwards") << QByteArray("ITF ../../etc");
    QTest::newRow("path through a known name") << QByteArray("NITF eth0/../x");
    QTest::newRow("absolute path") << QByteArray("ITF /proc/net/dev");
    QTest::newRow("empty name") << QByteArray("NITF ");
    QTest::newRow("bare command") << QByteArray("ITF");
    // With the command this line has 1004 bytes, below the limit of 1024, so it is refused as an
    // unknown name and not for its length.
    QTest::newRow("very long") << "ITF " + QByteArray(1000, 'e');
    QTest::newRow("trailing blank") << QByteArray("NITF eth0 ");
    QTest::newRow("shell characters") << QByteArray("ITF eth0;reboot");
    // The kernel does have lo, but the daemon reads the test's counters file, and that lists eth0
    // alone.
    QTest::newRow("real but not in the counters") << QByteArray("ITF lo");
}

void TestSorvaned::unknownInterfaceIsRejected()
{
    QFETCH(QByteArray, selection);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    client.LogInAndSelect(selection);
    QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
    // The login itself succeeds. The bad name brings a single ERROR line, then the close, with no
    // address or counter line in between.
    QCOMPARE(client.Received(), QByteArray("PASS OK\r\nERROR\r\n"));
    QTRY_VERIFY(daemon.Log().contains("disconnect " + client.Peer() + ": unknown interface"));
    QVERIFY(daemon.Log().contains(client.Peer() + " selected an unknown interface: "));
    QVERIFY(daemon.Running());
}

void TestSorvaned::listAndCountersBeforeTheSelection()
{
    Daemon daemon;
    // 6442450944 is 3 times 2^31 and would be 0 in classic mode, and the other value is the
    // largest 64-bit number. COUNTERS must send both in full, neither wrapped nor capped.
    daemon.WriteCounters({{"lo", 7, 7}, {"eth0", 6442450944, 18446744073709551615u}, {"wlan0", 0, 0}});
    const QString addresses = daemon.Path("addresses");
    Daemon::WriteFile(addresses, "lo 127.0.0.1 up,loopback\neth0 192.0.2.2 up,default\nwlan0 0.0.0.0 down\n");
    const QString bootId = daemon.Path("boot_id");
    Daemon::WriteFile(bootId, "0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21\n");
    QVERIFY(daemon.Start({"--addresses-file", addresses, "--boot-id-file", bootId}));

    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    // Three commands in one send: the daemon must work through the buffered lines in order and
    // answer each before the next.
    client.Send(QByteArray("PASS ") + Daemon::Password + "\r\nLIST\r\nCOUNTERS eth0\r\n");
    const QList<QByteArray> answers{
        "PASS OK",
        "IFACE lo 127.0.0.1 up,loopback",
        "IFACE eth0 192.0.2.2 up,default",
        "IFACE wlan0 0.0.0.0 down",
        "END",
        "COUNTERS 6442450944 18446744073709551615 0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21"};
    QTRY_COMPARE(client.Lines(), answers);
    // The connection stays for a selection, which streams as on any other connection.
    QTest::qWait(300);
    QCOMPARE(client.Lines(), answers);
    QVERIFY(!client.Closed());
    client.Send("NITF eth0\r\n");
    QTRY_VERIFY(client.Lines().size() >= answers.size() + 2);
    // The new mode begins at 0 0 although COUNTERS has already read this interface; that request
    // does not serve as the earlier reading.
    QCOMPARE(client.Lines().mid(answers.size(), 2), (QList<QByteArray>{"IPADDR 192.0.2.2", "NDATA 0 0"}));
    QVERIFY(client.EveryLineEndsWithCrLf());
    QVERIFY(daemon.Log().contains(client.Peer() + " listed the interfaces\n"));
    QVERIFY(daemon.Log().contains(client.Peer() + " read the counters of eth0\n"));
    QVERIFY(daemon.Log().contains(client.Peer() + " selected interface eth0 (new mode)\n"));

    // A client that asks and leaves is closed as any other.
    Client asking(daemon.Port());
    QVERIFY(asking.WaitConnected());
    asking.Send(QByteArray("PASS ") + Daemon::Password + "\r\nCOUNTERS lo\r\n");
    QTRY_COMPARE(asking.Lines(),
                 (QList<QByteArray>{"PASS OK", "COUNTERS 7 7 0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21"}));
    asking.Close();
    QTRY_VERIFY(daemon.Log().contains("disconnect " + asking.Peer() + ": closed by the client"));
    QVERIFY(daemon.Running());
}

void TestSorvaned::countersRequestRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("bootIdReadable");
    // When false, the boot id file is never written, so the daemon is pointed at a path that does
    // not exist.
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown interface") << QByteArray("COUNTERS eth1") << true
                                       << " asked for the counters of an unknown interface: COUNTERS eth1"
                                       << "unknown interface";
    QTest::newRow("no name") << QByteArray("COUNTERS") << true
                             << " asked for the counters of an unknown interface: COUNTERS"
                             << "unknown interface";
    // Someone may type the password where the interface belongs. The request is refused as any
    // unknown name is, but the log replaces the text, as it would otherwise hold the password.
    QTest::newRow("password as the name")
        << QByteArray("COUNTERS ") + Daemon::Password << true
        << " asked for the counters of an unknown interface: (not shown, it holds the password)"
        << "unknown interface";
    // The interface is known here, so the refusal comes from the boot id alone. The daemon starts
    // without it and fails just the request that needs it.
    QTest::newRow("boot id unreadable")
        << QByteArray("COUNTERS eth0") << false << " asked for the counters: the boot id cannot be read"
        << "no boot id";
}

void TestSorvaned::countersRequestRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, bootIdReadable);
    QFETCH(QString, logged);
    QFETCH(QString, reason);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    const QString bootId = daemon.Path("boot_id");
    if (bootIdReadable)
        Daemon::WriteFile(bootId, "0c2a6b1e-8d37-4f4e-9a51-3b0f8e6d7c21\n");
    QVERIFY(daemon.Start({"--boot-id-file", bootId}));
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    // A valid selection follows the refused request in the same send. It must go unanswered, which
    // the exact comparison of the received bytes shows.
    client.LogInAndSelect(request + "\r\nNITF eth0");
    QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
    QCOMPARE(client.Received(), QByteArray("PASS OK\r\nERROR\r\n"));
    QTRY_VERIFY(daemon.Log().contains("disconnect " + client.Peer() + ": " + reason + "\n"));
    QVERIFY(daemon.Log().contains(client.Peer() + logged + "\n"));
    QVERIFY(!daemon.Log().contains(Daemon::Password));
    QVERIFY(daemon.Running());
}

void TestSorvaned::listsTheKernelsInterfaces()
{
    // The kernel's own names, in the order of /proc/net/dev; lo is always there, up and a loopback.
    QFile netDev(QStringLiteral("/proc/net/dev"));
    QVERIFY(netDev.open(QIODevice::ReadOnly));
    QList<QByteArray> names;
    // The heading lines have no colon and drop out, leaving one name per interface in the kernel's
    // order.
    for (const QByteArray& line : netDev.readAll().split('\n'))
        if (qsizetype colon = line.indexOf(':'); colon > 0)
            names << line.left(colon).trimmed();
    QFile bootIdFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    QVERIFY(bootIdFile.open(QIODevice::ReadOnly));
    const QByteArray bootId = bootIdFile.readAll().trimmed();
    QVERIFY(names.contains("lo"));

    Daemon daemon;
    daemon.UseSystemCounters();
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    client.Send(QByteArray("PASS ") + Daemon::Password + "\r\nLIST\r\nCOUNTERS lo\r\n");
    // One line for each interface, plus PASS OK, END and the COUNTERS answer.
    QTRY_VERIFY(client.Lines().size() >= names.size() + 3);
    QList<QByteArray> lines = client.Lines();
    // With the login answer taken off, line i of the list belongs to names[i].
    QCOMPARE(lines.takeFirst(), QByteArray("PASS OK"));
    QList<QByteArray> listed;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QList<QByteArray> words = lines[i].split(' ');
        QCOMPARE(words.size(), 4);
        QCOMPARE(words[0], QByteArray("IFACE"));
        QVERIFY2(QHostAddress(QString::fromLatin1(words[2])).protocol() == QAbstractSocket::IPv4Protocol,
                 lines[i].constData());
        const QList<QByteArray> flags = words[3].split(',');
        QVERIFY2(flags[0] == "up" || flags[0] == "down", lines[i].constData());
        if (words[1] == "lo") {
            QCOMPARE(words[2], QByteArray("127.0.0.1"));
            QCOMPARE(flags.mid(0, 2), (QList<QByteArray>{"up", "loopback"}));
        }
        listed << words[1];
    }
    QCOMPARE(listed, names);
    QCOMPARE(lines[names.size()], QByteArray("END"));
    const QList<QByteArray> counters = lines[names.size() + 1].split(' ');
    QCOMPARE(counters.size(), 4);
    QCOMPARE(counters[0], QByteArray("COUNTERS"));
    bool rxOk = false;
    bool txOk = false;
    // The values cannot be compared, since the test's own traffic runs over lo and moves them. It
    // is enough that both parse as unsigned 64-bit numbers.
    counters[1].toULongLong(&rxOk);
    counters[2].toULongLong(&txOk);
    QVERIFY(rxOk && txOk);
    QCOMPARE(counters[3], bootId);
}

void TestSorvaned::vanishedInterfaceEndsOnlyItsClients()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}, {"wlan0", 0, 0}});
    QVERIFY(daemon.Start());
    Client onWlan(daemon.Port());
    Client onEth(daemon.Port());
    QVERIFY(onWlan.WaitConnected());
    QVERIFY(onEth.WaitConnected());
    onWlan.LogInAndSelect("ITF wlan0");
    onEth.LogInAndSelect("NITF eth0");
    // Both clients must be streaming before the interface goes away. Otherwise the selection
    // itself would be refused as unknown, which is a different path with a different log line.
    QTRY_VERIFY(onWlan.Lines().size() >= 3);
    QTRY_VERIFY(onEth.Lines().size() >= 3);

    // Leaving wlan0 out of the rewritten file is how an interface vanishes for the daemon.
    daemon.WriteCounters({{"eth0", 0, 0}});
    QTRY_VERIFY_WITH_TIMEOUT(onWlan.Closed(), 10000);
    QCOMPARE(onWlan.Lines().last(), QByteArray("ERROR"));
    // The interface stays missing in later intervals, but its client is told once and then closed.
    QCOMPARE(onWlan.Lines().count("ERROR"), 1);
    qsizetype before = onEth.Lines().size();
    QTRY_VERIFY(onEth.Lines().size() >= before + 3);
    QVERIFY(!onEth.Closed());
    QTRY_VERIFY(daemon.Log().contains("disconnect " + onWlan.Peer() + ": interface wlan0 is gone"));
}

void TestSorvaned::silentClientsAreClosed()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    // The half second applies to two waits, first for the login and then for the selection, and
    // the log names the one that ran out.
    QVERIFY(daemon.Start({"--login-timeout", "0.5"}));
    Client silent(daemon.Port());
    Client loggedInOnly(daemon.Port());
    Client selecting(daemon.Port());
    QVERIFY(silent.WaitConnected());
    QVERIFY(loggedInOnly.WaitConnected());
    QVERIFY(selecting.WaitConnected());
    loggedInOnly.Send(QByteArray("PASS ") + Daemon::Password + "\r\n");
    selecting.LogInAndSelect("NITF eth0");

    QTRY_VERIFY_WITH_TIMEOUT(silent.Closed() && loggedInOnly.Closed(), 10000);
    // A client that never spoke is closed without a word; the one that logged in has just its PASS
    // OK, with no ERROR before the close.
    QCOMPARE(silent.Received(), QByteArray());
    QCOMPARE(loggedInOnly.Received(), QByteArray("PASS OK\r\n"));
    QTRY_VERIFY(daemon.Log().contains("disconnect " + silent.Peer() + ": no login within 0.5 s"));
    QTRY_VERIFY(
        daemon.Log().contains("disconnect " + loggedInOnly.Peer() + ": no interface selected within 0.5 s"));

    // A client that selected in time outlives the timeout.
    QTest::qWait(700);
    QVERIFY(!selecting.Closed());
    qsizetype before = selecting.Lines().size();
    QTRY_VERIFY(selecting.Lines().size() > before);
}

void TestSorvaned::clientLimit()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(daemon.Start({"--max-clients", "2"}));
    // Held by pointer so that the test can destroy it later, which closes the connection and frees
    // its place.
    auto first = std::make_unique<Client>(daemon.Port());
    Client second(daemon.Port());
    QVERIFY(first->WaitConnected());
    QVERIFY(second.WaitConnected());
    first->LogInAndSelect("NITF eth0");
    second.LogInAndSelect("ITF eth0");
    // Both clients must have lines already, which proves that the two places are taken before the
    // third one connects.
    QTRY_VERIFY(first->Lines().size() >= 3 && second.Lines().size() >= 3);

    Client third(daemon.Port());
    QVERIFY(third.WaitConnected()); // the kernel completes the connection before the daemon closes it
    third.LogInAndSelect("NITF eth0");
    QTRY_VERIFY_WITH_TIMEOUT(third.Closed(), 10000);
    QCOMPARE(third.Received(), QByteArray());
    QTRY_VERIFY(daemon.Log().contains("client limit of 2 reached: closed " + third.Peer()));

    qsizetype before = second.Lines().size();
    // The refused third client must not disturb those already served.
    QTRY_VERIFY(second.Lines().size() > before + 2);
    QVERIFY(!first->Closed());

    // A freed place is taken by the next client.
    QString firstPeer = first->Peer();
    first.reset();
    // The log line shows that the daemon has noticed the close. A client connecting before that
    // could still find both places taken.
    QTRY_VERIFY(daemon.Log().contains("disconnect " + firstPeer + ": closed by the client"));
    Client fourth(daemon.Port());
    QVERIFY(fourth.WaitConnected());
    fourth.LogInAndSelect("NITF eth0");
    QTRY_VERIFY(fourth.Lines().size() >= 3);
    QCOMPARE(fourth.Lines().first(), QByteArray("PASS OK"));
}

void TestSorvaned::allowList_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("allowed");

    // On "::" IPv4 clients arrive IPv4-mapped and are matched as IPv4.
    QTest::newRow("no list") << "127.0.0.1" << QStringList{} << "127.0.0.2" << true;
    QTest::newRow("IPv4 host") << "127.0.0.1" << QStringList{"127.0.0.2"} << "127.0.0.2" << true;
    QTest::newRow("IPv4 host, another") << "127.0.0.1" << QStringList{"127.0.0.2"} << "127.0.0.3" << false;
    QTest::newRow("IPv4 /30") << "127.0.0.1" << QStringList{"127.0.0.0/30"} << "127.0.0.3" << true;
    QTest::newRow("IPv4 /30, outside") << "127.0.0.1" << QStringList{"127.0.0.0/30"} << "127.0.0.4" << false;
    QTest::newRow("mapped entry, IPv4 client")
        << "127.0.0.1" << QStringList{"::ffff:127.0.0.0/104"} << "127.0.0.5" << true;
    QTest::newRow("dual stack, IPv4 entry") << "::" << QStringList{"127.0.0.2"} << "127.0.0.2" << true;
    QTest::newRow("dual stack, IPv4 entry, another")
        << "::" << QStringList{"127.0.0.2"} << "127.0.0.3" << false;
    // ::1 is loopback too, but it is an IPv6 address and no IPv4 entry lets it in. Once a list
    // exists, what it does not name is refused.
    QTest::newRow("dual stack, IPv4 list, ::1") << "::" << QStringList{"127.0.0.0/8"} << "::1" << false;
    QTest::newRow("IPv6 host") << "::1" << QStringList{"::1"} << "::1" << true;
    QTest::newRow("dual stack, IPv6 list, IPv4 client") << "::" << QStringList{"::1"} << "127.0.0.1" << false;
    QTest::newRow("dual stack, two entries, ::1")
        << "::" << QStringList{"10.0.0.0/8", "::1/128"} << "::1" << true;
    QTest::newRow("dual stack, two entries, IPv4")
        << "::" << QStringList{"10.0.0.0/8", "::1/128"} << "127.0.0.1" << false;
}

void TestSorvaned::allowList()
{
    QFETCH(QString, listen);
    QFETCH(QStringList, allow);
    QFETCH(QString, from);
    QFETCH(bool, allowed);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    // Far longer than the 10 s allowed below for the close, so a refused client cannot pass the
    // test by merely running into the login timeout.
    QStringList options{"--listen", listen, "--login-timeout", "30"};
    for (const QString& entry : allow)
        options << "--allow" << entry;
    QVERIFY2(daemon.Start(options), qPrintable(daemon.Log()));
    const QHostAddress source(from);
    // The target must be of the same family as the source, even when the daemon listens on "::"
    // and takes both.
    const QHostAddress target(source.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                                 : QHostAddress::LocalHost);
    Client client(daemon.Port(), source, target);
    if (allowed) {
        QVERIFY(client.WaitConnected());
        client.LogInAndSelect("NITF eth0");
        QTRY_VERIFY(client.Lines().size() >= 3);
        QCOMPARE(client.Lines().first(), QByteArray("PASS OK"));
        QVERIFY(daemon.Log().contains("connection from " + client.Peer() + "\n"));
    } else {
        // Closed at once (a silent connection would stay for 30 s), without a word; the close
        // may come before the client has even seen its connection made.
        QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
        QCOMPARE(client.Received(), QByteArray());
        const QString shown = source.protocol() == QAbstractSocket::IPv6Protocol ? "[" + from + "]" : from;
        // The client may be closed before it knows its own port, so the pattern accepts any number
        // there. The log puts IPv6 addresses in brackets to set them apart from the port.
        QTRY_VERIFY(daemon.Log().contains(QRegularExpression("refused " + QRegularExpression::escape(shown) +
                                                             ":\\d+: not an allowed address\n")));
        QVERIFY(!daemon.Log().contains("connection from"));
        QVERIFY(!daemon.Log().contains("login "));
    }
}

void TestSorvaned::overLongLineCloses_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("closes");

    // The limit counts the text without its line end: 1024 bytes plus CR LF are still accepted,
    // 1025 are not.
    const QByteArray longest(1024, 'x');
    const QByteArray tooLong(1025, 'x');
    QTest::newRow("1024 bytes while streaming") << true << QList<QByteArray>{longest + "\r\n"} << false;
    QTest::newRow("1025 bytes while streaming") << true << QList<QByteArray>{tooLong + "\r\n"} << true;
    QTest::newRow("1025 bytes, no line end") << true << QList<QByteArray>{tooLong} << true;
    // The pieces have 500, 524 and 1 bytes. The first two together reach the limit exactly, so the
    // last byte goes over it; the daemon has to count across reads.
    QTest::newRow("1025 bytes in pieces")
        << true << QList<QByteArray>{longest.left(500), longest.mid(500), "x"} << true;
    QTest::newRow("1025 bytes instead of the login") << false << QList<QByteArray>{tooLong} << true;
    // 64 times 4096 is 256 KiB without a line end. The daemon must give up at the limit and not
    // collect the text while it waits for the end of the line.
    QTest::newRow("endless first line") << false << QList<QByteArray>(64, QByteArray(4096, 'P')) << true;
}

void TestSorvaned::overLongLineCloses()
{
    QFETCH(bool, loggedIn);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closes);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    if (loggedIn) {
        client.LogInAndSelect("NITF eth0");
        QTRY_VERIFY(client.Lines().size() >= 3);
    }
    for (const QByteArray& piece : pieces) {
        if (client.Closed())
            break; // the daemon may close before the last piece
        client.Send(piece);
        QTest::qWait(10);
    }
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 10000);
        QVERIFY(!client.Received().contains("DENIED")); // closed for the length, not as a login
        QTRY_VERIFY(daemon.Log().contains("disconnect " + client.Peer() + ": line longer than 1024 bytes"));
    } else {
        qsizetype before = client.Lines().size();
        // The long line is no known command, yet the stream goes on after it as before.
        QTRY_VERIFY(client.Lines().size() >= before + 3);
        QVERIFY(!client.Closed());
    }
    QVERIFY(daemon.Running());
}

void TestSorvaned::clientThatNeverReadsIsDropped()
{
    // Small buffers on both sides and a short interval make the unread output pile up fast.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    // A line "NDATA 0 0" takes 11 bytes with its CR LF, so 2048 bytes hold about 186 lines. At one
    // line per 2 ms that is some 0.4 s of output, once the kernel's own buffers are full.
    QVERIFY(daemon.Start({"--interval", "0.002", "--max-queued-bytes", "2048", "--send-buffer", "4096"}));
    Client reader(daemon.Port());
    QVERIFY(reader.WaitConnected());
    // Streams beside the client that does not read, to show that one blocked connection neither
    // stops the others nor gets them closed.
    reader.LogInAndSelect("NITF eth0");
    RawClient sleeper(daemon.Port(), {.ReceiveBuffer = 1}); // the smallest buffer the kernel allows
    QVERIFY(sleeper.Connected());
    QVERIFY(sleeper.Send(QByteArray("PASS ") + Daemon::Password + "\r\nNITF eth0\r\n"));

    // The long wait allows for the kernel's buffers, which have to fill on both sides before the
    // daemon's own queue begins to grow.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("disconnect " + sleeper.Peer() + ": not reading"), 60000);
    qsizetype before = reader.Lines().size();
    QTRY_VERIFY(reader.Lines().size() > before + 10);
    QVERIFY(!reader.Closed());
    // Read just now, after the log line: reading earlier would have made room in the buffers and
    // kept the client from being dropped.
    QVERIFY(sleeper.DrainToClose());
    QVERIFY(reader.EveryLineEndsWithCrLf());
}

void TestSorvaned::refusesToStartWithoutUsablePassword_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("environmentPassword"); // a null array: the variable is not set
    QTest::addColumn<QByteArray>("fileContent");         // written to "password" when not null
    QTest::addColumn<QString>("message");

    QTest::newRow("no password at all") << QStringList() << QByteArray() << QByteArray()
                                        << QStringLiteral("no password: give --password-file FILE or set "
                                                          "SORVANED_PASSWORD; refusing to start");
    // An empty array is not a null one: here the variable is set, but to nothing, and the message
    // differs from the one for a missing variable.
    QTest::newRow("empty variable") << QStringList() << QByteArray("") << QByteArray()
                                    << QStringLiteral("the password is empty; refusing to start");
    // The variable holds a usable password, but a file was asked for. The daemon must refuse to
    // start and not fall back to the variable.
    QTest::newRow("missing file") << QStringList{"--password-file", "@/none"} << QByteArray("pw")
                                  << QByteArray() << QStringLiteral("cannot open the password file");
    // One line end is cut off the file text, and nothing is left.
    QTest::newRow("file with a line end only")
        << QStringList{"--password-file", "@/password"} << QByteArray() << QByteArray("\n")
        << QStringLiteral("the password is empty; refusing to start");
    // Just the final LF is cut off. The one between the words stays and makes the password
    // unusable.
    QTest::newRow("file with two lines")
        << QStringList{"--password-file", "@/password"} << QByteArray() << QByteArray("one\ntwo\n")
        << QStringLiteral("the password holds a line break; refusing to start");
    // A usable password is in the variable, so the refusal is due to the option alone. The message
    // needs only to name it.
    QTest::newRow("password on the command line") << QStringList{"--password", "pw"} << QByteArray("pw")
                                                  << QByteArray() << QStringLiteral("--password");
}

void TestSorvaned::refusesToStartWithoutUsablePassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, environmentPassword);
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, message);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    if (!fileContent.isNull()) {
        Daemon::WriteFile(daemon.Path("password"), fileContent);
        // With access for the owner alone, the permissions cannot play a part in the refusal.
        QVERIFY(QFile::setPermissions(daemon.Path("password"), QFile::ReadOwner | QFile::WriteOwner));
    }
    // "@" stands for the test folder, whose path is known once the fixture exists, too late for
    // the data table.
    for (QString& argument : arguments)
        argument.replace(QLatin1String("@"), daemon.Path(QString()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a password set in the environment of whoever runs the tests cannot
    // let the daemon start.
    env.remove(QStringLiteral("SORVANED_PASSWORD"));
    if (!environmentPassword.isNull())
        env.insert(QStringLiteral("SORVANED_PASSWORD"), QString::fromLatin1(environmentPassword));

    int exitCode = daemon.RunToEnd(
        QStringList{"--listen", "127.0.0.1", "--port", "0", "--counters-file", daemon.CountersPath()} +
            arguments,
        env);
    QVERIFY2(exitCode > 0, qPrintable(daemon.Log()));
    QVERIFY2(daemon.Log().contains(message), qPrintable(daemon.Log()));
    QVERIFY(!daemon.Log().contains("listening on"));
}

void TestSorvaned::refusesToStartWithBadSettings_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@port" is a port in use, "@dir" the test folder
    QTest::addColumn<QString>("message");

    QTest::newRow("host name") << QStringList{"--listen", "localhost", "--port", "0"}
                               << QStringLiteral(
                                      "cannot start: \"localhost\" is not a numeric IPv4 or IPv6 address");
    // "@port" appears in the message too and is replaced there as well, so the error must name the
    // very port that was asked for.
    QTest::newRow("port in use") << QStringList{"--listen", "127.0.0.1", "--port", "@port"}
                                 << QStringLiteral("cannot start: cannot listen on 127.0.0.1:@port: ");
    QTest::newRow("port out of range")
        << QStringList{"--listen", "127.0.0.1", "--port", "65536"} << QStringLiteral("--port");
    QTest::newRow("no interval") << QStringList{"--listen", "127.0.0.1", "--port", "0", "--interval", "0"}
                                 << QStringLiteral("--interval: 0 is out of range; give 0.001 to 50 seconds");
    // Longer than a monitor waits before it takes the connection for dead (six ticks of 10 s).
    QTest::newRow("interval over 50 s")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--interval", "50.5"}
        << QStringLiteral("--interval: 50.5 is out of range; give 0.001 to 50 seconds");
    // Not-a-number compares false with both bounds, so a plain range check written the wrong way
    // round would let it through. It has a message of its own.
    QTest::newRow("interval nan") << QStringList{"--listen", "127.0.0.1", "--port", "0", "--interval", "nan"}
                                  << QStringLiteral(
                                         "--interval: nan is not a number; give 0.001 to 50 seconds");
    QTest::newRow("interval infinite")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--interval", "inf"}
        << QStringLiteral("--interval: inf is infinite; give 0.001 to 50 seconds");
    // Too large for a double. The message calls it out of range, unlike the "inf" of the row
    // above, and quotes the text as it was given.
    QTest::newRow("interval beyond double")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--interval", "1e999"}
        << QStringLiteral("--interval: 1e999 is out of range; give 0.001 to 50 seconds");
    QTest::newRow("login timeout nan")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--login-timeout", "NaN"}
        << QStringLiteral("--login-timeout: NaN is not a number; give 0.001 to 3600 seconds");
    QTest::newRow("login timeout minus infinity")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--login-timeout", "-infinity"}
        << QStringLiteral("--login-timeout: -infinity is infinite; give 0.001 to 3600 seconds");
    // The first entry is valid. The second must still stop the start, since skipping it would
    // leave a list other than the one asked for.
    QTest::newRow("allow: not an address")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--allow", "127.0.0.1", "--allow", "localhost"}
        << QStringLiteral("--allow: \"localhost\" is not a numeric IPv4 or IPv6 address");
    QTest::newRow("allow: prefix too long")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--allow", "127.0.0.0/33"}
        << QStringLiteral("--allow: \"127.0.0.0/33\" has no prefix length from 0 to 32");
    QTest::newRow("unreadable counters")
        << QStringList{"--listen", "127.0.0.1", "--port", "0", "--counters-file", "@dir/none"}
        << QStringLiteral("cannot start: cannot read the interfaces: ");
}

void TestSorvaned::refusesToStartWithBadSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // Keeps listening until the test ends, so its port is surely in use when the daemon tries to
    // take it.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QString port = QString::number(occupant.serverPort());
    Daemon daemon;
    for (QString& argument : arguments)
        argument.replace(QLatin1String("@port"), port).replace(QLatin1String("@dir"), daemon.Path(QString()));
    message.replace(QLatin1String("@port"), port);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A usable password is always given, so a refusal comes from the setting under test and not
    // from a missing password.
    env.insert(QStringLiteral("SORVANED_PASSWORD"), QString::fromLatin1(Daemon::Password));
    int exitCode = daemon.RunToEnd(arguments, env);
    QVERIFY2(exitCode > 0, qPrintable(daemon.Log()));
    // The log and the output are searched together, so it does not matter which of the two carries
    // the message.
    QVERIFY2((daemon.Log() + daemon.Output()).contains(message), qPrintable(daemon.Log()));
    QVERIFY(!daemon.Log().contains("listening on"));
}

void TestSorvaned::passwordFromFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<bool>("warned");

    const int owner = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("owner only, LF") << QByteArray("file pw\n") << owner << QByteArray("file pw") << false;
    QTest::newRow("CR LF") << QByteArray("file pw\r\n") << owner << QByteArray("file pw") << false;
    QTest::newRow("no line end") << QByteArray("file pw") << owner << QByteArray("file pw") << false;
    // Read access for the group brings a warning but does not stop the daemon: the login must work
    // as in the other rows.
    QTest::newRow("group may read") << QByteArray("file pw\n") << (owner | int(QFile::ReadGroup))
                                    << QByteArray("file pw") << true;
    QTest::newRow("others may read") << QByteArray("file pw\n") << (owner | int(QFile::ReadOther))
                                     << QByteArray("file pw") << true;
}

void TestSorvaned::passwordFromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, permissions);
    QFETCH(QByteArray, login);
    QFETCH(bool, warned);

    // The file wins over the variable, which the fixture always sets.
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QString file = daemon.Path("password");
    Daemon::WriteFile(file, content);
    // Set after the file is written and before the daemon starts, as the daemon looks at the
    // permissions while starting.
    QVERIFY(QFile::setPermissions(file, QFile::Permissions(permissions)));
    QVERIFY(daemon.Start({"--password-file", file}));
    // Compared with the expected value and not just searched for, so the rows with owner-only
    // access also prove that no warning appears.
    QCOMPARE(daemon.Log().contains("warning: the password file " + file + " is readable by group or others"),
             warned);

    Client right(daemon.Port());
    Client environment(daemon.Port());
    QVERIFY(right.WaitConnected());
    QVERIFY(environment.WaitConnected());
    right.Send("PASS " + login + "\r\n");
    environment.Send(QByteArray("PASS ") + Daemon::Password + "\r\n");
    QTRY_COMPARE(right.Received(), QByteArray("PASS OK\r\n"));
    // The fixture's password must be refused, which shows that the variable is ignored and not
    // accepted beside the file. The longer limit allows for the delay before a refusal.
    QTRY_COMPARE_WITH_TIMEOUT(environment.Received(), QByteArray("PASS DENIED\r\n"), 10000);
    QVERIFY(!daemon.Log().contains("file pw"));
}

void TestSorvaned::hangupReadsThePasswordFileAgain()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    const QString file = daemon.Path("password");
    auto writePassword = [&](const QByteArray& content) {
        Daemon::WriteFile(file, content);
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    };
    writePassword("old pw\n");
    QVERIFY(daemon.Start({"--password-file", file}));
    Client before(daemon.Port());
    QVERIFY(before.WaitConnected());
    before.Send("PASS old pw\r\nNITF eth0\r\n");
    QTRY_VERIFY(before.Lines().size() >= 3);

    writePassword("new pw\n");
    QVERIFY(daemon.Signal(SIGHUP));
    // A signal is handled some time after it is sent. The new clients must wait for this line, or
    // their logins could still be checked against the old password.
    QTRY_VERIFY(daemon.Log().contains("SIGHUP: password read again from " + file +
                                      "; logins from now on use it, logged-in clients stay\n"));
    Client fresh(daemon.Port());
    Client stale(daemon.Port());
    QVERIFY(fresh.WaitConnected() && stale.WaitConnected());
    fresh.Send("PASS new pw\r\n");
    // The good login is finished before the bad one is sent. After a refusal the next password
    // from the same address is checked later, and both clients come from 127.0.0.1.
    QTRY_COMPARE(fresh.Received(), QByteArray("PASS OK\r\n"));
    stale.Send("PASS old pw\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(stale.Received(), QByteArray("PASS DENIED\r\n"), 10000);
    qsizetype streamed = before.Lines().size();
    QTRY_VERIFY(before.Lines().size() > streamed + 2); // logged in with the old one: stays
    QVERIFY(!before.Closed());

    // A file that cannot be used keeps the password in use.
    writePassword("\n");
    // The file now holds a line end alone, which leaves an empty password. At the start this would
    // be refused; in a running daemon it is logged and changes nothing.
    QVERIFY(daemon.Signal(SIGHUP));
    QTRY_VERIFY(daemon.Log().contains("SIGHUP: the password is empty; keeping the previous password\n"));
    // The second way to fail: the file cannot be opened at all. The reason and the decision to
    // keep the password are checked as two separate texts.
    QVERIFY(QFile::remove(file));
    QVERIFY(daemon.Signal(SIGHUP));
    QTRY_VERIFY(daemon.Log().contains("SIGHUP: keeping the previous password\n"));
    QVERIFY(daemon.Log().contains("cannot open the password file " + file));
    Client again(daemon.Port());
    QVERIFY(again.WaitConnected());
    again.Send("PASS new pw\r\n");
    // The password last read successfully still works. The refusal of the stale client may hold up
    // this check, hence the longer limit.
    QTRY_COMPARE_WITH_TIMEOUT(again.Received(), QByteArray("PASS OK\r\n"), 20000);
    QVERIFY(daemon.Running());
    QVERIFY(!daemon.Log().contains("old pw") && !daemon.Log().contains("new pw"));
}

void TestSorvaned::signalsAreLogged_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("message");

    QTest::newRow("SIGTERM") << int(SIGTERM) << true
                             << QStringLiteral("stopping on signal 15 (Terminated)\n");
    QTest::newRow("SIGINT") << int(SIGINT) << true << QStringLiteral("stopping on signal 2 (Interrupt)\n");
    // The fixture passes its password in the variable. There is no file to read again, so the
    // signal is logged and the daemon runs on.
    QTest::newRow("SIGHUP, password from the environment")
        << int(SIGHUP) << false
        << QStringLiteral(
               "SIGHUP: the password comes from SORVANED_PASSWORD, which cannot change; nothing to "
               "read again\n");
}

void TestSorvaned::signalsAreLogged()
{
    QFETCH(int, signal);
    QFETCH(bool, ends);
    QFETCH(QString, message);

    Daemon daemon;
    daemon.WriteCounters({{"eth0", 0, 0}});
    QVERIFY(daemon.Start());
    Client client(daemon.Port());
    QVERIFY(client.WaitConnected());
    client.LogInAndSelect("ITF eth0");
    QTRY_VERIFY(client.Lines().size() >= 3);
    if (ends) {
        QVERIFY(daemon.Stop(signal)); // exit code 0
        // Checking the end of the log fixes the order: first the signal, then the disconnect of
        // the one client, then the final line, with nothing after it.
        QVERIFY2(daemon.Log().endsWith(message + "sorvaned: disconnect " + client.Peer() +
                                       ": server stopping\nsorvaned: stopped\n"),
                 qPrintable(daemon.Log().right(300)));
        QTRY_VERIFY(client.Closed());
    } else {
        QVERIFY(daemon.Signal(signal));
        QTRY_VERIFY(daemon.Log().contains(message));
        qsizetype before = client.Lines().size();
        // The client logged in before the signal must still get its lines.
        QTRY_VERIFY(client.Lines().size() > before + 2);
        QVERIFY(daemon.Running());
    }
}

void TestSorvaned::servesTablesOfAnySize()
{
    // 30,000 interfaces, about 1.6 MiB of counters.
    std::vector<FakeInterface> many;
    // Interface i gets the counters i and 2 * i, so the values tell which row was read: veth29999
    // must show 29999 and 59998.
    for (int i = 0; i < 30000; ++i)
        many.push_back({"veth" + QByteArray::number(i), std::uint64_t(i), 2 * std::uint64_t(i)});
    Daemon daemon;
    daemon.WriteCounters(many);
    // Makes sure the table really is larger than 1 MiB; a smaller one would not test what the name
    // of the test promises.
    QVERIFY(QFileInfo(daemon.CountersPath()).size() > 1024 * 1024);
    QVERIFY(daemon.Start());
    Client first(daemon.Port());
    Client last(daemon.Port());
    QVERIFY(first.WaitConnected() && last.WaitConnected());
    // One client takes the first row and the other the last, so a table that was cut short while
    // reading would leave the second without its interface.
    first.LogInAndSelect("NITF veth0");
    last.LogInAndSelect("ITF veth29999");
    QTRY_VERIFY(first.Lines().size() >= 3 && last.Lines().size() >= 3);
    QCOMPARE(last.Lines().mid(0, 3), (QList<QByteArray>{"PASS OK", "IPADDR 0.0.0.0", "DATA 29999 59998"}));

    // One value in the last row changes, 29999 + 1000 = 30999, so the daemon must read the whole
    // file again to see it.
    many.back().Rx += 1000;
    daemon.WriteCounters(many);
    qsizetype index = 3;
    QCOMPARE(NextDifferentLine(last, index, "DATA 29999 59998"), QByteArray("DATA 30999 59998"));
    QVERIFY(!first.Closed());

    // Prints the daemon's peak and current memory use for information. No limit is checked, as the
    // figures depend on the machine.
    QFile status(QStringLiteral("/proc/%1/status").arg(daemon.ProcessId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:") || line.startsWith("VmRSS:"))
            qInfo("30,000 interfaces: %s", line.simplified().constData());
}

void TestSorvaned::helpAndVersion()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Help and version must work without a password, so the variable is taken out of the
    // environment.
    env.remove(QStringLiteral("SORVANED_PASSWORD"));
    Daemon version;
    QCOMPARE(version.RunToEnd({"--version"}, env), 0);
    QCOMPARE(version.Output().trimmed(), QByteArray(SORVANED_VERSION));

    // A second fixture keeps the output of the two runs apart.
    Daemon help;
    QCOMPARE(help.RunToEnd({"--help"}, env), 0);
    for (const char* text :
         {"--listen", "--port", "--password-file", "--interval", "--max-clients", "--allow", "--max-pending",
          "--max-pending-per-address", "--max-login-delay", "SORVANED_PASSWORD", "4664"})
        QVERIFY2(help.Output().contains(text), text);
    QVERIFY(!help.Output().contains("--counters-file")); // test options stay out of the help
    // The blank after the name matters: without it the text would also be found in
    // "--password-file", which the help has to contain.
    QVERIFY(!help.Output().contains("--password "));
}

// Sockets and child processes need an event loop but no windows, so the tests also run without a
// display.
QTEST_GUILESS_MAIN(TestSorvaned)
#include "TestSorvaned.moc"
