#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr int ConnectTimeoutMs = 1000;
const QByteArray ShowRequest = "show\n";
} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , FName(std::move(name))
{
    connect(&FServer, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
}

QString SingleInstance::DefaultName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = !runtime.isEmpty() && QDir(runtime).exists() ? runtime : QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("sorvane-%1").arg(::getuid()));
}

bool SingleInstance::Claim()
{
    QLocalSocket other;
    other.connectToServer(FName);
    if (other.waitForConnected(ConnectTimeoutMs)) {
        other.write(ShowRequest);
        other.waitForBytesWritten(ConnectTimeoutMs);
        other.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket file left by a program that died is taken over.
    QLocalServer::removeServer(FName);
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    return FServer.listen(FName);
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains('\n'))
                emit Activated();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
