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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

/// A traffic server on a thread of its own with a blocking POSIX socket, for a peer that must send
/// faster than an event loop would let it. It listens on 127.0.0.1 (port chosen by the system) and
/// plays its script on the first connection. Every wait is bounded; the destructor cuts the
/// connection and joins the thread, also when a test failed half-way.
class BlockingPeer
{
public:
    using Script = std::function<void(BlockingPeer&)>;

    /// receiveBuffer: the system's receive buffer of each connection in bytes (0: the default).
    explicit BlockingPeer(int receiveBuffer = 0)
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener >= 0 && receiveBuffer > 0) // inherited by the accepted connections
            ::setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 4) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        FPort = ntohs(address.sin_port);
    }

    ~BlockingPeer()
    {
        FStop = true;
        const int connection = FConnection.exchange(-1);
        if (connection >= 0)
            ::shutdown(connection, SHUT_RDWR); // wakes a blocked send or receive
        if (FThread.joinable())
            FThread.join();
        if (connection >= 0)
            ::close(connection);
        if (FListener >= 0)
            ::close(FListener);
    }

    quint16 Port() const { return FPort; }

    /// Starts the script on the first connection that arrives within 10 s.
    void Run(Script script) { Run(std::vector<Script>{std::move(script)}); }

    /// Plays the scripts on consecutive connections, each arriving within 10 s of the last script's
    /// end; a connection still open when the next one comes is closed.
    void Run(std::vector<Script> scripts)
    {
        FThread = std::thread([this, scripts = std::move(scripts)] {
            for (const Script& script : scripts) {
                pollfd listening{FListener, POLLIN, 0};
                if (FStop || ::poll(&listening, 1, 10000) != 1) {
                    Fail("no connection within 10 s");
                    return;
                }
                const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    Fail("accept failed");
                    return;
                }
                const timeval limit{10, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                const int previous = FConnection.exchange(connection);
                if (previous >= 0)
                    ::close(previous);
                script(*this);
            }
        });
    }

    /// Why the script stopped early; empty when it ran through.
    QString Failure() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FFailure;
    }

    // For the script.

    /// Receives exactly text.size() bytes within 10 s and compares them with text.
    bool Expect(std::string_view text)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < text.size() && !FStop) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{FConnection, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1)
                break;
            char buffer[256];
            const std::size_t want = std::min(sizeof buffer, text.size() - received.size());
            const ssize_t n = ::recv(FConnection, buffer, want, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        if (received == text)
            return true;
        Fail("expected \"" + std::string(text) + "\", received \"" + received + "\"");
        return false;
    }

    /// Sends all of data, blocking while the client's window is full.
    bool SendAll(std::string_view data)
    {
        while (!data.empty() && !FStop) {
            const ssize_t n = ::send(FConnection, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                Fail("send failed");
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return data.empty();
    }

    /// Answers the login and reads the interface selection.
    bool LogIn(std::string_view selection)
    {
        return Expect("PASS pw\r\n") && SendAll("PASS OK\r\n") && Expect(selection);
    }

    /// Sends chunk again and again until the client ends the connection (or 60 s have passed);
    /// returns the bytes sent. Not a failure: the client is expected to end it.
    std::size_t Flood(std::string_view chunk)
    {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!FStop && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::send(FConnection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    /// Ends the connection with a reset (RST) instead of an orderly close.
    void Reset()
    {
        const int connection = FConnection.exchange(-1);
        if (connection < 0)
            return;
        const linger hard{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(connection);
    }

    /// Keeps the connection open until the peer is destroyed.
    void Linger()
    {
        while (!FStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FFailure.isEmpty())
            FFailure = QString::fromStdString(why);
    }

    int FListener = -1;
    quint16 FPort = 0;
    std::atomic<int> FConnection{-1};
    std::atomic<bool> FStop{false};
    mutable std::mutex FMutex;
    QString FFailure;
    std::thread FThread;
};
