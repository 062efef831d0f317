#pragma once

#include "LineSocket.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <cstdint>
#include <string>

/// The monitor's client for the traffic server's TLS port: QSslSocket, TLS 1.2 or 1.3. The server's
/// certificate is not checked against certificate authorities; it is pinned by its SHA-256
/// fingerprint ("AB:CD:..."), as the server logs it at start:
/// - with no fingerprint pinned, the first certificate is taken, Pinned tells its fingerprint
///   (to be stored) and the connection goes on;
/// - with one pinned, any other certificate ends the attempt with Failed and a text saying so,
///   before the connection counts as made: the monitor never sends its password to it.
/// The connection counts as made (Connected(), SocketConnected) once the handshake is over and the
/// certificate has passed. Before that, failures that the TCP layer names arrive as ErrorOccurred
/// with a Windows Sockets number, as the plain client reports them (10061 refused, 10060 timed out,
/// 10051/10065 unreachable, 11001 no such host); failures of TLS itself (a handshake that fails,
/// does not finish within HandshakeMilliseconds, or meets a server that closes: a plain port) arrive
/// as Failed with a text. Once connected it behaves as the plain client: a failed connection raises
/// ErrorOccurred, then Disconnected; the server's close (with or without TLS's close_notify) raises
/// Disconnected alone. Signals are emitted from the event loop, never inside Open, and a Close
/// caller excepted.
class QtTlsLineSocket : public QObject, public LineSocket
{
    Q_OBJECT

public:
    static constexpr int HandshakeMilliseconds = 10000;

    explicit QtTlsLineSocket(QObject* parent = nullptr);
    /// Drops any connection or attempt without emitting anything.
    ~QtTlsLineSocket() override;

    /// The fingerprint the next attempts must see; empty: none pinned yet.
    void SetPinnedFingerprint(const std::string& fingerprint) { FPinned = fingerprint; }
    const std::string& PinnedFingerprint() const { return FPinned; }

    /// Closes what is still held (a live connection emits Disconnected) and starts a new attempt
    /// from the event loop. Always returns true.
    bool Open(const std::string& host, std::uint16_t port) override;
    void Close() override;
    /// Sends text; ignored while not connected.
    void SendText(const std::string& text) override;
    bool Connected() const override { return FConnected; }

    /// The SHA-256 fingerprint of the certificate in the form "AB:CD:...".
    static std::string Fingerprint(const QSslCertificate& certificate);

signals:
    void SocketConnected();
    void Read(const std::string& text);
    void Disconnected();
    void ErrorOccurred(int code);
    /// The attempt ended for a reason of TLS, in words; nothing was sent.
    void Failed(const std::string& text);
    /// No fingerprint was pinned: this one has been, for this and later attempts.
    void Pinned(const std::string& fingerprint);

private:
    void OnEncrypted();
    void OnReadyRead();
    void OnDisconnected();
    void OnError(QAbstractSocket::SocketError error);
    void OnHandshakeTimeout();
    /// Ends the attempt that has not connected: the socket goes, then Failed(text).
    void AttemptFailed(const std::string& text);
    /// Lets the socket go without any of its signals reaching this object.
    void ReleaseSocket();

    QPointer<QSslSocket> FSocket;
    QTimer FHandshakeTimer;
    std::string FPinned;
    bool FConnected = false;
    std::uint64_t FAttempt = 0; // grows whenever an attempt or connection is let go
};
