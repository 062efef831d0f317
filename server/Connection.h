// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClientSession.h"
#include "InterfaceDetails.h"
#include "InterfaceTable.h"
#include "LineSplitter.h"
#include "SourceAddress.h"
#include "SourceLimits.h"
#include "Transport.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

struct ServerOptions;
class Connection;
using ConnectionList = std::list<std::shared_ptr<Connection>>;

/// What a connection may see and ask of its server, and nothing more.
class ConnectionHost
{
public:
    virtual const ServerOptions& Options() const = 0;
    /// The latest reading, also used to check selected names.
    virtual const InterfaceTable& Table() const = 0;
    virtual InterfaceDetails& Details() = 0;
    /// Places of connections not logged in yet, and login penalties.
    virtual SourceLimits& Limits() = 0;
    /// The password for logins from now on.
    virtual const std::shared_ptr<const std::string>& Password() const = 0;
    /// Takes one of the places of logged-in clients; false when all are taken.
    virtual bool TakeClientPlace() = 0;
    virtual void ReleaseClientPlace() = 0;
    /// Forgets the connection, which has closed.
    virtual void Remove(ConnectionList::iterator position) = 0;
    /// A log line caused by a client (see Log::Event).
    virtual void LogEvent(std::string_view key, std::string_view overflowKey, std::string_view message) = 0;

protected:
    ~ConnectionHost() = default;
};

/// One client connection: reads its lines into a ClientSession, writes what the session
/// replies, and closes itself on a protocol end, a timeout, an error or a full output queue.
/// Until it has logged in, it holds one of the places of its source (SourceLimits); its
/// password waits while the source is penalised for failed logins.
class Connection final : public TransportEvents, public std::enable_shared_from_this<Connection>
{
public:
    Connection(ConnectionHost& host, asio::io_context& io, std::unique_ptr<Transport> transport,
               std::string peer, SourceAddress source);

    void Start(ConnectionList::iterator position);

    /// One interval: the session's counter line, if it streams.
    void Tick();

    /// Closes at once, without sending what is still queued.
    /// detail follows the reason in the log but is not part of what makes two disconnects alike.
    void Close(const std::string& reason, const std::string& detail = {});

    /// True while it holds a place of its source (it has not logged in yet).
    bool Pending() const { return FPending; }
    const SourceAddress& Source() const { return FSource; }

    void OnHandshake(const TransportError& error, const std::string& description) override;
    void OnRead(const TransportError& error, std::size_t size) override;
    void OnWrite(const TransportError& error) override;

private:
    enum class State
    {
        Handshake, // TLS: the handshake runs
        Open,      // reading lines
        Waiting,   // the login line waits until its source may have a password checked; not reading
        Denying,   // wrong password: the reply waits for the delay; input is discarded
        Closing,   // the last replies are being sent; input is discarded until the client closes
        Closed,
    };

    /// Logs before + the peer + after + detail, held back when the same event (before + the
    /// source address without the port + after) repeats.
    void LogEvent(std::string_view before, std::string_view after, std::string_view detail = {});
    /// Logs the line that named an unknown interface after what, unless it holds the password:
    /// one typed into the interface field must not end up in the log.
    void LogUnknownInterface(std::string_view what, std::string_view line);
    void StartLogin();
    void Read();
    /// Hands received bytes to the session while it is open; a login line that has to wait
    /// keeps the bytes after it for later.
    void Consume(std::string_view data);
    /// Returns false when the lines after this one are to be dropped (or held, while waiting).
    bool HandleLine(std::string_view line);
    /// Holds the login line (and stops reading) until checkAt.
    void Wait(std::chrono::steady_clock::time_point checkAt);
    void CheckHeldLogin();
    void LoginDeadline();
    void LeavePending();
    /// Starts writing the queue, or drops a client that lets too much output pile up.
    void Flush();
    void Write();
    /// Sends what is queued, then closes once the client has closed its side or the grace
    /// period is over.
    void Finish(std::string reason);
    /// Closes with a reset, so the kernel drops whatever is still unsent.
    void Abort(const std::string& reason, const std::string& detail = {});

    ConnectionHost& FHost;
    const ServerOptions& FOptions;
    std::unique_ptr<Transport> FTransport;
    asio::steady_timer FTimer;      // handshake or login deadline, then the denial delay or the closing grace
    asio::steady_timer FCheckTimer; // a held login line's check
    std::string FPeer;              // address and port
    SourceAddress FSource;
    std::string FSourceName;                      // the address, or its /64, without the port
    std::shared_ptr<const std::string> FPassword; // the one of its login, even after a new one is read
    bool FPending = true;                         // holds a place of its source
    bool FLoggedIn = false;                       // holds one of the MaxClients places
    ClientSession FSession;
    LineSplitter FSplitter;
    std::string FHeldLine;  // the login line while it waits
    std::string FHeldInput; // what came after it in the same read
    std::string FQueue;     // replies waiting for the current write to finish
    std::string FWriting;   // the bytes of the current write
    bool FWriteActive = false;
    State FState = State::Open;
    std::string FCloseReason;
    ConnectionList::iterator FPosition;
    std::array<char, 256> FBuffer; // reads are small: a login and a selection
};
