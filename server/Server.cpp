// SPDX-License-Identifier: GPL-3.0-or-later
#include "Server.h"

#include "Log.h"
#include "TlsTransport.h"

#include <stdexcept>
#include <string_view>

namespace {

// Listens on a plain and a TLS port and turns each accepted socket into a Connection, while one
// timer rereads the interfaces and ticks the connections. An accepted client passes the allow
// list, then Admit, which takes one of the places for clients not logged in, and only then gets a
// transport and an entry in the connection list. Closing a connection removes its entry through
// Remove, so loops that may close one hold their own shared pointer to it. Stop sets FStopped
// first, and the timer and accept handlers check it before starting further work.
std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint)
{
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()); // IPv4 client on "::"
    std::string port = std::to_string(endpoint.port());
    // Brackets keep the port apart from the colons of the address, as in [2001:db8::1]:5000.
    if (address.is_v6())
        return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

/// The address the access rules see: an IPv4 client on "::" arrives IPv4-mapped.
SourceAddress ToSource(const asio::ip::address& address)
{
    if (address.is_v4())
        return SourceAddress::FromV4(address.to_v4().to_bytes());
    return SourceAddress::FromV6(address.to_v6().to_bytes());
}

} // namespace

Server::Server(asio::io_context& io, ServerOptions options, InterfaceReader& reader)
    : FIo(io)
    , FOptions(std::move(options))
    , FReader(reader)
    , FAcceptor(io)
    , FTickTimer(io)
    , FAcceptRetryTimer(io)
    , FLogTimer(io)
    , FPassword(std::make_shared<const std::string>(FOptions.Password))
    , FTlsAcceptor(io)
    , FTlsAcceptRetryTimer(io)
    , FLimits(FOptions.Limits)
{}

Server::~Server()
{
    Stop();
}

void Server::Start()
{
    // Read before any port opens, so the first client already finds a filled table to check its
    // interface names against.
    if (!FReader.Read(FTable))
        throw std::runtime_error("cannot read the interfaces: " + FReader.LastError());

    asio::error_code error;
    asio::ip::address address = asio::ip::make_address(FOptions.ListenAddress, error);
    if (error)
        throw std::runtime_error("\"" + FOptions.ListenAddress + "\" is not a numeric IPv4 or IPv6 address");
    if (FOptions.Tls) {
        // The certificate and key are loaded before either port is bound, so a bad pair ends the
        // start without having accepted anyone.
        FTls = std::make_unique<TlsServer>(FOptions.TlsCertificate, FOptions.TlsKey);
        Log::Line("TLS certificate SHA-256 fingerprint " + FTls->Fingerprint());
    }
    if (FOptions.Plain) {
        Listen(FAcceptor, asio::ip::tcp::endpoint(address, FOptions.Port));
        // The bound endpoint is logged, not the configured one, because port 0 lets the system
        // choose.
        Log::Line("listening on " + FormatEndpoint(FAcceptor.local_endpoint()));
    }
    if (FOptions.Tls) {
        Listen(FTlsAcceptor, asio::ip::tcp::endpoint(address, FOptions.TlsPort));
        Log::Line("listening for TLS on " + FormatEndpoint(FTlsAcceptor.local_endpoint()));
    }

    // Must be set before ScheduleTick, which takes the timer's expiry from it.
    FNextTick = std::chrono::steady_clock::now() + FOptions.Interval;
    ScheduleTick();
    if (FOptions.Plain)
        Accept(false);
    if (FOptions.Tls)
        Accept(true);
}

void Server::Listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint)
{
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Like
    // v6_only below, it has to be set before bind. Each step runs only if the one before
    // succeeded, so error keeps the first failure.
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error && endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(false), error); // "::" serves IPv4 clients as well
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot listen on " + FormatEndpoint(endpoint) + ": " + error.message());
}

