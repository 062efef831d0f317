// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QtLineClient.h"

#include <QHostAddress>
#include <QList>

#include <cstdint>
#include <string>

class QHostInfo;
class QSocketNotifier;

/// The monitor's TCP client: a non-blocking socket of the operating system under two
/// QSocketNotifiers, with QHostInfo for the name lookup; it keeps the rules and bounds of
/// QtLineClient.
///
/// Each attempt sends one connection request to each address the lookup gave, in turn, until one
/// is accepted (one request in all for an address or a name of one address); nothing is retried
/// behind the caller's back. Errors carry the operating system's own error as a Windows Sockets
/// number (SocketErrors::FromErrno: 10054 reset, 10061 refused, 10060 timed out, 10051 network and
/// 10065 host unreachable), and 11001 when the lookup finds no address. A receive or send call that
/// fails on an established connection raises the error event, then the disconnect event.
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
    void Start(std::uint64_t attempt, const QString& host);
    void OnLookedUp(std::uint64_t attempt, const QHostInfo& info);
    /// Sends the connection request to FAddresses[FNextAddress]; the outcome arrives at OnWritable.
    void ConnectNext();
    /// The connect's outcome while connecting; the output's progress while connected.
    void OnWritable();
    void OnReadable();
    /// Ends the attempt that did not connect: the next address, or the error event.
    void AttemptFailed(int code);
    /// Moves FOutput on to the system; false (with errno's number in code) when the send failed.
    bool Flush(int& code);
    /// Closes the descriptor (with a reset when abort is set, so unsent bytes are dropped) and
    /// forgets the notifiers and the output; the flag is left alone.
    void ReleaseSocket(bool abort = false) override;

    int FDescriptor = -1;
    QSocketNotifier* FReadNotifier = nullptr;  // children, let go with deleteLater: one of them may be
    QSocketNotifier* FWriteNotifier = nullptr; // emitting when the socket is released
    QList<QHostAddress> FAddresses;            // of the current attempt
    qsizetype FNextAddress = 0;
    std::uint16_t FPort = 0;
    std::string FOutput; // sent text the system has not taken yet
};
