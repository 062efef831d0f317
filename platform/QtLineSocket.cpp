// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLineSocket.h"

#include "SocketErrors.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

/// The socket address of address and port; false for anything but IPv4 and IPv6.
bool ToSocketAddress(const QHostAddress& address, std::uint16_t port, sockaddr_storage& storage,
                     socklen_t& length)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool isNumber = false;
            const uint index = scope.toUInt(&isNumber);
            in6->sin6_scope_id = isNumber ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        }
        length = sizeof *in6;
        return true;
    }
    return false;
}

} // namespace

QtLineSocket::QtLineSocket(QObject* parent)
    : QtLineClient(parent)
{}

QtLineSocket::~QtLineSocket()
{
    ++FAttempt;
    FConnected = false;
    ReleaseSocket();
}

bool QtLineSocket::Open(const std::string& host, std::uint16_t port)
{
    Close();
    FPort = port;
    // Starting from the event loop keeps every event out of Open and so out of the caller's
    // half-done operation.
    const std::uint64_t attempt = FAttempt;
    const QString hostName = QString::fromStdString(host);
    QMetaObject::invokeMethod(
        this, [this, attempt, hostName] { Start(attempt, hostName); }, Qt::QueuedConnection);
    return true;
}

void QtLineSocket::Close()
{
    ++FAttempt; // a pending start, lookup or failure belongs to what is let go here
    FAddresses.clear();
    ReleaseSocket();
    if (FConnected) {
        FConnected = false;
        emit Disconnected(); // a handler may already open the next attempt
    }
}

void QtLineSocket::SendText(const std::string& text)
{
    if (!FConnected || FDescriptor < 0 || Failing())
        return;
    FOutput.append(text);
    int code = 0;
    if (!FWriteNotifier->isEnabled() && !Flush(code)) {
        FailLater(code);
        return;
    }
    if (FOutput.size() > MaxUnsentOutput) {
        FailLater(SocketErrors::NoBuffers); // the server does not read what it is sent
        return;
    }
    FWriteNotifier->setEnabled(!FOutput.empty());
}

void QtLineSocket::Start(std::uint64_t attempt, const QString& host)
{
    if (attempt != FAttempt)
        return;
    QHostAddress address;
    if (address.setAddress(host)) {
        FAddresses = {address};
        FNextAddress = 0;
        ConnectNext();
        return;
    }
    QHostInfo::lookupHost(host, this, [this, attempt](const QHostInfo& info) { OnLookedUp(attempt, info); });
}

void QtLineSocket::OnLookedUp(std::uint64_t attempt, const QHostInfo& info)
{
    if (attempt != FAttempt)
        return;
    FAddresses.clear();
    if (info.error() == QHostInfo::NoError)
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol ||
                address.protocol() == QAbstractSocket::IPv6Protocol)
                FAddresses.append(address);
    if (FAddresses.isEmpty()) {
        emit ErrorOccurred(SocketErrors::HostNotFound);
        return;
    }
    FNextAddress = 0;
    ConnectNext();
}

void QtLineSocket::ConnectNext()
{
    const QHostAddress address = FAddresses.at(FNextAddress++);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!ToSocketAddress(address, FPort, storage, length)) {
        AttemptFailed(SocketErrors::FamilyNotSupported);
        return;
    }
    FDescriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FDescriptor < 0) {
        AttemptFailed(SocketErrors::FromErrno(errno));
        return;
    }
    ::setsockopt(FDescriptor, SOL_SOCKET, SO_SNDBUF, &SendBufferBytes, sizeof SendBufferBytes);
    if (::connect(FDescriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        AttemptFailed(SocketErrors::FromErrno(errno));
        return;
    }
    // Even a connect that completed at once is reported from the write notifier, as any other.
    FWriteNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Write, this);
    connect(FWriteNotifier, &QSocketNotifier::activated, this, &QtLineSocket::OnWritable);
}

void QtLineSocket::OnWritable()
{
    if (FDescriptor < 0)
        return;
    if (!FConnected) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(FDescriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            AttemptFailed(SocketErrors::FromErrno(error)); // refused, reset, timed out, unreachable
            return;
        }
        FWriteNotifier->setEnabled(false);
        FReadNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Read, this);
        connect(FReadNotifier, &QSocketNotifier::activated, this, &QtLineSocket::OnReadable);
        FConnected = true;
        emit SocketConnected();
        return;
    }
    int code = 0;
    if (!Flush(code)) {
        ConnectionFailed(code);
        return;
    }
    FWriteNotifier->setEnabled(!FOutput.empty());
}

void QtLineSocket::OnReadable()
{
    if (FDescriptor < 0)
        return;
    char buffer[ReadSlice];
    const ssize_t size = ::recv(FDescriptor, buffer, sizeof buffer, 0);
    if (size > 0) {
        // Whatever else has arrived waits for the next turn of the event loop.
        emit Read(std::string(buffer, static_cast<std::size_t>(size)));
        return;
    }
    if (size == 0) { // the peer's orderly close
        ++FAttempt;
        ReleaseSocket();
        FConnected = false;
        emit Disconnected();
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
    ConnectionFailed(SocketErrors::FromErrno(errno));
}

void QtLineSocket::AttemptFailed(int code)
{
    ReleaseSocket();
    if (FNextAddress < FAddresses.size()) {
        ConnectNext();
        return;
    }
    FAddresses.clear();
    emit ErrorOccurred(code);
}

bool QtLineSocket::Flush(int& code)
{
    while (!FOutput.empty()) {
        const ssize_t sent = ::send(FDescriptor, FOutput.data(), FOutput.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            FOutput.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // the rest goes when the system takes it
        code = SocketErrors::FromErrno(sent < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

void QtLineSocket::ReleaseSocket(bool abort)
{
    for (QSocketNotifier** notifier : {&FReadNotifier, &FWriteNotifier}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false); // before the descriptor closes
        disconnect(*notifier, nullptr, this, nullptr);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    if (FDescriptor >= 0) {
        if (abort) {
            const linger hard{1, 0};
            ::setsockopt(FDescriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(FDescriptor);
        FDescriptor = -1;
    }
    FOutput.clear();
}
