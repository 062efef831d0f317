#include "Server.h"

#include "ClientSession.h"
#include "LineSplitter.h"
#include "Log.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cerrno>
#include <cstring>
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

/// The address the access rules see: an IPv4 client on "::" arrives IPv4-mapped.
SourceAddress ToSource(const asio::ip::address& address)
{
    if (address.is_v4())
        return SourceAddress::FromV4(address.to_v4().to_bytes());
    return SourceAddress::FromV6(address.to_v6().to_bytes());
}

/// Why the last TLS call failed, from OpenSSL's error queue or the system's error.
std::string TlsProblem(int sslError)
{
    if (unsigned long code = ERR_peek_last_error(); code != 0) {
        const char* reason = ERR_reason_error_string(code);
        return reason ? reason : "error " + std::to_string(code);
    }
    if (sslError == SSL_ERROR_SYSCALL)
        return errno != 0 ? std::strerror(errno) : "connection closed";
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return "closed by the client";
    return "TLS error " + std::to_string(sslError);
}

/// Stands for the address in the log lines of the addresses beyond what the rate limit tracks.
constexpr std::string_view FurtherAddresses = "further addresses";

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
/// Until it has logged in, it holds one of the places of its source (SourceLimits); its
/// password waits while the source is penalised for failed logins.
class Server::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Server& server, asio::ip::tcp::socket socket, std::string peer, SourceAddress source, SSL* tls)
        : FServer(server)
        , FSocket(std::move(socket))
        , FTls(tls, &SSL_free)
        , FTimer(server.FIo)
        , FCheckTimer(server.FIo)
        , FPeer(std::move(peer))
        , FSource(source)
        , FSourceName(source.Group().ToString())
        , FPassword(server.FPassword)
        , FSession(*FPassword, &server.FReader)
    {}

    void Start(std::list<std::shared_ptr<Connection>>::iterator position)
    {
        FPosition = position;
        asio::error_code ignored;
        FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
        if (FServer.FOptions.SendBufferBytes > 0)
            FSocket.set_option(asio::socket_base::send_buffer_size(FServer.FOptions.SendBufferBytes),
                               ignored);
        if (FTls) {
            // The handshake has a deadline of its own; the login time starts after it.
            FState = State::Handshake;
            FSocket.non_blocking(true, ignored);
            SSL_set_fd(FTls.get(), FSocket.native_handle());
            FTimer.expires_after(FServer.FOptions.HandshakeTimeout);
            FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
                if (!error && self->FState == State::Handshake)
                    self->Close("no TLS handshake within " +
                                FormatSeconds(self->FServer.FOptions.HandshakeTimeout));
            });
            Handshake();
            return;
        }
        StartLogin();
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
    /// detail follows the reason in the log but is not part of what makes two disconnects alike.
    void Close(const std::string& reason, const std::string& detail = {})
    {
        if (FState == State::Closed)
            return;
        FState = State::Closed;
        asio::error_code ignored;
        FTimer.cancel();
        FCheckTimer.cancel();
        FSocket.close(ignored);
        LeavePending();
        if (FLoggedIn) {
            FLoggedIn = false;
            --FServer.FLoggedIn;
        }
        LogEvent("disconnect ", ": " + reason, detail);
        FServer.Remove(FPosition);
    }

    /// True while it holds a place of its source (it has not logged in yet).
    bool Pending() const { return FPending; }
    const SourceAddress& Source() const { return FSource; }