void Server::Stop()
{
    // The destructor calls Stop again after an explicit call; the second call does nothing.
    if (FStopped)
        return;
    // Set before the connections close, so that the lines they log no longer arm the log timer.
    FStopped = true;
    asio::error_code ignored;
    FAcceptor.close(ignored);
    FTlsAcceptor.close(ignored);
    FTickTimer.cancel();
    FAcceptRetryTimer.cancel();
    FTlsAcceptRetryTimer.cancel();
    // The loop ends only because each Close takes its entry out of the list. The local pointer
    // keeps the connection alive while that happens.
    while (!FConnections.empty()) {
        std::shared_ptr<Connection> connection = FConnections.front(); // Close removes the entry
        connection->Close("server stopping");
    }
    FLogTimer.cancel();
    // Comes after the closings, so that repeats held back among their log lines are counted too.
    Log::Sweep(true);
}

void Server::SetPassword(std::string password)
{
    // Makes a new string and leaves the old one untouched, since connections may still share it;
    // it is freed with its last holder.
    FPassword = std::make_shared<const std::string>(std::move(password));
}

void Server::LogEvent(std::string_view key, std::string_view overflowKey, std::string_view message)
{
    Log::Event(key, overflowKey, message);
    ArmLogTimer();
}

void Server::ArmLogTimer()
{
    // One wait at a time is enough: its handler arms the next one while summaries remain.
    if (FLogTimerArmed || FStopped || Log::NextSweep() == std::chrono::steady_clock::time_point::max())
        return;
    // The counts of lines held back are written once their second is over, also when nothing
    // else happens by then.
    FLogTimerArmed = true;
    FLogTimer.expires_at(Log::NextSweep());
    FLogTimer.async_wait([this](const asio::error_code& error) {
        FLogTimerArmed = false;
        if (error || FStopped)
            return;
        Log::Sweep();
        ArmLogTimer();
    });
}

void Server::Accept(bool tls)
{
    asio::ip::tcp::acceptor& acceptor = tls ? FTlsAcceptor : FAcceptor;
    // Each acceptor has one accept outstanding. Its handler starts the next one itself or leaves
    // that to the retry timer, so a path that did neither would stop the port from accepting.
    acceptor.async_accept([this, tls](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (FStopped || error == asio::error::operation_aborted)
            return;
        bool& failing = tls ? FTlsAcceptFailing : FAcceptFailing;
        if (error) {
            // Out of descriptors or memory: wait a little instead of spinning on the failure,
            // and log the first failure of a spell only.
            if (!failing)
                Log::Line("accept failed: " + error.message());
            failing = true;
            asio::steady_timer& retry = tls ? FTlsAcceptRetryTimer : FAcceptRetryTimer;
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this, tls](const asio::error_code& waitError) {
                if (!waitError && !FStopped)
                    Accept(tls);
            });
            return;
        }
        failing = false;
        asio::error_code peerError;
        // Fails when the client has already gone; the socket is then dropped and accepting goes
        // on.
        auto peerEndpoint = socket.remote_endpoint(peerError);
        if (!peerError) {
            SourceAddress source = ToSource(peerEndpoint.address());
            std::string peer = FormatEndpoint(peerEndpoint);
            asio::error_code ignored;
            if (!FOptions.Allow.Allows(source)) {
                // No reply and no place: the connection is gone before the client can send anything.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                // With a linger time of zero, close sends a reset instead of the normal ending.
                socket.close(ignored);
                LogEvent("refused " + source.Group().ToString() + ": not an allowed address",
                         "refused " + std::string(Log::FurtherAddresses) + ": not an allowed address",
                         "refused " + peer + ": not an allowed address");
            } else if (!Admit(source, peer)) {
                socket.close(ignored);
            } else if (std::unique_ptr<Transport> transport =
                           tls ? FTls->NewTransport(std::move(socket))
                               : std::unique_ptr<Transport>(
                                     std::make_unique<PlainTransport>(std::move(socket)));
                       !transport) {
                // Admit has taken a place and no Connection exists to give it back. The socket was
                // moved into NewTransport and closed when that returned.
                FLimits.Release(source);
                Log::Line("closed " + peer + ": no memory for its TLS session");
            } else {
                LogEvent("connection from " + source.Group().ToString() + (tls ? " (TLS)" : ""),
                         "connection from " + std::string(Log::FurtherAddresses) + (tls ? " (TLS)" : ""),
                         "connection from " + peer + (tls ? " (TLS)" : ""));
                // The cast is needed because ConnectionHost is a private base, which make_shared
                // could not convert to. The log line above comes first because peer is moved from
                // here.
                auto connection = std::make_shared<Connection>(static_cast<ConnectionHost&>(*this), FIo,
                                                               std::move(transport), std::move(peer), source);
                FConnections.push_back(connection);
                // Started only once it is in the list, as it needs its own position for Remove.
                // List iterators stay valid while other entries come and go.
                connection->Start(std::prev(FConnections.end()));
            }
        }
        Accept(tls);
    });
}

