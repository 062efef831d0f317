// SPDX-License-Identifier: GPL-3.0-or-later
#include "Connection.h"

#include "Log.h"
#include "Protocol.h"
#include "ServerOptions.h"

namespace {

// Runs one client connection as a state machine over FState: an optional TLS handshake, a login
// whose check may be put off, then commands and data. Bytes read go through the line splitter to
// HandleLine, where the session answers into FQueue; Flush and Write pass that on through
// FWriting, one write at a time. Finish sends what is queued and then shuts down sending, while
// Abort resets the connection at once. Close gives back what the connection holds with the host.
// Timer waits and transport operations carry a shared pointer to the connection, which keeps it
// alive until they complete.
std::string FormatSeconds(std::chrono::nanoseconds duration)
{
    std::string text = std::to_string(std::chrono::duration<double>(duration).count());
    // std::to_string writes six decimals: 1.500000 becomes 1.5, and 10.000000 becomes "10.", whose
    // point goes next. The zeros are cut before the point, so 10 does not shrink to 1.
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text + " s";
}

} // namespace

Connection::Connection(ConnectionHost& host, asio::io_context& io, std::unique_ptr<Transport> transport,
                       std::string peer, SourceAddress source)
    : FHost(host)
    , FOptions(host.Options())
    , FTransport(std::move(transport))
    , FTimer(io)
    , FCheckTimer(io)
    , FPeer(std::move(peer))
    , FSource(source)
    , FSourceName(source.Group().ToString())
    , FPassword(host.Password())
    , FSession(*FPassword, &host.Details())
{}

// Uses shared_from_this, so a shared pointer must already own the connection; the constructor
// could not do this work. Socket options that fail are ignored, as the connection works without
// them.
void Connection::Start(ConnectionList::iterator position)
{
    FPosition = position;
    asio::ip::tcp::socket& socket = FTransport->Socket();
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (FOptions.SendBufferBytes > 0)
        socket.set_option(asio::socket_base::send_buffer_size(FOptions.SendBufferBytes), ignored);
    if (!FTransport->Encrypted()) {
        StartLogin();
        return;
    }
    // The handshake has a deadline of its own; the login time starts after it.
    FState = State::Handshake;
    FTimer.expires_after(FOptions.HandshakeTimeout);
    FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        // The state is checked besides the error: a timer that has already expired may have its
        // handler queued without an error when cancel is called.
        if (!error && self->FState == State::Handshake)
            self->Close("no TLS handshake within " + FormatSeconds(self->FOptions.HandshakeTimeout));
    });
    FTransport->Handshake(shared_from_this());
}

void Connection::OnHandshake(const TransportError& error, const std::string& description)
{
    // The deadline may have closed the connection before this result arrived.
    if (FState != State::Handshake)
        return;
    if (error) {
        Close("TLS handshake failed: " + error.Text);
        return;
    }
    LogEvent({}, " uses " + description);
    FTimer.cancel();
    StartLogin();
}

void Connection::Tick()
{
    if (FState != State::Open)
        return;
    std::size_t before = FQueue.size();
    ClientSession::Outcome outcome = FSession.Tick(FHost.Table(), FQueue);
    if (FQueue.size() != before)
        Flush();
    // Flush may have aborted the connection, so the state is checked again; Finish would set a
    // closed one back to Closing.
    if (outcome == ClientSession::Outcome::Gone && FState == State::Open)
        Finish("interface " + FSession.InterfaceName() + " is gone");
}

void Connection::Close(const std::string& reason, const std::string& detail)
{
    if (FState == State::Closed)
        return;
    // Set before anything is cancelled, so handlers that still run find the connection closed and
    // a second Close does nothing.
    FState = State::Closed;
    asio::error_code ignored;
    FTimer.cancel();
    FCheckTimer.cancel();
    FTransport->Socket().close(ignored);
    LeavePending();
    // A login turned away at the client limit never set FLoggedIn, so it gives back no place it
    // did not get.
    if (FLoggedIn) {
        FLoggedIn = false;
        FHost.ReleaseClientPlace();
    }
    LogEvent("disconnect ", ": " + reason, detail);
    // Last, because the host may let go of this object here and the log entry above still reads
    // its members.
    FHost.Remove(FPosition);
}

// The key names the source group and leaves out the detail, so refused logins from one group share
// a key even when their penalties differ. The message has the full peer and the detail; the middle
// text puts Log::FurtherAddresses in the address's place.
void Connection::LogEvent(std::string_view before, std::string_view after, std::string_view detail)
{
    std::string key;
    key.reserve(before.size() + FSourceName.size() + after.size());
    key.append(before).append(FSourceName).append(after);
    std::string message;
    message.reserve(before.size() + FPeer.size() + after.size() + detail.size());
    message.append(before).append(FPeer).append(after).append(detail);
    FHost.LogEvent(key, std::string(before).append(Log::FurtherAddresses).append(after), message);
}

