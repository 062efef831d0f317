// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QtLineClient.h"
#include "TcpConnector.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <cstdint>
#include <string>

/// The monitor's client for the traffic server's TLS port: QSslSocket, TLS 1.2 or 1.3, over the
/// connection that TcpConnector makes, as for the plain client (one connection request per address
/// and attempt, the same error numbers). The server's
/// certificate is not checked against certificate authorities; it is pinned by its SHA-256
/// fingerprint ("AB:CD:..."), as the server logs it at start. Only the pinned certificate passes;
/// any other one, and any one while none is pinned, is met after the handshake and before the
/// connection counts as made, so nothing is ever sent to it:
/// - Refuse (the default): the attempt ends with Failed and a text saying so;
/// - Hold (the monitor's own connection, which asks the user): the finished handshake is held and
///   CertificateHeld tells what was met; GoOn then makes the connection with that certificate
///   pinned, and Close or Open lets it go. A server that closes a held connection, or fails it,
///   ends it silently: GoOn then answers false.
/// The connection counts as made (Connected(), SocketConnected) once the handshake is over and the
/// certificate has passed. Before that, failures that the TCP layer names arrive as ErrorOccurred
/// with a Windows Sockets number, as the plain client reports them (10061 refused, 10060 timed out,
/// 10051/10065 unreachable, 11001 no such host); failures of TLS itself (a handshake that fails,
/// does not finish within HandshakeMilliseconds, or meets a server that closes: a plain port) arrive
/// as Failed with a text. Once connected it keeps the rules and bounds of QtLineClient as the plain
/// client does; the server's close (with or without TLS's close_notify) raises Disconnected alone,
/// its reset ErrorOccurred(10054) first.
/// The socket's read buffer holds a few read slices, so a flood waits in the system's buffer.
class QtTlsLineSocket : public QtLineClient
{
    Q_OBJECT

public:
    static constexpr int HandshakeMilliseconds = 10000;

    /// What an attempt does with a certificate that is not the pinned one.
    enum class UnknownCertificate
    {
        Refuse,
        Hold,
    };

    explicit QtTlsLineSocket(QObject* parent = nullptr);
    /// Drops any connection or attempt without emitting anything.
    ~QtTlsLineSocket() override;

    /// The fingerprint the next attempts must see; empty: none pinned yet.
    void SetPinnedFingerprint(const std::string& fingerprint) { FPinned = fingerprint; }
    const std::string& PinnedFingerprint() const { return FPinned; }
    void SetUnknownCertificates(UnknownCertificate choice) { FUnknown = choice; }

    /// Goes on with the held connection when its certificate has this fingerprint: it is pinned for
    /// this and later attempts, and the connection is made (SocketConnected before GoOn returns).
    /// False, with nothing changed, when no such connection is held.
    bool GoOn(const std::string& fingerprint);
    /// True while a finished handshake waits for GoOn.
    bool Holding() const { return !FHeld.empty(); }

    bool Open(const std::string& host, std::uint16_t port) override;
    void Close() override;
    /// Sends text; ignored while not connected.
    void SendText(const std::string& text) override;

    /// The SHA-256 fingerprint of the certificate in the form "AB:CD:...".
    static std::string Fingerprint(const QSslCertificate& certificate);

signals:
    /// The attempt ended for a reason of TLS, in words; nothing was sent.
    void Failed(const std::string& text);
    /// Hold: the handshake is over with a certificate of fingerprint seen, where pinned (empty: none)
    /// was expected; the connection is held, nothing was sent.
    void CertificateHeld(const std::string& seen, const std::string& pinned);

private:
    /// The TCP connection is made on descriptor: the socket takes it and the handshake starts.
    void StartEncryption(int descriptor, const QString& hostName);
    /// The attempt or connection ends with an error that TCP names: the socket goes, then
    /// ErrorOccurred(code).
    void TcpFailed(int code);
    void OnEncrypted();
    void OnReadyRead();
    /// Hands one slice of what the socket holds to Read; the rest, and anything that arrives before
    /// the next turn of the event loop, follows from there.
    void ReadOneSlice();
    void OnDisconnected();
    /// Notes whether the server's end of the connection was a reset (FPeerReset).
    void NotePeerEnd();
    /// The server's close, once all it sent has been read: the flag drops, then Disconnected; after a
    /// reset ConnectionFailed(10054), as the plain client reports it.
    void EndByPeer();
    void OnError(QAbstractSocket::SocketError error);
    void OnHandshakeTimeout();
    /// Ends the attempt that has not connected: the socket goes, then Failed(text).
    void AttemptFailed(const std::string& text);
    /// Makes the connection once its certificate has passed.
    void MakeConnection();
    /// The server ended a held connection: it goes without a word, as its owner is asking.
    void DropHeld();
    /// Lets the socket go without any of its signals reaching this object.
    void ReleaseSocket(bool abort = true) override;

    TcpConnector FConnector;
    QPointer<QSslSocket> FSocket;
    QTimer FHandshakeTimer;
    std::string FPinned;
    UnknownCertificate FUnknown = UnknownCertificate::Refuse;
    std::string FHeld;         // the fingerprint of the held connection's certificate; empty: none held
    bool FSliceQueued = false; // a slice was read in this turn of the event loop; the next one is queued
    bool FPeerClosed = false;  // the server has closed; its last text is still being read
    bool FPeerReset = false;   // the server's end was a reset
    int FWatch = -1; // the connection's socket once more, kept for NotePeerEnd: Qt closes its own at the end
};
