// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTlsLineSocket.h"

#include "CertificateTrust.h"
#include "SocketErrors.h"

#include <QCryptographicHash>
#include <QSslConfiguration>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

QtTlsLineSocket::QtTlsLineSocket(QObject* parent)
    : QtLineClient(parent)
    , FConnector(SendBufferBytes)
{
    FHandshakeTimer.setSingleShot(true);
    FHandshakeTimer.setInterval(HandshakeMilliseconds);
    connect(&FHandshakeTimer, &QTimer::timeout, this, &QtTlsLineSocket::OnHandshakeTimeout);
}

QtTlsLineSocket::~QtTlsLineSocket()
{
    ReleaseSocket();
}

std::string QtTlsLineSocket::Fingerprint(const QSslCertificate& certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

bool QtTlsLineSocket::Open(const std::string& host, std::uint16_t port)
{
    Close();
    const std::uint64_t attempt = ++FAttempt;
    const QString hostName = QString::fromStdString(host);
    QTimer::singleShot(0, this, [this, attempt, hostName, port] {
        if (attempt != FAttempt)
            return;
        FHandshakeTimer.start(); // the TCP connect counts against it as well
        FConnector.Start(
            hostName, port, [this, hostName](int descriptor) { StartEncryption(descriptor, hostName); },
            [this](int code) { TcpFailed(code); });
    });
    return true;
}

void QtTlsLineSocket::StartEncryption(int descriptor, const QString& hostName)
{
    FSocket = new QSslSocket(this);
    QSslConfiguration configuration = FSocket->sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The certificate is checked by its pinned fingerprint below, not against authorities.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    FSocket->setSslConfiguration(configuration);
    // A few slices are taken from the system ahead of the reader; the rest of a flood waits there.
    FSocket->setReadBufferSize(qint64{4} * ReadSlice);
    connect(FSocket, &QSslSocket::encrypted, this, &QtTlsLineSocket::OnEncrypted);
    connect(FSocket, &QSslSocket::readyRead, this, &QtTlsLineSocket::OnReadyRead);
    connect(FSocket, &QSslSocket::disconnected, this, &QtTlsLineSocket::OnDisconnected);
    connect(FSocket, &QSslSocket::errorOccurred, this, &QtTlsLineSocket::OnError);
    FWatch = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (!FSocket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        TcpFailed(SocketErrors::FromQtError(FSocket->error(), FSocket->errorString()));
        return;
    }
    FSocket->setPeerVerifyName(hostName); // the name the server is asked for (SNI)
    FSocket->startClientEncryption();
}

void QtTlsLineSocket::Close()
{
    ++FAttempt;
    FHandshakeTimer.stop();
    const bool wasConnected = FConnected;
    FConnected = false;
    ReleaseSocket();
    if (wasConnected)
        emit Disconnected();
}

void QtTlsLineSocket::SendText(const std::string& text)
{
    if (!FConnected || !FSocket || Failing())
        return;
    // What an earlier turn of the event loop could not hand to the system; the socket sends from the
    // event loop (flushing here could emit its signals inside the caller's operation).
    const auto unsent = std::size_t(FSocket->bytesToWrite() + FSocket->encryptedBytesToWrite());
    if (unsent > 0 && unsent + text.size() > MaxUnsentOutput) {
        FailLater(SocketErrors::NoBuffers); // the server does not read what it is sent
        return;
    }
    FSocket->write(text.data(), qint64(text.size()));
}

void QtTlsLineSocket::OnEncrypted()
{
    FHandshakeTimer.stop();
    const std::string seen = Fingerprint(FSocket->peerCertificate());
    if (seen.empty()) {
        AttemptFailed("TLS: the server showed no certificate");
        return;
    }
    if (!FPinned.empty() && seen == FPinned) {
        MakeConnection();
        return;
    }
    if (FUnknown == UnknownCertificate::Refuse) {
        AttemptFailed(FPinned.empty() ? CertificateTexts::NotTrustedYet(seen)
                                      : CertificateTexts::Changed(seen, FPinned));
        return;
    }
    FHeld = seen; // what the server sends meanwhile stays unread in the bounded buffer
    emit CertificateHeld(seen, FPinned);
}

bool QtTlsLineSocket::GoOn(const std::string& fingerprint)
{
    if (FHeld.empty() || FHeld != fingerprint || !FSocket ||
        FSocket->state() != QAbstractSocket::ConnectedState)
        return false;
    FHeld.clear();
    FPinned = fingerprint;
    MakeConnection();
    return true;
}

void QtTlsLineSocket::MakeConnection()
{
    const std::uint64_t attempt = FAttempt;
    FConnected = true;
    emit SocketConnected();
    if (attempt == FAttempt && FSocket && FSocket->bytesAvailable() > 0)
        OnReadyRead(); // text that came with the handshake announces itself no more
}

void QtTlsLineSocket::DropHeld()
{
    ++FAttempt;
    ReleaseSocket();
}

void QtTlsLineSocket::OnReadyRead()
{
    if (!FConnected || !FSocket || FSliceQueued)
        return;
    ReadOneSlice();
}

void QtTlsLineSocket::ReadOneSlice()
{
    const QByteArray bytes = FSocket->read(qint64{ReadSlice});
    const std::uint64_t attempt = FAttempt;
    if (!bytes.isEmpty())
        emit Read(bytes.toStdString());
    if (attempt != FAttempt || !FSocket)
        return;
    if (FPeerClosed && FSocket->bytesAvailable() == 0) {
        EndByPeer();
        return;
    }
    // Whatever else arrives waits for the next turn of the event loop, also what the socket decrypts
    // later in this turn: it hands decrypted text over in pieces, each with a readyRead of its own.
    FSliceQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, attempt] {
            FSliceQueued = false;
            if (attempt == FAttempt && FConnected && FSocket &&
                (FSocket->bytesAvailable() > 0 || FPeerClosed))
                ReadOneSlice();
        },
        Qt::QueuedConnection);
}

