#include "Server.h"

#include "ClientSession.h"
#include "LineSplitter.h"
#include "Log.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace {

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint)
{
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()); // IPv4 client on "::"
    std::string port = std::to_string(endpoint.port());
    if (address.is_v6())
        return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

std::string FormatSeconds(std::chrono::nanoseconds duration)
{
    std::string text = std::to_string(std::chrono::duration<double>(duration).count());
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text + " s";
}

} // namespace

/// One client connection: reads its lines into a ClientSession, writes what the session
/// replies, and closes itself on a protocol end, a timeout, an error or a full output queue.
class Server::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Server& server, asio::ip::tcp::socket socket, std::string peer)
        : FServer(server)
        , FSocket(std::move(socket))
        , FTimer(server.FIo)
        , FPeer(std::move(peer))
        , FSession(server.FOptions.Password)
    {}

    void Start(std::list<std::shared_ptr<Connection>>::iterator position)
    {
        FPosition = position;
        asio::error_code ignored;
        FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
        if (FServer.FOptions.SendBufferBytes > 0)
            FSocket.set_option(asio::socket_base::send_buffer_size(FServer.FOptions.SendBufferBytes),
                               ignored);
        FTimer.expires_after(FServer.FOptions.LoginTimeout);
        FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error)
                self->LoginDeadline();
        });
        Read();
    }

    /// One interval: the session's counter line, if it streams.
    void Tick()
    {
        if (FState != State::Open)
            return;
        std::size_t before = FQueue.size();
        ClientSession::Outcome outcome = FSession.Tick(FServer.FTable, FQueue);
        if (FQueue.size() != before)
            Flush();
        if (outcome == ClientSession::Outcome::Gone && FState == State::Open)
            Finish("interface " + FSession.InterfaceName() + " is gone");
    }

    /// Closes at once, without sending what is still queued.
    void Close(const std::string& reason)
    {
        if (FState == State::Closed)
            return;
        FState = State::Closed;
        asio::error_code ignored;
        FTimer.cancel();
        FSocket.close(ignored);
        Log::Line("disconnect " + FPeer + ": " + reason);
        FServer.Remove(FPosition);
    }

