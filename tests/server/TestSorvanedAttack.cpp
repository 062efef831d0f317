// SPDX-License-Identifier: GPL-3.0-or-later
// The real daemon under attack over loopback. A few logged-in clients stream counter lines at
// 0.2 s while a crowd of attackers arrives at once, stays silent, trickles a byte a second, sends
// endless lines, floods short lines or guesses passwords. The attackers must be answered and
// closed as the limits say, the logged-in clients must keep getting their lines, the password
// must stay out of the log and the daemon's memory must stay small.
#include "DaemonFixture.h"
#include "RawClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int IntervalMs = 200;
constexpr qint64 MaxWatcherGapMs = 3000;   // "still arrives", not a speed target
constexpr qint64 MaxMemoryKiB = 64 * 1024; // a bound against growth, not a target (about 24 MiB under ASan)

enum class Attack
{
    Silent,                // connects and sends nothing
    Trickle,               // sends its login one byte a second
    EndlessLine,           // a first line that never ends (and holds the password)
    EndlessAfterSelection, // logs in, selects, then a line that never ends
    WrongPassword,         // one wrong login each, some holding the password inside
    LineFlood,             // logs in, selects, then short lines as fast as the socket takes them
};

/// Raises this process's descriptor limit (the daemon inherits it); false when the hard limit
/// is too low.
bool RaiseDescriptorLimit(rlim_t needed)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

/// The daemon started by this process (there is one at a time), found through /proc.
qint64 DaemonPid()
{
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = stat.readAll();
        qsizetype close = text.lastIndexOf(')');
        if (close < 0 || !text.left(close).endsWith("(sorvaned"))
            continue;
        QList<QByteArray> fields = text.mid(close + 2).split(' '); // state, parent, ...
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            return pid;
    }
    return -1;
}

/// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1.
qint64 StatusKiB(qint64 pid, const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

/// One raw loopback connection, driven without blocking by Crowd::Pump.
struct Peer
{
    int Fd = -1;
    bool Connected = false;
    bool Closed = false;
    QByteArray Out;      // still to be sent
    QByteArray Received; // the first 4 KiB
    qint64 Since = -1;   // connect started, or the greeting sent (see Crowd::Connect)
    qint64 ReplyAt = -1; // first byte received
    qint64 ClosedAt = -1;
    bool TrackLines = false;
    bool TimeFromGreeting = false; // Since moves to the moment the greeting is sent
    QList<qint64> LineTimes;       // arrival of each line end, when tracked
};

/// Many raw, non-blocking loopback clients, polled together; the times are those of one clock.
class Crowd
{
public:
    explicit Crowd(const QElapsedTimer& clock)
        : FClock(clock)
    {}
    ~Crowd()
    {
        for (Peer& peer : FPeers)
            if (peer.Fd >= 0)
                ::close(peer.Fd);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    /// Starts count connections from the loopback address from (host order, 127.0.0.1 unless
    /// given), each with greeting queued; false when a socket cannot be made. With
    /// timeFromGreeting, a peer's Since is when its greeting has been sent, not the connect.
    bool Connect(quint16 port, int count, const QByteArray& greeting, bool trackLines = false,
                 bool timeFromGreeting = false, in_addr_t from = INADDR_LOOPBACK)
    {
        for (int i = 0; i < count; ++i) {
            Peer peer;
            peer.Since = FClock.elapsed();
            peer.Out = greeting;
            peer.TrackLines = trackLines;
            peer.TimeFromGreeting = timeFromGreeting;
            peer.Fd = OpenRawConnection(port, {.From = from, .NonBlocking = true}, peer.Connected);
            if (peer.Fd < 0)
                return false;
            FPeers.push_back(std::move(peer));
        }
        return true;
    }

    /// Sends, receives and notes closes for every peer that is ready; never waits.
    void Pump()
    {
        std::vector<pollfd> polled;
        std::vector<Peer*> owners;
        for (Peer& peer : FPeers) {
            if (peer.Closed)
                continue;
            short events = POLLIN;
            if (!peer.Connected || !peer.Out.isEmpty())
                events |= POLLOUT;
            polled.push_back({peer.Fd, events, 0});
            owners.push_back(&peer);
        }
        if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0)
            return;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents != 0)
                Serve(*owners[i], polled[i].revents);
        }
    }

    std::vector<Peer>& Peers() { return FPeers; }
    int ClosedCount() const
    {
        return int(std::count_if(FPeers.begin(), FPeers.end(), [](const Peer& peer) { return peer.Closed; }));
    }

