#pragma once

#include "TestCertificate.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <memory>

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