private:
    enum class State
    {
        Open,    // reading lines
        Denying, // wrong password: the reply waits for the delay; input is discarded
        Closing, // the last replies are being sent; input is discarded until the client closes
        Closed,
    };

    void Read()
    {
        FSocket.async_read_some(asio::buffer(FBuffer),
                                [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                                    self->OnRead(error, size);
                                });
    }

    void OnRead(const asio::error_code& error, std::size_t size)
    {
        if (FState == State::Closed)
            return;
        if (error) {
            if (FState == State::Denying) {
                // A guesser that leaves without waiting for the answer keeps its place until the
                // delay is over: otherwise it could tell a wrong password by the missing "PASS OK"
                // at once and guess again, and the delay would slow nobody down.
                asio::error_code ignored;
                FSocket.close(ignored);
                FCloseReason =
                    error == asio::error::eof ? "closed by the client" : "read failed: " + error.message();
                return;
            }
            if (error == asio::error::eof)
                Close(FState == State::Closing ? FCloseReason : "closed by the client");
            else
                Close("read failed: " + error.message());
            return;
        }
        if (FState == State::Open) {
            auto result = FSplitter.Feed(std::string_view(FBuffer.data(), size),
                                         [this](std::string_view line) { return HandleLine(line); });
            if (result == LineSplitter::FeedResult::Overflow) {
                Abort("line longer than " + std::to_string(LineSplitter::MaxLine) + " bytes");
                return;
            }
        }
        if (FState != State::Closed)
            Read();
    }

    /// Returns false when the lines after this one are to be dropped.
    bool HandleLine(std::string_view line)
    {
        switch (FSession.HandleLine(line, FServer.FTable, FQueue)) {
        case ClientSession::Outcome::LoggedIn:
            Log::Line("login accepted from " + FPeer);
            Flush();
            break;
        case ClientSession::Outcome::Denied:
            // The reply waits in the queue until the delay is over, which slows password guessing.
            Log::Line("login refused from " + FPeer);
            FState = State::Denying;
            FTimer.expires_after(FServer.FOptions.DenyDelay);
            FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
                if (error || self->FState != State::Denying)
                    return;
                if (self->FSocket.is_open())
                    self->Finish("login refused");
                else
                    self->Close(self->FCloseReason); // the client left during the delay
            });
            break;
        case ClientSession::Outcome::Selected:
            FTimer.cancel();
            Log::Line(
                FPeer + " selected interface " + FSession.InterfaceName() +
                (FSession.CurrentMode() == ClientSession::Mode::New ? " (new mode)" : " (classic mode)"));
            Flush();
            break;
        case ClientSession::Outcome::Rejected:
            // The password typed into the interface field must not end up in the log.
            if (line.find(FServer.FOptions.Password) != std::string_view::npos)
                Log::Line(FPeer + " selected an unknown interface: (not shown, it holds the password)");
            else
                Log::Line(FPeer + " selected an unknown interface: " + Log::Printable(line));
            Finish("unknown interface");
            break;
        case ClientSession::Outcome::Nothing:
        case ClientSession::Outcome::Data:
        case ClientSession::Outcome::Gone:
            break;
        }
        return FState == State::Open;
    }

    void LoginDeadline()
    {
        if (FState != State::Open || FSession.CurrentPhase() == ClientSession::Phase::Streaming)
            return;
        Close(FSession.CurrentPhase() == ClientSession::Phase::Login
                  ? "no login within " + FormatSeconds(FServer.FOptions.LoginTimeout)
                  : "no interface selected within " + FormatSeconds(FServer.FOptions.LoginTimeout));
    }

    /// Starts writing the queue, or drops a client that lets too much output pile up.
    void Flush()
    {
        if (FQueue.size() + FWriting.size() > FServer.FOptions.MaxQueuedBytes) {
            Abort("not reading (" + std::to_string(FQueue.size() + FWriting.size()) + " bytes queued)");
            return;
        }
        if (!FWriteActive && !FQueue.empty())
            Write();
    }

    void Write()
    {
        FWriting.swap(FQueue); // FWriting is empty here; the queue keeps the spare capacity
        FWriteActive = true;
        asio::async_write(FSocket, asio::buffer(FWriting),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->OnWrite(error);
                          });
    }

    void OnWrite(const asio::error_code& error)
    {
        FWriteActive = false;
        if (FState == State::Closed)
            return;
        if (error) {
            Close("write failed: " + error.message());
            return;
        }
        FWriting.clear();
        if (!FQueue.empty()) {
            if (FState == State::Closing || FState == State::Open)
                Write();
        } else if (FState == State::Closing) {
            asio::error_code ignored;
            FSocket.shutdown(asio::socket_base::shutdown_send, ignored);
        }
    }

    /// Sends what is queued, then closes once the client has closed its side or the grace
    /// period is over.
    void Finish(std::string reason)
    {
        FState = State::Closing;
        FCloseReason = std::move(reason);
        FTimer.expires_after(FServer.FOptions.CloseGrace);
        FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error && self->FState == State::Closing)
                self->Close(self->FCloseReason);
        });
        if (FWriteActive)
            return;
        if (!FQueue.empty()) {
            Write();
        } else {
            asio::error_code ignored;
            FSocket.shutdown(asio::socket_base::shutdown_send, ignored);
        }
    }

    /// Closes with a reset, so the kernel drops whatever is still unsent.
    void Abort(const std::string& reason)
    {
        asio::error_code ignored;
        FSocket.set_option(asio::socket_base::linger(true, 0), ignored);
        Close(reason);
    }

    Server& FServer;
    asio::ip::tcp::socket FSocket;
    asio::steady_timer FTimer; // login deadline, then the denial delay or the closing grace
    std::string FPeer;
    ClientSession FSession;
    LineSplitter FSplitter;
    std::string FQueue;   // replies waiting for the current write to finish
    std::string FWriting; // the bytes of the current write
    bool FWriteActive = false;
    State FState = State::Open;
    std::string FCloseReason;
    std::list<std::shared_ptr<Connection>>::iterator FPosition;
    std::array<char, 256> FBuffer; // reads are small: a login and a selection
};