private:
    void Serve(Peer& peer, short revents)
    {
        const qint64 now = FClock.elapsed();
        if (!peer.Connected) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(peer.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                Finish(peer, now);
                return;
            }
            peer.Connected = true;
        }
        if ((revents & POLLOUT) && !peer.Out.isEmpty()) {
            ssize_t sent =
                ::send(peer.Fd, peer.Out.constData(), peer.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                peer.Out.remove(0, sent);
                if (peer.Out.isEmpty() && peer.TimeFromGreeting) {
                    peer.Since = now;
                    peer.TimeFromGreeting = false;
                }
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Finish(peer, now);
                return;
            }
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(peer.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (peer.ReplyAt < 0)
                    peer.ReplyAt = now;
                if (peer.Received.size() < 4096)
                    peer.Received.append(buffer, std::min<qsizetype>(n, 4096 - peer.Received.size()));
                if (peer.TrackLines)
                    for (ssize_t i = 0; i < n; ++i)
                        if (buffer[i] == '\n')
                            peer.LineTimes.append(now);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                Finish(peer, now); // end of stream, reset or refused
            return;
        }
    }

    static void Finish(Peer& peer, qint64 now)
    {
        peer.Closed = true;
        peer.ClosedAt = now;
        ::close(peer.Fd);
        peer.Fd = -1;
    }

    const QElapsedTimer& FClock;
    std::vector<Peer> FPeers;
};

/// The longest wait between two lines (or the window's edges) within [from, to].
qint64 LongestGap(const QList<qint64>& times, qint64 from, qint64 to)
{
    qint64 last = -1;
    qint64 longest = 0;
    for (qint64 time : times) {
        if (last >= 0 && time > from)
            longest = std::max(longest, time - std::max(last, from));
        last = time;
        if (time > to)
            break;
    }
    if (last < to)
        longest = std::max(longest, to - std::max(last, from));
    return longest;
}

QByteArray Login()
{
    return QByteArray("PASS ") + Daemon::Password + "\r\n";
}

/// The daemon at a 0.2 s interval with four logged-in clients (two per mode) whose lines are timed.
class Siege
{
public:
    /// See Daemon::Prepare for the daemon's log pipe and descriptor limit.
    explicit Siege(bool logThroughPipe = false, rlim_t descriptors = 0)
        : FWatchers(FClock)
    {
        FClock.start();
        FPrepared = FDaemon.Prepare(logThroughPipe, descriptors);
    }

    /// Starts the daemon and the logged-in clients; empty when all four stream, else why not.
    QString Start(const QStringList& options)
    {
        FDaemon.WriteCounters({{"eth0", 0, 0}});
        if (!FPrepared)
            return QStringLiteral("the daemon's log pipe cannot be made");
        if (!FDaemon.Start(options + QStringList{"--interval", QString::number(IntervalMs / 1000.0)}))
            return QStringLiteral("the daemon did not start: ") + FDaemon.Log();
        FPid = DaemonPid();
        if (FPid <= 0)
            return QStringLiteral("the daemon's process is not found");
        if (!FWatchers.Connect(FDaemon.Port(), 2, Login() + "NITF eth0\r\n", true) ||
            !FWatchers.Connect(FDaemon.Port(), 2, Login() + "ITF eth0\r\n", true))
            return QStringLiteral("cannot connect the logged-in clients");
        if (!WaitForLines(4))
            return QStringLiteral("the logged-in clients do not stream");
        return {};
    }

