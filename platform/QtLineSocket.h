// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QtLineClient.h"
#include "TcpConnector.h"

#include <cstdint>
#include <string>

class QSocketNotifier;

/// The monitor's TCP client: a non-blocking socket of the operating system under two
/// QSocketNotifiers, connected by TcpConnector (whose rules for attempts and error numbers it
/// follows); it keeps the rules and bounds of QtLineClient. A receive or send call that fails on an
/// established connection raises the error event (SocketErrors::FromErrno), then the disconnect
/// event.
class QtLineSocket : public QtLineClient
{
    Q_OBJECT

public:
    explicit QtLineSocket(QObject* parent = nullptr);
    /// Drops any connection or attempt without emitting anything.
    ~QtLineSocket() override;

    bool Open(const std::string& host, std::uint16_t port) override;
    void Close() override;
    /// Sends text, keeping what the system does not take yet; ignored while not connected.
    void SendText(const std::string& text) override;

private:
    void Start(std::uint64_t attempt, const QString& host, std::uint16_t port);
    /// The connection is made on descriptor, which is this socket's from now on.
    void OnConnected(int descriptor);
    /// The output's progress.
    void OnWritable();
    void OnReadable();
    /// Moves FOutput on to the system; false (with errno's number in code) when the send failed.
    bool Flush(int& code);
    /// Closes the descriptor (with a reset when abort is set, so unsent bytes are dropped) and
    /// forgets the notifiers and the output; the flag is left alone.
    void ReleaseSocket(bool abort = false) override;

    int FDescriptor = -1;
    QSocketNotifier* FReadNotifier = nullptr;  // children, let go with deleteLater: one of them may be
    QSocketNotifier* FWriteNotifier = nullptr; // emitting when the socket is released
    TcpConnector FConnector;
    std::string FOutput; // sent text the system has not taken yet
};