void Connection::LogUnknownInterface(std::string_view what, std::string_view line)
{
    // The host's password may differ from the one this connection started with, so the line is
    // searched for both. A client that sends the password where a name belongs thus does not put
    // it into the log.
    if (line.find(*FPassword) != std::string_view::npos ||
        line.find(*FHost.Password()) != std::string_view::npos)
        LogEvent({}, what, "(not shown, it holds the password)");
    else
        LogEvent({}, what, Log::Printable(line));
}

void Connection::StartLogin()
{
    FState = State::Open;
    // FTimer serves the handshake, login, refusal delay and closing grace in turn. A new expiry
    // cancels the earlier wait, whose handler then gets an error. This one runs until an interface
    // is selected, not just until the password is accepted.
    FTimer.expires_after(FOptions.LoginTimeout);
    FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error)
            self->LoginDeadline();
    });
    Read();
}

void Connection::Read()
{
    FTransport->Read(FBuffer.data(), FBuffer.size(), shared_from_this());
}

void Connection::OnRead(const TransportError& error, std::size_t size)
{
    if (FState == State::Closed)
        return;
    if (error) {
        const bool end = error.What == TransportError::Kind::End;
        if (FState == State::Denying) {
            // A guesser that leaves without waiting for the answer keeps its place until the
            // delay is over: otherwise it could tell a wrong password by the missing "PASS OK"
            // at once and guess again, and the delay would slow nobody down.
            asio::error_code ignored;
            FTransport->Socket().close(ignored);
            // Close is not called yet, so the pending place and the host's entry stay until the
            // delay timer calls it with this reason.
            FCloseReason = end ? "closed by the client" : "read failed: " + error.Text;
            return;
        }
        // After Finish the client's end of stream is the expected reply, so the reason given to
        // Finish is the one logged.
        if (end)
            Close(FState == State::Closing ? FCloseReason : "closed by the client");
        else
            Close("read failed: " + error.Text);
        return;
    }
    Consume(std::string_view(FBuffer.data(), size));
    // While a password waits for its check nothing more is read, and CheckHeldLogin resumes
    // reading. In Denying and Closing reading goes on to notice the client's end, but Consume
    // discards the data.
    if (FState != State::Closed && FState != State::Waiting)
        Read();
}

void Connection::Consume(std::string_view data)
{
    if (FState != State::Open)
        return;
    if (!FTransport->Encrypted() && FSession.CurrentPhase() == ClientSession::Phase::Login &&
        FSplitter.PendingBytes() == 0 && !data.empty() && data.front() == '\x16') {
        // A TLS handshake record: a client set to TLS on the plain port. Closed at once, so
        // that it fails clearly instead of waiting for an answer it cannot read.
        Abort("a TLS handshake on the plain port");
        return;
    }
    std::string_view rest;
    auto result = FSplitter.Feed(
        data, [this](std::string_view line) { return HandleLine(line); }, &rest);
    // The rest after the line that stopped the feed matters only in Waiting; the other stops lead
    // to the end of the connection.
    if (result == LineSplitter::FeedResult::Overflow)
        Abort("line longer than " + std::to_string(LineSplitter::MaxLine) + " bytes");
    else if (result == LineSplitter::FeedResult::Stopped && FState == State::Waiting)
        FHeldInput.assign(rest);
}

// Returns false to stop the splitter, so no later line of the same read is handled once the
// connection waits, is refused or is closing.
bool Connection::HandleLine(std::string_view line)
{
    const auto now = std::chrono::steady_clock::now();
    SourceLimits& limits = FHost.Limits();
    if (FSession.CurrentPhase() == ClientSession::Phase::Login) {
        auto checkAt = limits.CheckAllowedAt(FSource, now);
        if (checkAt > now) {
            // The password is not judged before its time, so the reply cannot come early. The line
            // is a view into a buffer and is copied to outlast this call.
            FHeldLine.assign(line);
            Wait(checkAt);
            return false;
        }
    }
    switch (FSession.HandleLine(line, FHost.Table(), FQueue)) {
    case ClientSession::Outcome::LoggedIn:
        limits.Succeeded(FSource);
        // The source's pending place is given back before a client place is asked for, so a
        // logged-in client is not counted in both.
        LeavePending();
        if (!FHost.TakeClientPlace()) {
            LogEvent("client limit of " + std::to_string(FOptions.MaxClients) + " reached: closed ",
                     " after its login");
            // Close, not Finish: the session's reply in FQueue is not sent.
            Close("client limit reached");
            break;
        }
        FLoggedIn = true;
        LogEvent("login accepted from ", {});
        Flush();
        break;
    case ClientSession::Outcome::Denied: {
        // The reply waits in the queue until the delay is over, which slows password guessing;
        // the source's next password waits for its penalty.
        auto penalty = limits.Failed(FSource, now);
        LogEvent("login refused from ", {},
                 "; next password from " + FSourceName + " checked in " + FormatSeconds(penalty));
        // Flush is not called here, and OnWrite leaves the queue alone in this state, so the
        // refusal goes out only when Finish writes it.
        FState = State::Denying;
        FTimer.expires_after(FOptions.DenyDelay);
        FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->FState != State::Denying)
                return;
            if (self->FTransport->Socket().is_open())
                self->Finish("login refused");
            else
                self->Close(self->FCloseReason); // the client left during the delay
        });
        break;
    }
    case ClientSession::Outcome::Selected:
        // Ends the login deadline; from here on the client may stay connected without a time
        // limit.
        FTimer.cancel();
        LogEvent(
            {}, " selected interface " + FSession.InterfaceName() +
                    (FSession.CurrentMode() == ClientSession::Mode::New ? " (new mode)" : " (classic mode)"));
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
    // Read anew because Flush may have aborted the connection above.
    return FState == State::Open;
}