    /// Pumps the logged-in clients and the daemon's log for a moment.
    void Pump()
    {
        FWatchers.Pump();
        QTest::qWait(2);
    }

    /// Empty when every logged-in client is open, waited less than MaxWatcherGapMs for a line
    /// within [from, to] and still gets lines; else what went wrong. longest gets the longest wait.
    QString CheckWatchers(qint64 from, qint64 to, qint64& longest)
    {
        longest = 0;
        for (const Peer& watcher : FWatchers.Peers()) {
            if (watcher.Closed)
                return QStringLiteral("a logged-in client was closed");
            longest = std::max(longest, LongestGap(watcher.LineTimes, from, to));
        }
        if (longest >= MaxWatcherGapMs)
            return QStringLiteral("a logged-in client waited %1 ms for a line").arg(longest);
        if (!WaitForLines(FWatchers.Peers().front().LineTimes.size() + 2))
            return QStringLiteral("the logged-in clients get no more lines");
        return {};
    }

    Daemon& Server() { return FDaemon; }
    /// Lines the logged-in clients received within [from, to].
    int WatcherLines(qint64 from, qint64 to)
    {
        int lines = 0;
        for (const Peer& watcher : FWatchers.Peers())
            lines += int(std::count_if(watcher.LineTimes.begin(), watcher.LineTimes.end(),
                                       [&](qint64 time) { return time >= from && time <= to; }));
        return lines;
    }
    /// What the first logged-in client of this mode ("NDATA" or "DATA") received.
    QByteArray WatcherText(const QByteArray& mode)
    {
        for (const Peer& watcher : FWatchers.Peers())
            if (watcher.Received.contains("\n" + mode + " "))
                return watcher.Received;
        return {};
    }
    const QElapsedTimer& Clock() const { return FClock; }
    qint64 Pid() const { return FPid; }

private:
    bool WaitForLines(qsizetype lines)
    {
        QElapsedTimer waited;
        waited.start();
        auto enough = [&] {
            return std::all_of(FWatchers.Peers().begin(), FWatchers.Peers().end(),
                               [&](const Peer& peer) { return peer.LineTimes.size() >= lines; });
        };
        while (!enough() && waited.elapsed() < 10000)
            Pump();
        return enough();
    }

    QElapsedTimer FClock;
    Daemon FDaemon;
    bool FPrepared = false;
    Crowd FWatchers;
    qint64 FPid = -1;
};

} // namespace

Q_DECLARE_METATYPE(Attack)

class TestSorvanedAttack : public QObject
{
    Q_OBJECT

private slots:
    void attackersDoNotStarveLoggedInClients_data();
    void attackersDoNotStarveLoggedInClients();
    void guessingAddressesDoNotKeepOthersOut_data();
    void guessingAddressesDoNotKeepOthersOut();
    void passwordInTheSelectionIsNotLogged_data();
    void passwordInTheSelectionIsNotLogged();
    void serviceGoesOnWhenTheLogStallsOrDescriptorsRunOut_data();
    void serviceGoesOnWhenTheLogStallsOrDescriptorsRunOut();
};

