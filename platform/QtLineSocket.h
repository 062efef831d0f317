#pragma once

#include "LineSocket.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <string>

class QHostInfo;
class QSocketNotifier;

/// The monitor's TCP client: a non-blocking socket of the operating system under two
/// QSocketNotifiers, with QHostInfo for the name lookup. Signals are emitted on the thread that
/// owns this object (the GUI thread), never from inside Open, Close's caller excepted.
///
/// Each attempt sends one connection request to each address the lookup gave, in turn, until one
/// is accepted (one request in all for an address or a name of one address); nothing is retried
/// behind the caller's back. Errors carry the operating system's own error as a Windows Sockets
/// number (SocketErrors::FromErrno: 10054 reset, 10061 refused, 10060 timed out, 10051 network and
/// 10065 host unreachable), and 11001 when the lookup finds no address.
///
/// Failures of an established connection: a receive or send call that fails raises the error
/// event, then the flag drops and the disconnect event follows. The peer's orderly close raises
/// the disconnect event alone. Reads take at most ReadSlice bytes per turn of the event loop, so a
/// flood leaves the loop free between slices; the rest stays in the system's buffer for the next
/// turn. Unsent output is bounded: a server that lets more than MaxUnsentOutput bytes pile up does
/// not read what it is sent, which fails the connection with 10055 (no buffer space).
class QtLineSocket : public QObject, public LineSocket
{
    Q_OBJECT

public:
    /// Bytes taken from the system per read event, at most.
    static constexpr std::size_t ReadSlice = 16 * 1024;
    /// Bytes the program holds for a server that does not take them, at most; the system's send
    /// buffer of the socket is set to a few KiB as well.
    static constexpr std::size_t MaxUnsentOutput = 4 * 1024;

    explicit QtLineSocket(QObject* parent = nullptr);
    /// Drops any connection or attempt without emitting anything.
    ~QtLineSocket() override;

    /// Closes what is still held (as Close does, so a live connection emits Disconnected) and
    /// starts the lookup and connect of a new attempt once control is back in the event loop, so
    /// none of the new attempt's signals is emitted inside Open. Always returns true: a failure of
    /// the new attempt arrives as ErrorOccurred.
    bool Open(const std::string& host, std::uint16_t port) override;

    /// When connected, the flag drops and Disconnected is emitted before Close returns; a pending
    /// attempt is abandoned silently.
    void Close() override;

    /// Sends text, keeping what the system does not take yet; ignored while not connected.
    void SendText(const std::string& text) override;

    bool Connected() const override { return FConnected; }

signals:
    /// The connection is established; Connected() is already true.
    void SocketConnected();
    /// Bytes that had arrived, ReadSlice at most, in one piece.
    void Read(const std::string& text);
    /// The connection ended; Connected() is already false.
    void Disconnected();
    /// A socket error (a Windows Sockets number); Connected() is left as it was.
    void ErrorOccurred(int code);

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
    /// Ends an established connection after a failed call: error event, then disconnect event.
    void ConnectionFailed(int code);
    /// Moves FOutput on to the system; false (with errno's number in code) when the send failed.
    bool Flush(int& code);
    /// Fails the connection from the event loop after a send went wrong inside SendText, whose caller
    /// may be in the middle of handling a line.
    void FailLater(int code);
    /// Closes the descriptor (with a reset when abort is set, so unsent bytes are dropped) and
    /// forgets the notifiers and the output; the flag is left alone.
    void ReleaseSocket(bool abort = false);

    int FDescriptor = -1;
    QSocketNotifier* FReadNotifier = nullptr;  // children, let go with deleteLater: one of them may be
    QSocketNotifier* FWriteNotifier = nullptr; // emitting when the socket is released
    QList<QHostAddress> FAddresses;            // of the current attempt
    qsizetype FNextAddress = 0;
    std::uint16_t FPort = 0;
    std::string FOutput; // sent text the system has not taken yet
    bool FConnected = false;
    bool FFailing = false;      // a failed send waits for its events, which come from the event loop
    std::uint64_t FAttempt = 0; // grows whenever an attempt or connection is let go
};
