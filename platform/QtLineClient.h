// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineSocket.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// What every client of the traffic server's line protocol promises, plain or TLS; the monitor is
/// wired to this and nothing more.
///
/// Attempts: Open closes what is still held (a live connection emits Disconnected) and starts the
/// new attempt from the event loop, so no signal is emitted inside Open; it always returns true and
/// a failure of the attempt arrives as a signal. Close drops the flag and emits Disconnected before
/// it returns when connected, and abandons a pending attempt silently. A new Open or Close lets go
/// of everything of the earlier attempt: none of its events reaches the signals any more. The
/// destructor emits nothing.
///
/// Failures of an established connection raise ErrorOccurred, then the flag drops and Disconnected
/// follows; the server's orderly close raises Disconnected alone. Error numbers are Windows Sockets
/// numbers (SocketErrors).
///
/// Bounds, the same for every client, so that a hostile server gets no further over TLS than in
/// clear: reads take at most ReadSlice bytes per turn of the event loop (a flood leaves the loop
/// free between slices and waits in the system's or the socket's bounded buffer), and a server that
/// lets more than MaxUnsentOutput bytes of the monitor's output pile up does not read what it is
/// sent, which fails the connection with 10055 (no buffer space).
class QtLineClient : public QObject, public LineSocket
{
    Q_OBJECT

public:
    /// Bytes handed to Read per turn of the event loop, at most.
    static constexpr std::size_t ReadSlice = 16 * 1024;
    /// Bytes of output the program holds for a server that does not take them, at most; the
    /// system's send buffer of the socket is set to SendBufferBytes as well.
    static constexpr std::size_t MaxUnsentOutput = 4 * 1024;
    /// The system's send buffer asked for (Linux doubles it). The monitor sends a login and an
    /// interface selection, so a few KiB never slow it down.
    static constexpr int SendBufferBytes = 4096;

    explicit QtLineClient(QObject* parent = nullptr);

    bool Connected() const final { return FConnected; }

signals:
    /// The connection is established; Connected() is already true.
    void SocketConnected();
    /// Bytes that had arrived, ReadSlice at most, in one piece.
    void Read(const std::string& text);
    /// The connection ended; Connected() is already false.
    void Disconnected();
    /// A socket error (a Windows Sockets number); Connected() is left as it was.
    void ErrorOccurred(int code);

protected:
    /// Lets the socket of the attempt or connection go: nothing of it is read, sent or reported
    /// any more. abort: unsent bytes are dropped (a reset) instead of being delivered.
    virtual void ReleaseSocket(bool abort) = 0;

    /// Ends an established connection after a failed call: the socket goes, ErrorOccurred(code),
    /// then, unless a handler closed or opened meanwhile, the flag drops and Disconnected follows.
    void ConnectionFailed(int code);
    /// The same from the event loop, for a failure met inside SendText, whose caller may be in the
    /// middle of handling a line; the socket goes at once, so nothing more is read or sent.
    void FailLater(int code);
    /// True between FailLater and the failure it announced (within the same attempt).
    bool Failing() const { return FFailingAttempt == FAttempt; }

    bool FConnected = false;
    std::uint64_t FAttempt = 0; // grows whenever an attempt or connection is let go

private:
    std::optional<std::uint64_t> FFailingAttempt;
};