Server::Server(asio::io_context& io, ServerOptions options, InterfaceReader& reader)
    : FIo(io)
    , FOptions(std::move(options))
    , FReader(reader)
    , FAcceptor(io)
    , FTickTimer(io)
    , FAcceptRetryTimer(io)
{}

Server::~Server()
{
    Stop();
}

void Server::Start()
{
    if (!FReader.Read(FTable))
        throw std::runtime_error("cannot read the interfaces: " + FReader.LastError());

    asio::error_code error;
    asio::ip::address address = asio::ip::make_address(FOptions.ListenAddress, error);
    if (error)
        throw std::runtime_error("\"" + FOptions.ListenAddress + "\" is not a numeric IPv4 or IPv6 address");
    asio::ip::tcp::endpoint endpoint(address, FOptions.Port);
    FAcceptor.open(endpoint.protocol(), error);
    if (!error)
        FAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error && address.is_v6())
        FAcceptor.set_option(asio::ip::v6_only(false), error); // "::" serves IPv4 clients as well
    if (!error)
        FAcceptor.bind(endpoint, error);
    if (!error)
        FAcceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot listen on " + FormatEndpoint(endpoint) + ": " + error.message());
    Log::Line("listening on " + FormatEndpoint(FAcceptor.local_endpoint()));

    FNextTick = std::chrono::steady_clock::now() + FOptions.Interval;
    ScheduleTick();
    Accept();
}

void Server::Stop()
{
    if (FStopped)
        return;
    FStopped = true;
    asio::error_code ignored;
    FAcceptor.close(ignored);
    FTickTimer.cancel();
    FAcceptRetryTimer.cancel();
    while (!FConnections.empty()) {
        std::shared_ptr<Connection> connection = FConnections.front(); // Close removes the entry
        connection->Close("server stopping");
    }
}

void Server::Accept()
{
    FAcceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (FStopped || error == asio::error::operation_aborted)
            return;
        if (error) {
            // Out of descriptors or memory: wait a little instead of spinning on the failure,
            // and log the first failure of a spell only.
            if (!FAcceptFailing)
                Log::Line("accept failed: " + error.message());
            FAcceptFailing = true;
            FAcceptRetryTimer.expires_after(std::chrono::milliseconds(100));
            FAcceptRetryTimer.async_wait([this](const asio::error_code& waitError) {
                if (!waitError && !FStopped)
                    Accept();
            });
            return;
        }
        FAcceptFailing = false;
        asio::error_code peerError;
        auto peerEndpoint = socket.remote_endpoint(peerError);
        if (!peerError) {
            std::string peer = FormatEndpoint(peerEndpoint);
            if (FConnections.size() >= FOptions.MaxClients) {
                Log::Line("client limit of " + std::to_string(FOptions.MaxClients) + " reached: closed " +
                          peer);
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                Log::Line("connection from " + peer);
                auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(peer));
                FConnections.push_back(connection);
                connection->Start(std::prev(FConnections.end()));
            }
        }
        Accept();
    });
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
    if (FReader.Read(FTable)) {
        if (FReadFailing) {
            FReadFailing = false;
            Log::Line("interfaces readable again");
        }
        // A connection may close itself during its tick, which removes only its own entry.
        for (auto position = FConnections.begin(); position != FConnections.end();) {
            std::shared_ptr<Connection> connection = *position++;
            connection->Tick();
        }
    } else if (!FReadFailing) {
        FReadFailing = true; // clients keep waiting; the next good reading serves them again
        Log::Line("cannot read the interfaces: " + FReader.LastError());
    }

    auto now = std::chrono::steady_clock::now();
    FNextTick += FOptions.Interval;
    if (FNextTick <= now)
        FNextTick = now + FOptions.Interval; // fell behind: skip rather than burst
    ScheduleTick();
}

void Server::Remove(std::list<std::shared_ptr<Connection>>::iterator position)
{
    FConnections.erase(position);
}