bool Server::Admit(const SourceAddress& source, const std::string& peer)
{
    switch (FLimits.Admit(source)) {
    case SourceLimits::Admission::Admitted:
        return true;
    case SourceLimits::Admission::SourceFull: {
        std::string text = ": " + std::to_string(FLimits.Limits().MaxPendingPerSource) +
                           " connections from " + source.Group().ToString() +
                           " are waiting for their login already";
        // The overflow text is worded separately because the usual text names the source address.
        LogEvent("closed " + source.Group().ToString() + text,
                 "closed " + std::string(Log::FurtherAddresses) + ": " +
                     std::to_string(FLimits.Limits().MaxPendingPerSource) +
                     " connections from each are waiting for their login already",
                 "closed " + peer + text);
    }
        return false;
    case SourceLimits::Admission::PoolFull:
        break;
    }
    if (std::optional<SourceAddress> crowding = FLimits.Crowding(source)) {
        // The oldest waiting connection of the source holding the most places makes room.
        for (const std::shared_ptr<Connection>& connection : FConnections) {
            // New connections are appended, so the first match is the oldest of that source.
            if (connection->Pending() && connection->Source().Group() == *crowding) {
                // After Close the loop's iterator may point to an erased entry, so the break has
                // to follow at once.
                std::shared_ptr<Connection> keep = connection; // Close removes the entry
                keep->Close("making room for a connection from another address");
                break;
            }
        }
        // Closing a connection does not itself hand its place to the newcomer, so the limits are
        // asked again. If there is still no place, the refusal below applies.
        if (FLimits.Admit(source) == SourceLimits::Admission::Admitted)
            return true;
    }
    std::string text = ": all " + std::to_string(FLimits.Limits().MaxPending) +
                       " places for connections waiting for their login are taken";
    LogEvent("closed " + source.Group().ToString() + text,
             "closed " + std::string(Log::FurtherAddresses) + text, "closed " + peer + text);
    return false;
}

void Server::ScheduleTick()
{
    FTickTimer.expires_at(FNextTick);
    FTickTimer.async_wait([this](const asio::error_code& error) {
        if (!error && !FStopped)
            Tick();
    });
}

void Server::Tick()
{
    // After a failed reading no connection is ticked, so streaming clients get no line made from
    // old counters.
    if (FReader.Read(FTable)) {
        if (FReadFailing) {
            FReadFailing = false;
            Log::Line("interfaces readable again");
        }
        // A connection may close itself during its tick, which removes only its own entry.
        for (auto position = FConnections.begin(); position != FConnections.end();) {
            // The position moves on before the tick, because erasing the entry would invalidate
            // it. The pointer keeps the connection alive until its tick returns.
            std::shared_ptr<Connection> connection = *position++;
            connection->Tick();
        }
    } else if (!FReadFailing) {
        FReadFailing = true; // clients keep waiting; the next good reading serves them again
        Log::Line("cannot read the interfaces: " + FReader.LastError());
    }

    auto now = std::chrono::steady_clock::now();
    // Counts from the planned time, not from now, so small delays do not add up. With a 1 s
    // interval, a tick due at 10.0 and done at 10.2 is followed by one at 11.0; done at 12.5, the
    // next is at 13.5.
    FNextTick += FOptions.Interval;
    if (FNextTick <= now)
        FNextTick = now + FOptions.Interval; // fell behind: skip rather than burst
    ScheduleTick();
}

bool Server::TakeClientPlace()
{
    // A refusal leaves the count alone, so ReleaseClientPlace must follow only a successful take.
    // With a limit of 64, the 64th login gets a place and the 65th does not.
    if (FLoggedIn >= FOptions.MaxClients)
        return false;
    ++FLoggedIn;
    return true;
}
