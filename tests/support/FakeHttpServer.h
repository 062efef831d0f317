// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

/// A small HTTP server on 127.0.0.1 for what a real exporter will not do on request. Each request
/// (read up to its blank line) is answered by Respond, which writes to the socket as it likes.
class FakeHttpServer : public QObject
{
public:
    using Responder = std::function<void(QTcpSocket& socket, int request)>;

    explicit FakeHttpServer(Responder respond = {}, const QHostAddress& address = QHostAddress::LocalHost)
        : Respond(std::move(respond))
    {
        FServer.listen(address, 0);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                ++Connections;
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] { FPending.remove(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRead(*socket); });
            }
        });
    }

    quint16 Port() const { return FServer.serverPort(); }

    /// A whole answer: status line, Content-Length and the body.
    static QByteArray Answer(int status, const QByteArray& body, const QByteArray& reason = "OK")
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
               "\r\nContent-Type: text/plain; version=0.0.4\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    Responder Respond;
    QList<QByteArray> Requests; // each request's head, in arrival order
    int Connections = 0;        // connections accepted

private:
    void OnRead(QTcpSocket& socket)
    {
        QByteArray& pending = FPending[&socket];
        pending += socket.readAll();
        for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
            Requests.append(pending.left(end));
            pending.remove(0, end + 4);
            if (Respond)
                Respond(socket, int(Requests.size()));
        }
    }

    // The server goes first: its sockets still report their close while they are destroyed.
    QHash<QTcpSocket*, QByteArray> FPending;
    QTcpServer FServer;
};