private:
    /// Logs before + the peer + after + detail, held back when the same event (before + the
    /// source address without the port + after) repeats.
    void LogEvent(std::string_view before, std::string_view after, std::string_view detail = {})
    {
        std::string key;
        key.reserve(before.size() + FSourceName.size() + after.size());
        key.append(before).append(FSourceName).append(after);
        std::string message;
        message.reserve(before.size() + FPeer.size() + after.size() + detail.size());
        message.append(before).append(FPeer).append(after).append(detail);
        FServer.LogEvent(key, std::string(before).append(FurtherAddresses).append(after), message);
    }

    enum class State
    {
        Handshake, // TLS: the handshake runs
        Open,      // reading lines
        Waiting,   // the login line waits until its source may have a password checked; not reading
        Denying,   // wrong password: the reply waits for the delay; input is discarded
        Closing,   // the last replies are being sent; input is discarded until the client closes
        Closed,
    };

    void StartLogin()
    {
        FState = State::Open;
        FTimer.expires_after(FServer.FOptions.LoginTimeout);
        FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error)
                self->LoginDeadline();
        });
        Read();
    }

    /// Runs the server side of the TLS handshake as far as the socket allows.
    void Handshake()
    {
        ERR_clear_error();
        int result = SSL_accept(FTls.get());
        if (result == 1) {
            LogEvent({}, std::string(" uses ") + SSL_get_version(FTls.get()) + " " +
                             SSL_CIPHER_get_name(SSL_get_current_cipher(FTls.get())));
            FTimer.cancel();
            StartLogin();
            return;
        }
        int sslError = SSL_get_error(FTls.get(), result);
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            WaitForSocket(sslError, [self = shared_from_this()](const asio::error_code& error) {
                if (self->FState != State::Handshake)
                    return;
                if (error)
                    self->Close("TLS handshake failed: " + error.message());
                else
                    self->Handshake();
            });
            return;
        }
        Close("TLS handshake failed: " + TlsProblem(sslError));
    }

    /// Waits until the socket can do what OpenSSL asked for.
    template <typename Handler> void WaitForSocket(int sslError, Handler&& handler)
    {
        FSocket.async_wait(sslError == SSL_ERROR_WANT_WRITE ? asio::ip::tcp::socket::wait_write
                                                            : asio::ip::tcp::socket::wait_read,
                           std::forward<Handler>(handler));
    }

    void Read()
    {
        if (FTls) {
            TlsRead();
            return;
        }
        FSocket.async_read_some(asio::buffer(FBuffer),
                                [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
                                    self->OnRead(error, size);
                                });
    }

    void TlsRead()
    {
        ERR_clear_error();
        errno = 0;
        int result = SSL_read(FTls.get(), FBuffer.data(), int(FBuffer.size()));
        asio::error_code error;
        if (result <= 0) {
            int sslError = SSL_get_error(FTls.get(), result);
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                WaitForSocket(sslError, [self = shared_from_this()](const asio::error_code& waitError) {
                    if (self->FState == State::Closed)
                        return;
                    if (waitError)
                        self->OnRead(waitError, 0);
                    else
                        self->TlsRead();
                });
                return;
            }
            if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && errno == 0))
                error = asio::error::eof;
            else if (sslError == SSL_ERROR_SYSCALL)
                error = asio::error_code(errno, asio::system_category());
            else
                error = asio::error_code(int(ERR_peek_last_error()), asio::error::get_ssl_category());
        }
        // As a plain read does, the bytes are handled from the event loop, one read at a time.
        asio::post(FServer.FIo, [self = shared_from_this(), error, size = std::size_t(std::max(result, 0))] {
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
        Consume(std::string_view(FBuffer.data(), size));
        if (FState != State::Closed && FState != State::Waiting)
            Read();
    }

    /// Hands received bytes to the session while it is open; a login line that has to wait
    /// keeps the bytes after it for later.
    void Consume(std::string_view data)
    {
        if (FState != State::Open)
            return;
        if (!FTls && FSession.CurrentPhase() == ClientSession::Phase::Login &&
            FSplitter.PendingBytes() == 0 && !data.empty() && data.front() == '\x16') {
            // A TLS handshake record: a client set to TLS on the plain port. Closed at once, so
            // that it fails clearly instead of waiting for an answer it cannot read.
            Abort("a TLS handshake on the plain port");
            return;
        }
        std::string_view rest;
        auto result = FSplitter.Feed(
            data, [this](std::string_view line) { return HandleLine(line); }, &rest);
        if (result == LineSplitter::FeedResult::Overflow)
            Abort("line longer than " + std::to_string(LineSplitter::MaxLine) + " bytes");
        else if (result == LineSplitter::FeedResult::Stopped && FState == State::Waiting)
            FHeldInput.assign(rest);
    }

    /// Returns false when the lines after this one are to be dropped (or held, while waiting).
    bool HandleLine(std::string_view line)
    {
        const auto now = std::chrono::steady_clock::now();
        if (FSession.CurrentPhase() == ClientSession::Phase::Login) {
            auto checkAt = FServer.FLimits.CheckAllowedAt(FSource, now);
            if (checkAt > now) {
                FHeldLine.assign(line);
                Wait(checkAt);
                return false;
            }
        }
        switch (FSession.HandleLine(line, FServer.FTable, FQueue)) {
        case ClientSession::Outcome::LoggedIn:
            FServer.FLimits.Succeeded(FSource);
            LeavePending();
            if (FServer.FLoggedIn >= FServer.FOptions.MaxClients) {
                LogEvent("client limit of " + std::to_string(FServer.FOptions.MaxClients) +
                             " reached: closed ",
                         " after its login");
                Close("client limit reached");
                break;
            }
            FLoggedIn = true;
            ++FServer.FLoggedIn;
            LogEvent("login accepted from ", {});
            Flush();
            break;
        case ClientSession::Outcome::Denied: {
            // The reply waits in the queue until the delay is over, which slows password guessing;
            // the source's next password waits for its penalty.
            auto penalty = FServer.FLimits.Failed(FSource, now);
            LogEvent("login refused from ", {},
                     "; next password from " + FSourceName + " checked in " + FormatSeconds(penalty));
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
        }
        case ClientSession::Outcome::Selected:
            FTimer.cancel();
            LogEvent({}, " selected interface " + FSession.InterfaceName() +
                             (FSession.CurrentMode() == ClientSession::Mode::New ? " (new mode)"
                                                                                 : " (classic mode)"));
            Flush();
            break;
        case ClientSession::Outcome::Rejected:
            LogUnknownInterface(" selected an unknown interface: ", line);
            Finish("unknown interface");
            break;
        case ClientSession::Outcome::Listed:
            LogEvent({}, " listed the interfaces");
            Flush();
            break;
        case ClientSession::Outcome::CountersSent:
            LogEvent({}, " read the counters of " + Log::Printable(line.substr(Protocol::Counters.size())));
            Flush();
            break;
        case ClientSession::Outcome::CountersRejected:
            LogUnknownInterface(" asked for the counters of an unknown interface: ", line);
            Finish("unknown interface");
            break;
        case ClientSession::Outcome::CountersUnavailable:
            LogEvent({}, " asked for the counters: the boot id cannot be read");
            Finish("no boot id");
            break;
        case ClientSession::Outcome::Nothing:
        case ClientSession::Outcome::Data:
        case ClientSession::Outcome::Gone:
            break;
        }
        return FState == State::Open;
    }

    /// Logs the line that named an unknown interface after what, unless it holds the password:
    /// one typed into the interface field must not end up in the log.
    void LogUnknownInterface(std::string_view what, std::string_view line)
    {
        if (line.find(*FPassword) != std::string_view::npos ||
            line.find(*FServer.FPassword) != std::string_view::npos)
            LogEvent({}, what, "(not shown, it holds the password)");
        else
            LogEvent({}, what, Log::Printable(line));
    }

    /// Holds the login line (and stops reading) until checkAt.
    void Wait(std::chrono::steady_clock::time_point checkAt)
    {
        FState = State::Waiting;
        FCheckTimer.expires_at(checkAt);
        FCheckTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error && self->FState == State::Waiting)
                self->CheckHeldLogin();
        });
    }

    void CheckHeldLogin()
    {
        // Another connection from the source may have failed meanwhile and moved the check on.
        const auto now = std::chrono::steady_clock::now();
        auto checkAt = FServer.FLimits.CheckAllowedAt(FSource, now);
        if (checkAt > now) {
            Wait(checkAt);
            return;
        }
        FState = State::Open;
        std::string line = std::move(FHeldLine);
        std::string input = std::move(FHeldInput);
        if (HandleLine(line))
            Consume(input);
        if (FState != State::Closed && FState != State::Waiting)
            Read();
    }

    void LoginDeadline()
    {
        if ((FState != State::Open && FState != State::Waiting) ||
            FSession.CurrentPhase() == ClientSession::Phase::Streaming)
            return;
        Close(FSession.CurrentPhase() == ClientSession::Phase::Login
                  ? "no login within " + FormatSeconds(FServer.FOptions.LoginTimeout)
                  : "no interface selected within " + FormatSeconds(FServer.FOptions.LoginTimeout));
    }

    void LeavePending()
    {
        if (!FPending)
            return;
        FPending = false;
        FServer.FLimits.Release(FSource);
    }

    /// Starts writing the queue, or drops a client that lets too much output pile up.
    void Flush()
    {
        if (FQueue.size() + FWriting.size() > FServer.FOptions.MaxQueuedBytes) {
            Abort("not reading", " (" + std::to_string(FQueue.size() + FWriting.size()) + " bytes queued)");
            return;
        }
        if (!FWriteActive && !FQueue.empty())
            Write();
    }

    void Write()
    {
        FWriting.swap(FQueue); // FWriting is empty here; the queue keeps the spare capacity
        FWriteActive = true;
        if (FTls) {
            FWritten = 0;
            TlsWrite();
            return;
        }
        asio::async_write(FSocket, asio::buffer(FWriting),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->OnWrite(error);
                          });
    }

    void TlsWrite()
    {
        asio::error_code error;
        while (FWritten < FWriting.size()) {
            ERR_clear_error();
            errno = 0;
            int result = SSL_write(FTls.get(), FWriting.data() + FWritten, int(FWriting.size() - FWritten));
            if (result > 0) {
                FWritten += std::size_t(result);
                continue;
            }
            int sslError = SSL_get_error(FTls.get(), result);
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                WaitForSocket(sslError, [self = shared_from_this()](const asio::error_code& waitError) {
                    if (self->FState == State::Closed)
                        return;
                    if (waitError)
                        self->OnWrite(waitError);
                    else
                        self->TlsWrite();
                });
                return;
            }
            error = sslError == SSL_ERROR_SYSCALL && errno != 0
                        ? asio::error_code(errno, asio::system_category())
                        : asio::error_code(int(ERR_peek_last_error()), asio::error::get_ssl_category());
            if (!error)
                error = asio::error::connection_reset;
            break;
        }
        asio::post(FServer.FIo, [self = shared_from_this(), error] { self->OnWrite(error); });
    }

    /// The end of what this side sends: TLS's close_notify, then the TCP end of stream.
    void ShutdownSend()
    {
        if (FTls) {
            ERR_clear_error();
            SSL_shutdown(FTls.get()); // one try: the few bytes fit, or the client never gets them
        }
        asio::error_code ignored;
        FSocket.shutdown(asio::socket_base::shutdown_send, ignored);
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
            ShutdownSend();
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
        if (!FQueue.empty())
            Write();
        else
            ShutdownSend();
    }

    /// Closes with a reset, so the kernel drops whatever is still unsent.
    void Abort(const std::string& reason, const std::string& detail = {})
    {
        asio::error_code ignored;
        FSocket.set_option(asio::socket_base::linger(true, 0), ignored);
        Close(reason, detail);
    }

    Server& FServer;
    asio::ip::tcp::socket FSocket;
    std::unique_ptr<SSL, decltype(&SSL_free)> FTls; // null on the plain port
    std::size_t FWritten = 0;                       // TLS: bytes of FWriting passed to OpenSSL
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
    if (!FReader.Read(FTable))
        throw std::runtime_error("cannot read the interfaces: " + FReader.LastError());

    asio::error_code error;
    asio::ip::address address = asio::ip::make_address(FOptions.ListenAddress, error);
    if (error)
        throw std::runtime_error("\"" + FOptions.ListenAddress + "\" is not a numeric IPv4 or IPv6 address");
    if (FOptions.Tls)
        LoadTls();
    if (FOptions.Plain) {
        Listen(FAcceptor, asio::ip::tcp::endpoint(address, FOptions.Port));
        Log::Line("listening on " + FormatEndpoint(FAcceptor.local_endpoint()));
    }
    if (FOptions.Tls) {
        Listen(FTlsAcceptor, asio::ip::tcp::endpoint(address, FOptions.TlsPort));
        Log::Line("listening for TLS on " + FormatEndpoint(FTlsAcceptor.local_endpoint()));
    }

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