void Connection::Wait(std::chrono::steady_clock::time_point checkAt)
{
    FState = State::Waiting;
    FCheckTimer.expires_at(checkAt);
    FCheckTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error && self->FState == State::Waiting)
            self->CheckHeldLogin();
    });
}

void Connection::CheckHeldLogin()
{
    // Another connection from the source may have failed meanwhile and moved the check on.
    const auto now = std::chrono::steady_clock::now();
    auto checkAt = FHost.Limits().CheckAllowedAt(FSource, now);
    if (checkAt > now) {
        Wait(checkAt);
        return;
    }
    FState = State::Open;
    // Moved into locals because a later line in the held input may have to wait too, which fills
    // both members again. The held line goes first and the input after it, in the order they
    // arrived.
    std::string line = std::move(FHeldLine);
    std::string input = std::move(FHeldInput);
    if (HandleLine(line))
        Consume(input);
    if (FState != State::Closed && FState != State::Waiting)
        Read();
}

// Time spent in Waiting counts against the login time, so a held password does not extend it. In
// the other states a timer of their own or the streaming phase applies.
void Connection::LoginDeadline()
{
    if ((FState != State::Open && FState != State::Waiting) ||
        FSession.CurrentPhase() == ClientSession::Phase::Streaming)
        return;
    Close(FSession.CurrentPhase() == ClientSession::Phase::Login
              ? "no login within " + FormatSeconds(FOptions.LoginTimeout)
              : "no interface selected within " + FormatSeconds(FOptions.LoginTimeout));
}

// Called after a login and again from Close; the flag makes sure the place is released once.
void Connection::LeavePending()
{
    if (!FPending)
        return;
    FPending = false;
    FHost.Limits().Release(FSource);
}

void Connection::Flush()
{
    // Both buffers count: with a limit of 1000, 700 bytes being written and 400 queued make 1100
    // and abort, while exactly 1000 is allowed.
    if (FQueue.size() + FWriting.size() > FOptions.MaxQueuedBytes) {
        Abort("not reading", " (" + std::to_string(FQueue.size() + FWriting.size()) + " bytes queued)");
        return;
    }
    if (!FWriteActive && !FQueue.empty())
        Write();
}

// FWriting must stay unchanged until OnWrite; answers that come meanwhile gather in FQueue.
void Connection::Write()
{
    FWriting.swap(FQueue); // FWriting is empty here; the queue keeps the spare capacity
    FWriteActive = true;
    FTransport->Write(FWriting, shared_from_this());
}

void Connection::OnWrite(const TransportError& error)
{
    FWriteActive = false;
    if (FState == State::Closed)
        return;
    if (error) {
        Close("write failed: " + error.Text);
        return;
    }
    FWriting.clear();
    if (!FQueue.empty()) {
        // In Denying the queue holds the refusal, which must not leave before the delay is over.
        if (FState == State::Closing || FState == State::Open)
            Write();
    } else if (FState == State::Closing) {
        FTransport->ShutdownSend();
    }
}

// Sending is shut down after the last queued byte, and the client is then expected to close. The
// grace timer closes the connection if it does not, or if it stops reading.
void Connection::Finish(std::string reason)
{
    FState = State::Closing;
    FCloseReason = std::move(reason);
    FTimer.expires_after(FOptions.CloseGrace);
    FTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error && self->FState == State::Closing)
            self->Close(self->FCloseReason);
    });
    // OnWrite takes over: it writes the rest of the queue and then shuts down sending.
    if (FWriteActive)
        return;
    if (!FQueue.empty())
        Write();
    else
        FTransport->ShutdownSend();
}

void Connection::Abort(const std::string& reason, const std::string& detail)
{
    asio::error_code ignored;
    // With a linger time of zero, closing drops unsent data and resets the connection, so bytes
    // for a client that does not read are not left with the system. It must be set before Close
    // closes the socket.
    FTransport->Socket().set_option(asio::socket_base::linger(true, 0), ignored);
    Close(reason, detail);
}
