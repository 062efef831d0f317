// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Lets the first program of a user listen on a local socket and a later one hand over to it. Claim
// checks the socket's folder through FolderProblem and then tries the socket itself: an answer
// means another instance runs and is sent ShowRequest, silence means this process takes the name.
// On the listening side OnNewConnection turns a received request into Activated. What goes wrong
// is kept in FProblem while Claim still returns true, so false means that another instance
// answered.
constexpr int ConnectTimeoutMs = 1000;
const QByteArray ShowRequest = "show\n";

/// Empty when folder is a folder (not a link) of this user that no one else may enter or change;
/// otherwise why not.
QString FolderProblem(const QString& folder)
{
    struct stat info
    {};
    // lstat describes a link itself and not its target, so a link to a fitting folder fails the
    // S_ISDIR test below.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to another user";
    // Mode 0700 passes; 0750 has group bits set and is refused.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return folder + " is open to other users";
    return {};
}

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
    const QString user = QString::number(::geteuid());
    if (!runtime.isEmpty() && FolderProblem(runtime).isEmpty())
        return QDir(runtime).filePath(QStringLiteral("sorvane-") + user);
    return QDir::tempPath() + QStringLiteral("/sorvane-") + user + QStringLiteral("/instance");
}

bool SingleInstance::Claim()
{
    FProblem.clear();
    const QString folder = QFileInfo(FName).absolutePath();
    ::mkdir(QFile::encodeName(folder).constData(), 0700); // a folder that exists is checked below
    FProblem = FolderProblem(folder);
    if (!FProblem.isEmpty())
        return true;

    struct stat info
    {};
    if (::lstat(QFile::encodeName(FName).constData(), &info) == 0) {
        if (info.st_uid != ::geteuid()) {
            FProblem = FName + " belongs to another user";
            return true;
        }
        if (S_ISSOCK(info.st_mode)) {
            QLocalSocket other;
            other.connectToServer(FName);
            // Without a connection in time, control falls through to removeServer below.
            if (other.waitForConnected(ConnectTimeoutMs)) {
                other.write(ShowRequest);
                other.waitForBytesWritten(ConnectTimeoutMs);
                other.disconnectFromServer();
                return false;
            }
        }
    }
    // Nobody answers: what a program that died left behind is taken over.
    QLocalServer::removeServer(FName);
    // Takes effect when the socket is made, so it must come before listen.
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer.listen(FName))
        FProblem = FName + ": " + FServer.errorString();
    return true;
}

void SingleInstance::OnNewConnection()
{
    // Several connections may be waiting, so the queue is emptied.
    while (QLocalSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains('\n'))
                emit Activated();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