void TestSorvanedAttack::attackersDoNotStarveLoggedInClients_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("attackers");
    QTest::addColumn<QString>("reason");   // the log line of each attacker that is closed
    QTest::addColumn<int>("closed");       // attackers closed by the daemon, the others stay
    QTest::addColumn<int>("waitMs");       // least time from connect (or login) to the close (or reply)
    QTest::addColumn<QByteArray>("reply"); // what each attacker receives first
    QTest::addColumn<bool>("onlyThat");    // and nothing else

    const QByteArray streaming("PASS OK\r\nIPADDR 0.0.0.0\r\n");
    // The 4 logged-in clients come from 127.0.0.1 as the attackers do (but for the wrong
    // passwords), and log in before the attack: all 4 places of 127.0.0.1 are the attackers'.
    QTest::newRow("2,000 at once from one address")
        << QStringList{"--login-timeout", "60"} << Attack::Silent << 2000
        << QStringLiteral(" connections from 127\\.0\\.0\\.1 are waiting for their login already$") << 1996
        << 0 << QByteArray() << true;
    QTest::newRow("2,000 silent within the limits")
        << QStringList{"--max-pending", "2100", "--max-pending-per-address", "2100", "--login-timeout", "2"}
        << Attack::Silent << 2000 << QStringLiteral(": no login within 2 s$") << 2000 << 1900 << QByteArray()
        << true;
    QTest::newRow("one byte a second")
        << QStringList{"--login-timeout", "3", "--max-pending-per-address", "50"} << Attack::Trickle << 50
        << QStringLiteral(": no login within 3 s$") << 50 << 2900 << QByteArray() << true;
    QTest::newRow("endless first line")
        << QStringList{"--max-pending", "300", "--max-pending-per-address", "300"} << Attack::EndlessLine
        << 200 << QStringLiteral(": line longer than 1024 bytes$") << 200 << 0 << QByteArray() << true;
    QTest::newRow("endless line after the selection")
        << QStringList{"--max-clients", "300", "--max-pending", "300", "--max-pending-per-address", "300"}
        << Attack::EndlessAfterSelection << 200 << QStringLiteral(": line longer than 1024 bytes$") << 200
        << 0 << streaming << false;
    QTest::newRow("1,000 wrong passwords from as many addresses")
        << QStringList{"--max-pending", "1100"} << Attack::WrongPassword << 1000
        << QStringLiteral(": login refused$") << 1000 << 900 << QByteArray("PASS DENIED\r\n") << true;
    QTest::newRow("line flood after the selection")
        << QStringList{"--max-pending-per-address", "20"} << Attack::LineFlood << 20 << QString() << 0 << 0
        << streaming << false;
}

