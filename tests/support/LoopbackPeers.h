// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestCertificate.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// Waits (5 s at most) for the server to take the next connection (for a QSslServer: once its
/// handshake is over); the event loop runs meanwhile, as the client starts its connect from there.
inline QTcpSocket* AcceptPeer(QTcpServer& server)
{
    QDeadlineTimer deadline(5000);
    while (!server.hasPendingConnections() && !deadline.hasExpired())
        QTest::qWait(5);
    return server.nextPendingConnection();
}

/// What the peer receives until it holds `size` bytes or 5 s have passed.
inline QByteArray Receive(QTcpSocket& peer, qsizetype size)
{
    QByteArray received;
    QDeadlineTimer deadline(5000);
    while ((received += peer.readAll()).size() < size && !deadline.hasExpired())
        QTest::qWait(5);
    return received;
}

/// Lets the event loop run for a while so that late events, if any, can arrive.
inline void Settle()
{
    QTest::qWait(150);
}

/// A loopback port on which nothing listens.
inline quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

/// A server listening on 127.0.0.1 (port chosen by the system): plain, or TLS with certificate when
/// one is given. nullptr when it cannot listen.
inline std::unique_ptr<QTcpServer> ListenOnLoopback(const TestCertificate* certificate = nullptr)
{
    std::unique_ptr<QTcpServer> server;
    if (certificate) {
        auto tls = std::make_unique<QSslServer>();
        tls->setSslConfiguration(ServerTlsConfiguration(*certificate));
        server = std::move(tls);
    } else {
        server = std::make_unique<QTcpServer>();
    }
    if (!server->listen(QHostAddress::LocalHost, 0))
        return nullptr;
    return server;
}

/// Sends `chunks` chunks of `chunkBytes` across one loopback TCP connection, one chunk every
/// `pause` (fewer once `stop` is set), and reads them at the other end: traffic the kernel counts
/// on the loopback device. Returns the payload bytes that arrived.
inline std::uint64_t SendOverLoopback(int chunks, std::size_t chunkBytes, std::chrono::milliseconds pause,
                                      const std::atomic<bool>* stop = nullptr)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return 0;
    }
    std::atomic<std::uint64_t> arrived{0};
    std::thread reader([listener, &arrived] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; peer >= 0 && (n = ::read(peer, buffer.data(), buffer.size())) > 0;)
            arrived += static_cast<std::uint64_t>(n);
        if (peer >= 0)
            ::close(peer);
    });
    const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::vector<char> chunk(chunkBytes, 'x');
        for (int i = 0; i < chunks && !(stop && *stop); ++i) {
            for (std::size_t done = 0; done < chunk.size();) {
                const ssize_t n = ::write(sender, chunk.data() + done, chunk.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(pause);
        }
    }
    ::close(sender); // the reader sees the end
    reader.join();
    ::close(listener);
    return arrived;
}

/// Counts the connection requests (SYN without ACK) that reach a TCP port on 127.0.0.1, refused or
/// not, through a raw socket; needs the right to open one (root, or CAP_NET_RAW).
class SynCounter
{
public:
    explicit SynCounter(quint16 port)
        : FPort(port)
        , FSocket(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP))
    {}
    ~SynCounter()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    bool Usable() const { return FSocket >= 0; }

    /// Requests seen since the last call.
    int Take()
    {
        int count = 0;
        unsigned char packet[4096];
        ssize_t size;
        while ((size = ::recv(FSocket, packet, sizeof packet, 0)) > 0) {
            const std::size_t ipHeader = std::size_t{packet[0] & 0x0Fu} * 4;
            if (static_cast<std::size_t>(size) < ipHeader + 14)
                continue;
            const unsigned char* tcp = packet + ipHeader;
            const unsigned port = (unsigned{tcp[2]} << 8) | tcp[3];
            const unsigned flags = tcp[13];
            if (port == FPort && (flags & 0x02) != 0 && (flags & 0x10) == 0)
                ++count;
        }
        return count;
    }

private:
    quint16 FPort;
    int FSocket;
};

/// A 10 ms timer that records how late the event loop lets it run, while it exists.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double elapsed = double(FSince.nsecsElapsed()) / 1e6;
            FSince.start();
            FWorst = std::max(FWorst, elapsed - Interval);
            ++FRuns;
        });
        FSince.start();
        FTimer.start(Interval);
    }
    double WorstMilliseconds() const { return std::max(0.0, FWorst); }
    int Runs() const { return FRuns; }

private:
    static constexpr int Interval = 10;
    QTimer FTimer;
    QElapsedTimer FSince;
    double FWorst = 0;
    int FRuns = 0;
};

/// The most bytes a client hands over within one turn of the event loop, while it exists: a zero
/// timer marks each turn, Add counts what was handed over since the last mark.
class TurnMeter
{
public:
    TurnMeter()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            FThisTurn = 0;
            ++FTurns;
        });
        FTimer.start(0);
    }
    void Add(std::size_t bytes)
    {
        FThisTurn += bytes;
        FLargest = std::max(FLargest, FThisTurn);
    }
    std::size_t Largest() const { return FLargest; }
    int Turns() const { return FTurns; }

private:
    QTimer FTimer;
    std::size_t FThisTurn = 0;
    std::size_t FLargest = 0;
    int FTurns = 0;
};
