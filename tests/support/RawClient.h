// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/// How a raw loopback client is made: what a QTcpSocket does not let a test choose.
struct RawClientOptions
{
    int ReceiveBuffer = 0;            // SO_RCVBUF before the connect; 0 keeps the system's
    in_addr_t From = INADDR_LOOPBACK; // local address (host order), another 127.0.0.0/8 one if wanted
    bool NonBlocking = false;         // the connect does not wait (EINPROGRESS counts as made)
};

/// Opens a TCP connection to 127.0.0.1:port as options say. Returns the descriptor, or -1 when the
/// socket cannot be made, bound or connected; connected tells whether the connect has completed.
inline int OpenRawConnection(quint16 port, const RawClientOptions& options, bool& connected)
{
    connected = false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (options.NonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    if (options.ReceiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.ReceiveBuffer, sizeof options.ReceiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(options.From);
    if (options.From != INADDR_LOOPBACK &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && !(options.NonBlocking && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    connected = result == 0;
    return fd;
}

/// A raw loopback client that reads only when asked: for clients that never read, send half a
/// handshake, or must see how the server ended the connection.
class RawClient
{
public:
    explicit RawClient(quint16 port, const RawClientOptions& options = {})
    {
        FSocket = OpenRawConnection(port, options, FConnected);
    }
    ~RawClient()
    {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return FConnected; }
    /// Sends all of text at once; false when the socket does not take it whole.
    bool Send(const QByteArray& text)
    {
        return ::send(FSocket, text.constData(), text.size(), MSG_NOSIGNAL) == text.size();
    }

    /// The client's address as the daemon logs it.
    QString Peer() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &length);
        return QStringLiteral("127.0.0.1:%1").arg(ntohs(local.sin_port));
    }

    /// True once the daemon has closed its end (end of stream or reset), reading and dropping
    /// what is there without waiting.
    bool ClosedByServer()
    {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }

    /// Reads what is left; true when the server's end has closed (end of stream or reset)
    /// within 10 s.
    bool DrainToClose()
    {
        char buffer[65536];
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            ssize_t n = ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (n < 0)
                QTest::qWait(10);
        }
        return false;
    }

private:
    int FSocket = -1;
    bool FConnected = false;
};