void QtTlsLineSocket::OnDisconnected()
{
    if (Holding()) {
        DropHeld();
        return;
    }
    if (!FConnected) {
        if (FSocket)
            AttemptFailed("TLS: the server closed the connection during the handshake (is the port its TLS "
                          "port?)");
        return;
    }
    NotePeerEnd();
    if (FSocket && FSocket->bytesAvailable() > 0) {
        FPeerClosed = true; // what the server sent before it closed is read first, slice by slice
        if (!FSliceQueued)
            ReadOneSlice();
        return;
    }
    EndByPeer();
}

void QtTlsLineSocket::NotePeerEnd()
{
    if (FWatch < 0)
        return;
    // Qt reads a reset as the server's close; the socket's state tells them apart: a reset leaves it
    // closed, a close waiting for this side's close.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(FWatch, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE)
        FPeerReset = true;
    ::close(FWatch);
    FWatch = -1;
}

void QtTlsLineSocket::EndByPeer()
{
    if (FPeerReset) {
        ConnectionFailed(SocketErrors::ConnectionReset);
        return;
    }
    FConnected = false;
    ++FAttempt;
    ReleaseSocket();
    emit Disconnected();
}

void QtTlsLineSocket::OnError(QAbstractSocket::SocketError error)
{
    if (!FSocket)
        return;
    if (Holding()) {
        DropHeld();
        return;
    }
    if (FConnected) {
        // The server's close is an orderly end, reported by the disconnect alone.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            NotePeerEnd();
            return;
        }
        ConnectionFailed(SocketErrors::FromQtError(error, FSocket->errorString()));
        return;
    }
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        AttemptFailed("TLS handshake failed: " + FSocket->errorString().toStdString());
        return;
    case QAbstractSocket::RemoteHostClosedError:
        // The TCP connection was made; a server that does not speak TLS on this port closes it.
        AttemptFailed(
            "TLS: the server closed the connection during the handshake (is the port its TLS port?)");
        return;
    default:
        break;
    }
    TcpFailed(SocketErrors::FromQtError(error, FSocket->errorString()));
}

void QtTlsLineSocket::TcpFailed(int code)
{
    ++FAttempt;
    FHandshakeTimer.stop();
    ReleaseSocket();
    emit ErrorOccurred(code);
}

void QtTlsLineSocket::OnHandshakeTimeout()
{
    if (FConnected)
        return;
    if (FConnector.Pending())
        TcpFailed(SocketErrors::TimedOut);
    else if (FSocket)
        AttemptFailed("TLS: no handshake within " + std::to_string(HandshakeMilliseconds / 1000) +
                      " s (is the port the server's TLS port?)");
}

void QtTlsLineSocket::AttemptFailed(const std::string& text)
{
    ++FAttempt;
    FHandshakeTimer.stop();
    ReleaseSocket();
    emit Failed(text);
}

void QtTlsLineSocket::ReleaseSocket(bool /*abort*/)
{
    FConnector.Cancel();
    FHeld.clear();
    FSliceQueued = false;
    FPeerClosed = false;
    FPeerReset = false;
    if (FSocket) {
        QSslSocket* socket = FSocket;
        FSocket = nullptr;
        socket->disconnect(this);
        socket->abort(); // unsent bytes are dropped in any case
        socket->deleteLater();
    }
    if (FWatch >= 0) { // after the socket's own descriptor, so the connection ends here
        ::close(FWatch);
        FWatch = -1;
    }
}