void TestSorvanedAttack::attackersDoNotStarveLoggedInClients()
{
    QFETCH(QStringList, options);
    QFETCH(Attack, attack);
    QFETCH(int, attackers);
    QFETCH(QString, reason);
    QFETCH(int, closed);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, reply);
    QFETCH(bool, onlyThat);

    if (!RaiseDescriptorLimit(rlim_t(attackers) + 512))
        QSKIP(
            "the descriptor limit cannot be raised enough for this crowd (raise the hard limit: ulimit -Hn)");

    Siege siege;
    QString problem = siege.Start(options);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    Daemon& daemon = siege.Server();
    const QElapsedTimer& clock = siege.Clock();
    const qint64 rssBefore = StatusKiB(siege.Pid(), "VmRSS");

    // The attack, until the daemon has closed every attacker it is to close (at most 40 s);
    // a flood runs for 5 s.
    Crowd crowd(clock);
    QByteArray greeting;
    if (attack == Attack::EndlessLine)
        greeting = "PASS " + QByteArray(Daemon::Password);
    else if (attack == Attack::EndlessAfterSelection || attack == Attack::LineFlood)
        greeting = Login() + "NITF eth0\r\n";
    const qint64 attackStart = clock.elapsed();
    if (attack == Attack::WrongPassword) {
        // Most attempts hold the password with something around it: logging an attempt would
        // put the password in the log.
        const QByteArray password(Daemon::Password);
        for (int i = 0; i < attackers; ++i) {
            const QByteArray attempts[] = {"hunter" + QByteArray::number(i), password + "x", "x" + password,
                                           password + " ", password.chopped(1)};
            // One attempt per address (127.1.x.y): each is checked at once.
            QVERIFY(crowd.Connect(daemon.Port(), 1, "PASS " + attempts[i % 5] + "\r\n", false, true,
                                  0x7f010001 + in_addr_t(i)));
        }
    } else {
        QVERIFY2(crowd.Connect(daemon.Port(), attackers, attack == Attack::Trickle ? QByteArray() : greeting),
                 "cannot open the attackers' sockets");
    }
    const QByteArray trickled = Login() + "NITF eth0\r\n";
    qint64 nextTrickle = attackStart;
    int trickledBytes = 0;
    const qint64 limit = attackStart + (attack == Attack::LineFlood ? 5000 : 40000);
    while (clock.elapsed() < limit && (attack == Attack::LineFlood || crowd.ClosedCount() < closed)) {
        for (Peer& peer : crowd.Peers()) {
            if (peer.Closed)
                continue;
            if (attack == Attack::EndlessLine && peer.Out.size() < 16384)
                peer.Out += QByteArray(4096, 'w');
            else if (attack == Attack::EndlessAfterSelection && peer.Received.contains("IPADDR") &&
                     peer.Out.size() < 16384)
                peer.Out += QByteArray(4096, 'w');
            else if (attack == Attack::LineFlood && peer.Out.size() < 16384)
                peer.Out += QByteArray("ITF eth0\r\n").repeated(400);
        }
        if (attack == Attack::Trickle && clock.elapsed() >= nextTrickle && trickledBytes < trickled.size()) {
            for (Peer& peer : crowd.Peers())
                peer.Out += trickled[trickledBytes];
            ++trickledBytes;
            nextTrickle += 1000;
        }
        crowd.Pump();
        siege.Pump();
    }
    const qint64 attackEnd = clock.elapsed();

    // The attackers: the right ones closed, for the right reason, not before their time, and
    // answered with nothing but what the protocol allows.
    QCOMPARE(crowd.ClosedCount(), closed);
    QTRY_COMPARE_WITH_TIMEOUT(reason.isEmpty() ? 0 : EventCount(daemon.Log(), reason), closed, 10000);
    for (const Peer& peer : crowd.Peers()) {
        if (onlyThat)
            QCOMPARE(peer.Received, reply);
        else
            QVERIFY2(peer.Received.startsWith(reply), peer.Received.left(80).constData());
        if (waitMs > 0) {
            qint64 answeredAt = peer.ReplyAt >= 0 ? peer.ReplyAt : peer.ClosedAt;
            QVERIFY2(answeredAt - peer.Since >= waitMs, qPrintable(QString::number(answeredAt - peer.Since)));
        }
        if (attack == Attack::LineFlood)
            QVERIFY(peer.Received.contains("\r\nNDATA 0 0\r\n")); // the flooders are served too
    }

    // The logged-in clients got their lines all along and still get them.
    qint64 longestGap = 0;
    problem = siege.CheckWatchers(attackStart, attackEnd, longestGap);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // A newcomer from another address is served as usual, whatever the attackers still hold.
    Crowd newcomer(clock);
    QVERIFY(newcomer.Connect(daemon.Port(), 1, Login() + "ITF eth0\r\n", false, false, 0x7f000003));
    QElapsedTimer waited;
    waited.start();
    while (newcomer.Peers().front().Received.count('\n') < 3 && !newcomer.Peers().front().Closed &&
           waited.elapsed() < 10000) {
        newcomer.Pump();
        siege.Pump();
    }
    QCOMPARE(newcomer.Peers().front().Received, QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nDATA 0 0\r\n"));

    // Small memory, no password in the log.
    const qint64 rssAfter = StatusKiB(siege.Pid(), "VmRSS");
    const qint64 peak = StatusKiB(siege.Pid(), "VmHWM");
    qInfo("attack %lld ms, longest wait for a line %lld ms; VmRSS %lld KiB before, %lld KiB after, VmHWM "
          "%lld KiB",
          attackEnd - attackStart, longestGap, rssBefore, rssAfter, peak);
    QVERIFY(rssBefore > 0 && rssAfter > 0 && peak > 0);
    QVERIFY2(rssAfter < MaxMemoryKiB && peak < MaxMemoryKiB, qPrintable(QString::number(peak)));
    QVERIFY(daemon.Running());
    QVERIFY(daemon.Stop());
    QVERIFY(!daemon.Log().contains(Daemon::Password));
}

