#pragma once

#include "AllowList.h"
#include "InterfaceReader.h"
#include "InterfaceTable.h"
#include "Protocol.h"
#include "SourceLimits.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

/// Everything the server is run with; main() fills it from the command line.
struct ServerOptions
{
    std::string ListenAddress = "0.0.0.0";      // numeric IPv4 or IPv6; "::" accepts both families
    std::uint16_t Port = Protocol::DefaultPort; // 0 picks a free port (logged once bound)
    std::string Password;                       // the first one; SetPassword replaces it
    std::chrono::nanoseconds Interval = std::chrono::seconds(1);
    std::size_t MaxClients = 64;  // logged-in clients
    AllowList Allow;              // addresses clients may connect from; empty: every address
    SourceLimits::Options Limits; // connections not logged in yet, failed logins
    std::chrono::nanoseconds LoginTimeout = std::chrono::seconds(10); // until an interface is selected
    std::chrono::nanoseconds DenyDelay = std::chrono::seconds(1);     // before "PASS DENIED" is sent
    std::chrono::nanoseconds CloseGrace =
        std::chrono::seconds(2);            // after the last reply of a closing connection
    std::size_t MaxQueuedBytes = 64 * 1024; // a client with more unsent output is dropped
    int SendBufferBytes = 0;                // SO_SNDBUF of client sockets; 0 keeps the system's

    // The same line protocol inside TLS 1.2 or 1.3 on a port of its own.
    bool Tls = false;
    std::uint16_t TlsPort = 0;  // 0 picks a free port (logged once bound)
    std::string TlsCertificate; // PEM: the certificate, then any intermediate certificates
    std::string TlsKey;         // PEM: its private key
    bool Plain = true;          // also serve the plain port
    std::chrono::nanoseconds HandshakeTimeout = std::chrono::seconds(5);
};

/// The traffic server: accepts clients, runs their sessions and, on one timer for all of them,
/// reads the interfaces once per interval and sends every streaming client its counter line.
/// Single-threaded: everything runs on the io_context's one thread.
class Server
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

    /// The SHA-256 fingerprint of a certificate in the form "AB:CD:...", as
    /// "openssl x509 -noout -fingerprint -sha256" prints it.
    static std::string Fingerprint(X509* certificate);

    /// The password for logins from now on; connections that are logged in already stay.
    void SetPassword(std::string password);

private:
    class Connection;

    void Listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint);
    void LoadTls();
    void Accept(bool tls);
    /// Takes a place for a new connection from source, making room when another source holds
    /// too many; false (after logging why) when there is none.
    bool Admit(const SourceAddress& source, const std::string& peer);
    void ScheduleTick();
    void Tick();
    void Remove(std::list<std::shared_ptr<Connection>>::iterator position);
    /// Log::Event, and a timer that writes the counts of held-back lines in time.
    /// Log::Event, and a timer that writes the counts of held-back lines in time.
    void LogEvent(std::string_view key, std::string_view overflowKey, std::string_view message);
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
    std::unique_ptr<asio::ssl::context> FTlsContext;
    bool FStopped = false;
    SourceLimits FLimits;      // places of connections not logged in yet, login penalties
    std::size_t FLoggedIn = 0; // connections holding one of the MaxClients places
    std::list<std::shared_ptr<Connection>> FConnections; // oldest first
};
