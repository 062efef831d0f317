// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>

class QHostInfo;
class QSocketNotifier;

/// Makes the TCP connection of a line client on a non-blocking socket of the operating system, with
/// QHostInfo for the name lookup.
///
/// Each attempt sends one connection request to each address the lookup gave, in turn, until one
/// is accepted (one request in all for an address or a name of one address); nothing is retried
/// behind the caller's back. The outcome is the connected descriptor,
/// which the caller then owns (its send buffer is already set), or the operating system's error as
/// a Windows Sockets number (SocketErrors::FromErrno: 10054 reset, 10061 refused, 10060 timed out,
/// 10051 network and 10065 host unreachable), or 11001 when the lookup finds no address.
class TcpConnector : public QObject
{
    Q_OBJECT

public:
    using ConnectedHandler = std::function<void(int descriptor)>;
    using FailedHandler = std::function<void(int code)>;

    /// sendBuffer: the system's send buffer asked for the socket (SO_SNDBUF).
    TcpConnector(int sendBuffer, QObject* parent = nullptr);
    /// Abandons a pending attempt silently.
    ~TcpConnector() override;

    /// Starts an attempt, abandoning any earlier one; exactly one of the handlers is called, unless
    /// Cancel or another Start comes first: from the event loop, or inside Start when a request fails
    /// at once (so Start is called from the event loop, not inside the caller's operation).
    void Start(const QString& host, std::uint16_t port, ConnectedHandler connected, FailedHandler failed);
    /// Abandons a pending attempt silently; its socket is closed.
    void Cancel();
    /// True between Start and the handler's call (or Cancel).
    bool Pending() const { return bool(FFailed); }

private:
    void OnLookedUp(std::uint64_t attempt, const QHostInfo& info);
    /// Sends the connection request to FAddresses[FNextAddress]; the outcome arrives at OnWritable.
    void ConnectNext();
    void OnWritable();
    /// The current address did not connect: the next address, or the failed handler.
    void AddressFailed(int code);
    void ReleaseSocket();

    int FSendBuffer;
    int FDescriptor = -1;
    QSocketNotifier* FWriteNotifier = nullptr; // a child, let go with deleteLater: it may be emitting
    QList<QHostAddress> FAddresses;            // of the current attempt
    qsizetype FNextAddress = 0;
    std::uint16_t FPort = 0;
    std::uint64_t FAttempt = 0; // grows whenever an attempt is let go
    ConnectedHandler FConnected;
    FailedHandler FFailed;
};