void TestSorvanedAttack::guessingAddressesDoNotKeepOthersOut_data()
{
    QTest::addColumn<int>("addresses"); // guessing from 127.0.0.2 on
    QTest::addColumn<int>("giveUpMs");  // a guesser leaves after this long without an answer; 0: waits

    QTest::newRow("one address, waiting for each answer") << 1 << 0;
    // A right password is answered at once: a guesser that hears nothing within 50 ms knows its
    // guess was wrong and could try the next at once, were the checks not spaced per address.
    QTest::newRow("one address, giving up after 50 ms") << 1 << 50;
    // 16 addresses with 4 places each fill all 64; a newcomer takes one from them.
    QTest::newRow("16 addresses filling every place") << 16 << 0;
}

void TestSorvanedAttack::guessingAddressesDoNotKeepOthersOut()
{
    // Every guessing address keeps 8 connections going, more than its places, each sending a
    // wrong password and starting over once closed. Meanwhile 127.0.0.1 logs in with the right
    // one: it is answered at once, and the logged-in clients keep getting their lines.
    QFETCH(int, addresses);
    QFETCH(int, giveUpMs);

    Siege siege;
    QString problem = siege.Start({});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QElapsedTimer& clock = siege.Clock();

    struct Guesser
    {
        std::unique_ptr<Crowd> Attempt;
        in_addr_t From;
    };
    std::vector<Guesser> guessers;
    for (int address = 0; address < addresses; ++address)
        for (int i = 0; i < 8; ++i)
            guessers.push_back({nullptr, in_addr_t(0x7f000002 + address)});
    int made = 0;
    bool answeredEarly = false;
    std::unique_ptr<Crowd> newcomer;
    const qint64 attackStart = clock.elapsed();
    const qint64 attackEnd = attackStart + 3000;
    while (clock.elapsed() < attackEnd || (newcomer && newcomer->Peers().front().Received.count('\n') < 3 &&
                                           clock.elapsed() < attackEnd + 10000)) {
        for (Guesser& guesser : guessers) {
            if (guesser.Attempt) {
                const Peer& peer = guesser.Attempt->Peers().front();
                const bool waited = peer.Out.isEmpty() && clock.elapsed() - peer.Since > giveUpMs;
                answeredEarly = answeredEarly || (giveUpMs > 0 && !waited && !peer.Received.isEmpty());
                if (!peer.Closed && !(giveUpMs > 0 && waited))
                    continue;
            }
            if (clock.elapsed() >= attackEnd) {
                guesser.Attempt.reset();
                continue;
            }
            guesser.Attempt = std::make_unique<Crowd>(clock); // closes the previous attempt
            QVERIFY(guesser.Attempt->Connect(siege.Server().Port(), 1,
                                             "PASS guess" + QByteArray::number(made++) + "\r\n", false, true,
                                             guesser.From));
        }
        if (!newcomer && clock.elapsed() >= attackStart + 1500) {
            newcomer = std::make_unique<Crowd>(clock);
            QVERIFY(newcomer->Connect(siege.Server().Port(), 1, Login() + "NITF eth0\r\n"));
        }
        for (Guesser& guesser : guessers)
            if (guesser.Attempt)
                guesser.Attempt->Pump();
        if (newcomer)
            newcomer->Pump();
        siege.Pump();
    }
    guessers.clear();
    QVERIFY(!answeredEarly); // a refusal comes after the delay only

    // The right password from another address: answered at once, served as usual.
    QVERIFY(newcomer);
    const Peer& login = newcomer->Peers().front();
    QVERIFY2(login.Received.startsWith("PASS OK\r\nIPADDR 0.0.0.0\r\nNDATA "), login.Received.constData());
    const qint64 loginMs = login.ReplyAt - login.Since;
    QVERIFY2(loginMs < 1500, qPrintable(QString::number(loginMs)));

    qint64 longestGap = 0;
    problem = siege.CheckWatchers(attackStart, attackEnd, longestGap); // also gives the log time to arrive
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Each address had its passwords checked about once a second at most, however many it sent.
    const QString& log = siege.Server().Log();
    const int seconds = int((attackEnd - attackStart + 999) / 1000);
    int refusedInAll = 0;
    for (int address = 0; address < addresses; ++address) {
        const int refused =
            EventCount(log, QStringLiteral("login refused from 127\\.0\\.0\\.%1(:|$)").arg(address + 2));
        QVERIFY2(refused >= 1 && refused <= seconds + 1,
                 qPrintable(QStringLiteral("127.0.0.%1: %2 refused").arg(address + 2).arg(refused)));
        refusedInAll += refused;
    }
    qInfo(
        "%d attempts from %d addresses, %d passwords refused in %d s; correct login answered after %lld ms; "
        "longest wait for a line %lld ms",
        made, addresses, refusedInAll, seconds, loginMs, longestGap);
    QVERIFY(made > addresses * (seconds + 1)); // the guessers did try far more often
    if (addresses * 4 >= 64) // the places were all taken: the newcomer got one from a guesser
        QVERIFY(log.contains(": making room for a connection from another address\n"));
    QVERIFY(!log.contains(Daemon::Password));
}

