// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestCertificate.h"

#include <QByteArray>
#include <QSslSocket>
#include <QString>
#include <QtTest/QTest>

/// A TLS client that takes any certificate (the tests compare its fingerprint themselves) and
/// collects everything the server sends.
class TlsClient
{
public:
    explicit TlsClient(quint16 port)
    {
        // Set before connecting, since the handshake uses the configuration in force when it
        // starts; with verification on, a self-signed certificate would end it.
        QSslConfiguration configuration = FSocket.sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        FSocket.setSslConfiguration(configuration);
        QObject::connect(&FSocket, &QSslSocket::readyRead, [this] { FReceived += FSocket.readAll(); });
        QObject::connect(&FSocket, &QSslSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) { FErrors << error; });
        // Only begins the connection; the handshake advances in WaitEncrypted or a running event
        // loop.
        FSocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    // The first test matters: waitForEncrypted returns false on a socket that is already
    // encrypted.
    bool WaitEncrypted() { return FSocket.isEncrypted() || FSocket.waitForEncrypted(10000); }
    // Queues the text; before the handshake is done it waits in the socket's buffer.
    void Send(const QByteArray& text) { FSocket.write(text); }

    QSslSocket& Socket() { return FSocket; }
    const QByteArray& Received() const { return FReceived; }
    const QList<QAbstractSocket::SocketError>& Errors() const { return FErrors; }
    // Also true after a connection attempt that failed, so Errors tells the two apart.
    bool Closed() const { return FSocket.state() == QAbstractSocket::UnconnectedState; }
    QByteArray PeerFingerprint() const
    {
        // 32 digest bytes become 95 characters: upper-case hex pairs joined by colons, as in
        // "0A:FF".
        return FSocket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    }

private:
    QSslSocket FSocket;
    QByteArray FReceived;
    QList<QAbstractSocket::SocketError> FErrors;
};
