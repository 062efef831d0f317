// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLineSocket.h"

#include "SocketErrors.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Carries text over one non-blocking TCP descriptor, driven by the Qt event loop. Open queues
// Start, FConnector makes the connection, and OnConnected takes over the descriptor with a read
// and a write notifier. After that OnReadable emits what arrives, while SendText appends to
// FOutput and Flush moves it to the system, helped by OnWritable when the system was full.
// FAttempt numbers the attempts, so a queued start that has been overtaken does nothing.
QtLineSocket::QtLineSocket(QObject* parent)
    : QtLineClient(parent)
    , FConnector(SendBufferBytes)
{}

QtLineSocket::~QtLineSocket()
{
    ++FAttempt;
    FConnected = false;
    ReleaseSocket();
}

bool QtLineSocket::Open(const std::string& host, std::uint16_t port)
{
    // Close raises FAttempt, so the number is read after it; read before, it would never match in
    // Start. Two Opens in a row may queue starts 5 and 6: FAttempt is then 6, and only the second
    // connects.
    Close();
    // Starting from the event loop keeps every event out of Open and so out of the caller's
    // half-done operation.
    const std::uint64_t attempt = FAttempt;
    const QString hostName = QString::fromStdString(host);
    QMetaObject::invokeMethod(
        this, [this, attempt, hostName, port] { Start(attempt, hostName, port); }, Qt::QueuedConnection);
    return true;
}

void QtLineSocket::Close()
{
    ++FAttempt; // a pending start or failure belongs to what is let go here
    ReleaseSocket();
    if (FConnected) {
        // Cleared before the signal, so a handler that calls Close or Open does not emit
        // Disconnected again.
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
    // An enabled notifier means earlier output still waits for room, so new text only queues
    // behind it. Otherwise it is tried at once: if the system takes 600 of 1000 bytes, 400 stay in
    // FOutput and the notifier is enabled below.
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

void QtLineSocket::Start(std::uint64_t attempt, const QString& host, std::uint16_t port)
{
    if (attempt != FAttempt)
        return;
    FConnector.Start(
        host, port, [this](int descriptor) { OnConnected(descriptor); },
        [this](int code) { emit ErrorOccurred(code); });
}

void QtLineSocket::OnConnected(int descriptor)
{
    FDescriptor = descriptor;
    FReadNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Read, this);
    connect(FReadNotifier, &QSocketNotifier::activated, this, &QtLineSocket::OnReadable);
    FWriteNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Write, this);
    // A notifier starts out enabled, and with nothing to send a writable socket would wake the
    // event loop over and over.
    FWriteNotifier->setEnabled(false);
    connect(FWriteNotifier, &QSocketNotifier::activated, this, &QtLineSocket::OnWritable);
    FConnected = true;
    emit SocketConnected();
}

void QtLineSocket::OnWritable()
{
    if (FDescriptor < 0)
        return;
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
        // Nothing touches the socket after the emit, since a handler may have closed it.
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

bool QtLineSocket::Flush(int& code)
{
    while (!FOutput.empty()) {
        // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t sent = ::send(FDescriptor, FOutput.data(), FOutput.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            FOutput.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // the rest goes when the system takes it
        // A send that returns 0 sets no errno, so EPIPE is reported for it.
        code = SocketErrors::FromErrno(sent < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

void QtLineSocket::ReleaseSocket(bool abort)
{
    FConnector.Cancel();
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
    // Left-over text must not go out on the next connection.
    FOutput.clear();
}