void TestSorvanedAttack::passwordInTheSelectionIsNotLogged_data()
{
    QTest::addColumn<QByteArray>("selection");

    const QByteArray password(Daemon::Password);
    QTest::newRow("classic") << "ITF " + password;
    QTest::newRow("new, inside") << "NITF eth0" + password + "x";
    QTest::newRow("long") << "ITF " + QByteArray(100, 'a') + password;
}

void TestSorvanedAttack::passwordInTheSelectionIsNotLogged()
{
    // Password and interface mixed up in a monitor's settings: the name is rejected as usual,
    // but the log does not show it.
    QFETCH(QByteArray, selection);

    Siege siege;
    QString problem = siege.Start({});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    Crowd client(siege.Clock());
    QVERIFY(client.Connect(siege.Server().Port(), 1, Login() + selection + "\r\n"));
    QElapsedTimer waited;
    waited.start();
    while (!client.Peers().front().Closed && waited.elapsed() < 10000) {
        client.Pump();
        siege.Pump();
    }
    QCOMPARE(client.Peers().front().Received, QByteArray("PASS OK\r\nERROR\r\n"));
    QTRY_VERIFY(siege.Server().Log().contains(": unknown interface\n"));
    QVERIFY(siege.Server().Log().contains(
        " selected an unknown interface: (not shown, it holds the password)\n"));
    QVERIFY(!siege.Server().Log().contains(Daemon::Password));
}

void TestSorvanedAttack::serviceGoesOnWhenTheLogStallsOrDescriptorsRunOut_data()
{
    QTest::addColumn<bool>("stallLog");   // standard error is a pipe that nobody reads, and full
    QTest::addColumn<int>("descriptors"); // the daemon's descriptor limit (soft and hard), or 0
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("attackers");      // silent connections, all at once
    QTest::addColumn<QString>("limitsLine"); // logged at start, or empty

    QTest::newRow("stalled log, 3,000 connections without a password")
        << true << 0 << QStringList{"--login-timeout", "1"} << 3000 << QString();
    QTest::newRow("descriptor limit of 64, 70 idle connections")
        << false << 64 << QStringList{"--login-timeout", "30", "--max-pending-per-address", "100"} << 70
        << QStringLiteral("connection limits lowered to what the descriptor limit of 64 allows: client limit "
                          "22 (instead of 64), 22 places for connections waiting for their login (instead of "
                          "64)\n");
}

