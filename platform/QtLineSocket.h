#pragma once

#include "LineSocket.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class QTcpSocket;

/// The monitor's TCP client over QTcpSocket. Every attempt gets a socket of its own, so nothing of
/// a replaced or closed attempt reaches the signals. Signals are emitted on the thread that owns
/// this object (the GUI thread).
///
/// Error codes keep the Windows Sockets numbers on every platform (10061 refused, 10054 reset,
/// 10060 timed out, 10051 network unreachable, 10065 host unreachable, 11001 host not found).
class QtLineSocket : public QObject, public LineSocket
{
    Q_OBJECT

public:
    explicit QtLineSocket(QObject* parent = nullptr);
    /// Drops any connection or attempt without emitting anything.
    ~QtLineSocket() override;

    /// Closes what is still held (as Close does, so a live connection emits Disconnected) and
    /// starts the lookup and connect of a new attempt once control is back in the event loop, so
    /// none of the new attempt's signals is emitted inside Open. Always returns true: a failure of
    /// the new attempt arrives as ErrorOccurred.
    bool Open(const std::string& host, std::uint16_t port) override;

    /// When connected, the flag drops and Disconnected is emitted before Close returns; a pending
    /// attempt is abandoned silently.
    void Close() override;

    /// Queues text for sending; ignored while not connected.
    void SendText(const std::string& text) override;

    bool Connected() const override { return FConnected; }

    /// Windows Sockets number for a Qt socket error; errorString tells the two kinds of
    /// NetworkError apart (network or host unreachable).
    static int ErrorCode(QAbstractSocket::SocketError error, const QString& errorString);

signals:
    /// The connection is established; Connected() is already true.
    void SocketConnected();
    /// All bytes that had arrived, in one piece.
    void Read(const std::string& text);
    /// The connection ended; Connected() is already false.
    void Disconnected();
    /// A socket error; Connected() is left as it was.
    void ErrorOccurred(int code);

private:
    void OnConnected(QTcpSocket* socket);
    void OnReadyRead(QTcpSocket* socket);
    void OnError(QTcpSocket* socket, QAbstractSocket::SocketError error);
    void OnClosed(QTcpSocket* socket);
    /// Cuts the current socket off from this object and returns it (nullptr when there is none).
    QTcpSocket* TakeSocket();

    QTcpSocket* FSocket = nullptr; // the current attempt or connection, nullptr when none
    bool FConnected = false;
    std::uint64_t FAttempt = 0; // grows whenever a socket is let go, so a deferred start knows it is stale
};
