// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpConnector.h"

#include "SocketErrors.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

/// The socket address of address and port; false for anything but IPv4 and IPv6.
bool ToSocketAddress(const QHostAddress& address, std::uint16_t port, sockaddr_storage& storage,
                     socklen_t& length)
{
    // Whatever is not set below, such as the IPv6 flow label and scope, must be zero for connect.
    std::memset(&storage, 0, sizeof storage);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // toIPv4Address gives the number in host byte order, so it is swapped here; the IPv6 bytes
        // below are already in network order and are copied as they are.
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
        // A link-local address needs its interface. The scope may be a number, "2", or a name,
        // "eth0"; an unknown name gives index 0, which means no scope.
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

TcpConnector::TcpConnector(int sendBuffer, QObject* parent)
    : QObject(parent)
    , FSendBuffer(sendBuffer)
{}

TcpConnector::~TcpConnector()
{
    Cancel();
}

// Drops any earlier attempt without calling its handlers. Afterwards exactly one handler runs,
// unless Cancel or another Start comes first. With a literal address, failed may run before Start
// returns. Both handlers are called unchecked and must not be empty.
void TcpConnector::Start(const QString& host, std::uint16_t port, ConnectedHandler connected,
                         FailedHandler failed)
{
    Cancel();
    FPort = port;
    FConnected = std::move(connected);
    FFailed = std::move(failed);
    QHostAddress address;
    if (address.setAddress(host)) {
        FAddresses = {address};
        FNextAddress = 0;
        ConnectNext();
        return;
    }
    // The lookup remembers its attempt number: if it began as 5 and Cancel has made FAttempt 6,
    // OnLookedUp ignores the late answer.
    const std::uint64_t attempt = FAttempt;
    QHostInfo::lookupHost(host, this, [this, attempt](const QHostInfo& info) { OnLookedUp(attempt, info); });
}

void TcpConnector::Cancel()
{
    ++FAttempt; // a pending lookup belongs to what is let go here
    FAddresses.clear();
    FConnected = nullptr;
    FFailed = nullptr;
    ReleaseSocket();
}

void TcpConnector::OnLookedUp(std::uint64_t attempt, const QHostInfo& info)
{
    if (attempt != FAttempt)
        return;
    FAddresses.clear();
    if (info.error() == QHostInfo::NoError)
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol ||
                address.protocol() == QAbstractSocket::IPv6Protocol)
                FAddresses.append(address);
    // A failed lookup and one without IPv4 or IPv6 addresses end alike, with 11001.
    if (FAddresses.isEmpty()) {
        AddressFailed(SocketErrors::HostNotFound);
        return;
    }
    FNextAddress = 0;
    ConnectNext();
}

void TcpConnector::ConnectNext()
{
    // The index moves on before anything can fail, so AddressFailed finds the next address or the
    // end of the list. Callers make sure that an address is left.
    const QHostAddress address = FAddresses.at(FNextAddress++);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!ToSocketAddress(address, FPort, storage, length)) {
        AddressFailed(SocketErrors::FamilyNotSupported);
        return;
    }
    FDescriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FDescriptor < 0) {
        AddressFailed(SocketErrors::FromErrno(errno));
        return;
    }
    ::setsockopt(FDescriptor, SOL_SOCKET, SO_SNDBUF, &FSendBuffer, sizeof FSendBuffer);
    // On a non-blocking socket EINPROGRESS is the usual answer, and after EINTR the connection
    // also goes on in the background; the write notifier reports the outcome of both.
    if (::connect(FDescriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        AddressFailed(SocketErrors::FromErrno(errno));
        return;
    }
    // Even a connect that completed at once is reported from the write notifier, as any other.
    FWriteNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Write, this);
    connect(FWriteNotifier, &QSocketNotifier::activated, this, &TcpConnector::OnWritable);
}

void TcpConnector::OnWritable()
{
    if (FDescriptor < 0)
        return;
    // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(FDescriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        AddressFailed(SocketErrors::FromErrno(error)); // refused, reset, timed out, unreachable
        return;
    }
    // Setting FDescriptor to -1 first lets ReleaseSocket remove the notifier without closing the
    // connected socket.
    const int descriptor = std::exchange(FDescriptor, -1); // the caller's from here on
    ReleaseSocket();
    FAddresses.clear();
    // The handler is moved to a local and the members are cleared before the call, so it may call
    // Start again without its new state being wiped afterwards.
    const ConnectedHandler connected = std::exchange(FConnected, nullptr);
    FFailed = nullptr;
    connected(descriptor);
}

void TcpConnector::AddressFailed(int code)
{
    // The failed socket is closed before ConnectNext overwrites FDescriptor. With several
    // addresses, only the last one's code reaches the failed handler.
    ReleaseSocket();
    if (FNextAddress < FAddresses.size()) {
        ConnectNext();
        return;
    }
    FAddresses.clear();
    FConnected = nullptr;
    const FailedHandler failed = std::exchange(FFailed, nullptr);
    failed(code);
}

void TcpConnector::ReleaseSocket()
{
    if (FWriteNotifier) {
        FWriteNotifier->setEnabled(false); // before the descriptor closes
        disconnect(FWriteNotifier, nullptr, this, nullptr);
        // Deletion is deferred because this can run inside the notifier's own activated signal.
        FWriteNotifier->deleteLater();
        FWriteNotifier = nullptr;
    }
    if (FDescriptor >= 0) {
        ::close(FDescriptor);
        FDescriptor = -1;
    }
}