void Server::LoadTls()
{
    FTlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* context = FTlsContext->native_handle();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // TLS 1.2 with forward secrecy and authenticated encryption only (TLS 1.3 has nothing else).
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    // Monitors connect once and stay: no session resumption to keep state for.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(context, 0);
    // An idle connection gives its record buffers back: a line a second needs none in between.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    asio::error_code error;
    FTlsContext->use_certificate_chain_file(FOptions.TlsCertificate, error);
    if (error)
        throw std::runtime_error("cannot read the TLS certificate " + FOptions.TlsCertificate + ": " +
                                 error.message());
    FTlsContext->use_private_key_file(FOptions.TlsKey, asio::ssl::context::pem, error);
    if (error)
        throw std::runtime_error("cannot read the TLS key " + FOptions.TlsKey + ": " + error.message());
    if (SSL_CTX_check_private_key(context) != 1)
        throw std::runtime_error("the TLS key " + FOptions.TlsKey + " does not belong to the certificate " +
                                 FOptions.TlsCertificate);
    Log::Line("TLS certificate SHA-256 fingerprint " + Fingerprint(SSL_CTX_get0_certificate(context)));
}

std::string Server::Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return "(none)";
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0)
            text += ':';
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 0xf];
    }
    return text;
}

void Server::Stop()
{
    if (FStopped)
        return;
    FStopped = true;
    asio::error_code ignored;
    FAcceptor.close(ignored);
    FTlsAcceptor.close(ignored);
    FTickTimer.cancel();
    FAcceptRetryTimer.cancel();
    FTlsAcceptRetryTimer.cancel();
    while (!FConnections.empty()) {
        std::shared_ptr<Connection> connection = FConnections.front(); // Close removes the entry
        connection->Close("server stopping");
    }
    FLogTimer.cancel();
    Log::Sweep(true);
}

