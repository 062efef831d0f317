// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountersProbe.h"

#include "Protocol.h"

#include <charconv>

namespace {

// Takes one decimal number off the front of text, skipping separators before it, and leaves text
// at what follows. The number must end at a separator or at the end of text, so "12x" fails. A
// value too large for 64 bits fails too.
bool ReadNumber(std::string_view& text, std::uint64_t& value)
{
    while (!text.empty() && text.front() == Protocol::Separator)
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return text.empty() || text.front() == Protocol::Separator;
}

} // namespace

CountersProbe::CountersProbe(LineSocket& socket, OneShotTimer& timeout)
    : FSocket(socket)
    , FTimeout(timeout)
{}

// Starts the exchange that the socket events carry on: SocketConnected sends the login, and
// HandleLine sends the counters request once the login is accepted, then reads the answer. FBusy
// is set before Open, so events arriving during that call already count.
void CountersProbe::Ask(const std::string& host, std::uint16_t port, const std::string& password,
                        const std::string& interfaceName)
{
    Cancel();
    FBusy = true;
    FLoggedIn = false;
    FPassword = password;
    FInterface = interfaceName;
    FPending.clear();
    FTimeout.Start(TimeoutMilliseconds);
    if (!FSocket.Open(host, port))
        Cancel();
}

void CountersProbe::Cancel()
{
    if (!FBusy)
        return;
    FBusy = false;
    FTimeout.Stop();
    FSocket.Close(); // its disconnect event finds the probe no longer busy
}

void CountersProbe::SocketConnected()
{
    if (FBusy)
        FSocket.SendText(std::string(Protocol::Login) + FPassword + std::string(Protocol::LineEnd));
}

void CountersProbe::SocketRead(const std::string& text)
{
    for (const char c : text) {
        if (!FBusy)
            return;
        if (c != '\r' && c != '\n') {
            // Characters past the limit are dropped, but the line still ends at its line break and
            // is then judged by its first 1024 characters.
            if (FPending.size() < 1024) // no answer of ours is longer; more is another kind of line
                FPending += c;
            continue;
        }
        // "\r\n" ends a line at '\r' and leaves nothing pending at '\n', so the second break is
        // skipped here.
        if (FPending.empty())
            continue;
        const std::string line = std::move(FPending);
        FPending.clear();
        if (!HandleLine(line))
            Cancel();
    }
}

void CountersProbe::SocketClosed()
{
    Cancel();
}

void CountersProbe::SocketFailed(const std::string& text)
{
    if (!FBusy)
        return;
    // Copied, and called only after Cancel, so the handler may replace it or start a new question.
    const auto refused = Refused;
    Cancel();
    if (refused)
        refused(text);
}

bool CountersProbe::HandleLine(const std::string& line)
{
    if (!FLoggedIn) {
        if (line != Protocol::LoginAccepted)
            return false;
        FLoggedIn = true;
        FSocket.SendText(std::string(Protocol::Counters) + FInterface + std::string(Protocol::LineEnd));
        return true;
    }
    // "COUNTERS rx tx bootid"
    if (!Protocol::StartsWith(line, Protocol::CountersReply) ||
        line.size() == Protocol::CountersReply.size() ||
        line[Protocol::CountersReply.size()] != Protocol::Separator)
        return false;
    std::string_view rest = Protocol::ArgumentOf(line, Protocol::CountersReply);
    CounterReading reading;
    if (!ReadNumber(rest, reading.Received) || !ReadNumber(rest, reading.Sent))
        return false;
    while (!rest.empty() && rest.front() == Protocol::Separator)
        rest.remove_prefix(1);
    // The boot id must be present and be the last word; a further field makes the line invalid.
    if (rest.empty() || rest.find(Protocol::Separator) != std::string_view::npos)
        return false;
    reading.BootId = std::string(rest);
    const auto answered = Answered; // the handler may ask again
    Cancel();
    if (answered)
        answered(reading);
    // True although the question is over: false would make SocketRead cancel a question the
    // handler has just started.
    return true;
}
