// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Connection.h"
#include "InterfaceReader.h"
#include "InterfaceTable.h"
#include "ServerOptions.h"
#include "SourceLimits.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

class TlsServer;

/// The traffic server: accepts clients, runs their sessions and, on one timer for all of them,
/// reads the interfaces once per interval and sends every streaming client its counter line.
/// Single-threaded: everything runs on the io_context's one thread.
class Server : private ConnectionHost
{
public:
    Server(asio::io_context& io, ServerOptions options, InterfaceReader& reader);
    ~Server();

    /// Takes the first reading, binds, listens and starts accepting and ticking. Throws
    /// std::runtime_error saying why when the interfaces cannot be read or the address not be bound.
    void Start();

    /// Stops accepting, closes every connection and the timer; run() then returns.
    void Stop();

    asio::ip::tcp::endpoint LocalEndpoint() const { return FAcceptor.local_endpoint(); }
    asio::ip::tcp::endpoint TlsEndpoint() const { return FTlsAcceptor.local_endpoint(); }

    /// The password for logins from now on; connections that are logged in already stay.
    void SetPassword(std::string password);

private:
    const ServerOptions& Options() const override { return FOptions; }
    const InterfaceTable& Table() const override { return FTable; }
    InterfaceDetails& Details() override { return FReader; }
    SourceLimits& Limits() override { return FLimits; }
    const std::shared_ptr<const std::string>& Password() const override { return FPassword; }
    bool TakeClientPlace() override;
    void ReleaseClientPlace() override { --FLoggedIn; }
    void Remove(ConnectionList::iterator position) override { FConnections.erase(position); }
    /// Log::Event, and a timer that writes the counts of held-back lines in time.
    void LogEvent(std::string_view key, std::string_view overflowKey, std::string_view message) override;

    void Listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint);
    void Accept(bool tls);
    /// Takes a place for a new connection from source, making room when another source holds
    /// too many; false (after logging why) when there is none.
    bool Admit(const SourceAddress& source, const std::string& peer);
    void ScheduleTick();
    void Tick();
    void ArmLogTimer();

    asio::io_context& FIo;
    ServerOptions FOptions;
    InterfaceReader& FReader;
    asio::ip::tcp::acceptor FAcceptor;
    asio::steady_timer FTickTimer;
    asio::steady_timer FAcceptRetryTimer;
    asio::steady_timer FLogTimer;
    bool FLogTimerArmed = false;
    std::shared_ptr<const std::string> FPassword; // each connection holds the one it started with
    std::chrono::steady_clock::time_point FNextTick;
    InterfaceTable FTable;       // the latest reading, also used to check selected names
    bool FReadFailing = false;   // the last reading failed (logged once per failure spell)
    bool FAcceptFailing = false; // the last accept failed (logged once per failure spell)
    asio::ip::tcp::acceptor FTlsAcceptor;
    asio::steady_timer FTlsAcceptRetryTimer;
    bool FTlsAcceptFailing = false;
    std::unique_ptr<TlsServer> FTls; // loaded only with a TLS port
    bool FStopped = false;
    SourceLimits FLimits;        // places of connections not logged in yet, login penalties
    std::size_t FLoggedIn = 0;   // connections holding one of the MaxClients places
    ConnectionList FConnections; // oldest first
};