void Server::SetPassword(std::string password)
{
    FPassword = std::make_shared<const std::string>(std::move(password));
}

void Server::LogEvent(std::string_view key, std::string_view overflowKey, std::string_view message)
{
    Log::Event(key, overflowKey, message);
    ArmLogTimer();
}

void Server::ArmLogTimer()
{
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
        auto peerEndpoint = socket.remote_endpoint(peerError);
        if (!peerError) {
            SourceAddress source = ToSource(peerEndpoint.address());
            std::string peer = FormatEndpoint(peerEndpoint);
            asio::error_code ignored;
            if (!FOptions.Allow.Allows(source)) {
                // No reply and no place: the connection is gone before the client can send anything.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                LogEvent("refused " + source.Group().ToString() + ": not an allowed address",
                         "refused " + std::string(FurtherAddresses) + ": not an allowed address",
                         "refused " + peer + ": not an allowed address");
            } else if (!Admit(source, peer)) {
                socket.close(ignored);
            } else if (SSL* session = tls ? SSL_new(FTlsContext->native_handle()) : nullptr;
                       tls && !session) {
                FLimits.Release(source);
                socket.close(ignored);
                Log::Line("closed " + peer + ": no memory for its TLS session");
            } else {
                LogEvent("connection from " + source.Group().ToString() + (tls ? " (TLS)" : ""),
                         "connection from " + std::string(FurtherAddresses) + (tls ? " (TLS)" : ""),
                         "connection from " + peer + (tls ? " (TLS)" : ""));
                auto connection =
                    std::make_shared<Connection>(*this, std::move(socket), std::move(peer), source, session);
                FConnections.push_back(connection);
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
        LogEvent("closed " + source.Group().ToString() + text,
                 "closed " + std::string(FurtherAddresses) + ": " +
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
            if (connection->Pending() && connection->Source().Group() == *crowding) {
                std::shared_ptr<Connection> keep = connection; // Close removes the entry
                keep->Close("making room for a connection from another address");
                break;
            }
        }
        if (FLimits.Admit(source) == SourceLimits::Admission::Admitted)
            return true;
    }
    std::string text = ": all " + std::to_string(FLimits.Limits().MaxPending) +
                       " places for connections waiting for their login are taken";
    LogEvent("closed " + source.Group().ToString() + text, "closed " + std::string(FurtherAddresses) + text,
             "closed " + peer + text);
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