void TestSorvanedAttack::serviceGoesOnWhenTheLogStallsOrDescriptorsRunOut()
{
    QFETCH(bool, stallLog);
    QFETCH(int, descriptors);
    QFETCH(QStringList, options);
    QFETCH(int, attackers);
    QFETCH(QString, limitsLine);

    if (!RaiseDescriptorLimit(rlim_t(attackers) + 512))
        QSKIP(
            "the descriptor limit cannot be raised enough for this crowd (raise the hard limit: ulimit -Hn)");
    Siege siege(stallLog, rlim_t(descriptors));
    QString problem = siege.Start(options);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    Daemon& daemon = siege.Server();
    const QElapsedTimer& clock = siege.Clock();
    if (!limitsLine.isEmpty())
        QVERIFY2(daemon.Log().contains(limitsLine), qPrintable(daemon.Log()));
    if (stallLog)
        QVERIFY(daemon.StallLog());

    // The crowd, held for 3 s; the counters change half-way.
    Crowd crowd(clock);
    const qint64 attackStart = clock.elapsed();
    QVERIFY(crowd.Connect(daemon.Port(), attackers, QByteArray()));
    bool changed = false;
    while (clock.elapsed() < attackStart + 3000) {
        if (!changed && clock.elapsed() > attackStart + 1500) {
            daemon.WriteCounters({{"eth0", 5000, 7000}});
            changed = true;
        }
        crowd.Pump();
        siege.Pump();
    }
    const qint64 attackEnd = clock.elapsed();

    // A newcomer logs in as usual while the log is still stalled (the idle crowd keeps every
    // place for connections from its address, so there is none for one more).
    auto logIn = [&] {
        Crowd newcomer(clock);
        if (!newcomer.Connect(daemon.Port(), 1, Login() + "ITF eth0\r\n"))
            return QByteArray("cannot connect");
        QElapsedTimer waited;
        waited.start();
        while (newcomer.Peers().front().Received.count('\n') < 3 && waited.elapsed() < 10000) {
            newcomer.Pump();
            crowd.Pump();
            siege.Pump();
        }
        return newcomer.Peers().front().Received;
    };
    if (stallLog)
        QCOMPARE(logIn(), QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nDATA 5000 7000\r\n"));

    qint64 longestGap = 0;
    problem = siege.CheckWatchers(attackStart, attackEnd, longestGap);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(siege.WatcherText("NDATA").contains("\r\nNDATA 5000 7000\r\n"));
    QVERIFY(siege.WatcherText("DATA").contains("\r\nDATA 5000 7000\r\n"));
    const int served = siege.WatcherLines(attackStart, attackEnd);
    qInfo("%d connections held %lld ms: %d lines served to the 4 logged-in clients (%d expected at one per "
          "interval), longest wait for a line %lld ms",
          attackers, attackEnd - attackStart, served, int(4 * (attackEnd - attackStart) / IntervalMs),
          longestGap);

    if (stallLog) {
        // Read again, the log says how many lines it lost, in the next line that gets through.
        daemon.ResumeLog();
        QCOMPARE(logIn(), QByteArray("PASS OK\r\nIPADDR 0.0.0.0\r\nDATA 5000 7000\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            daemon.Log().contains(" log lines dropped (the log did not take them in time)\n"), 10000);
        static const QRegularExpression dropped(QStringLiteral("sorvaned: (\\d+) log lines dropped"));
        qInfo("log: %s lines dropped while it was stalled",
              qPrintable(dropped.match(daemon.Log()).captured(1)));
    }
    QVERIFY(daemon.Running());
    QVERIFY(daemon.Stop());
    QVERIFY(!daemon.Log().contains("Too many open files"));
    QVERIFY(!daemon.Log().contains("cannot read the interfaces"));
    QVERIFY(!daemon.Log().contains("accept failed"));
}

QTEST_GUILESS_MAIN(TestSorvanedAttack)
#include "TestSorvanedAttack.moc"
