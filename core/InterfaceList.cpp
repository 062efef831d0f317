// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceList.h"

#include "Protocol.h"

#include <algorithm>
#include <unordered_set>

// Asks a server for its network interfaces over a login and a list request, and hands back an
// ordered result. Start arms the timer and opens the socket; the connect event sends the password,
// SocketRead cuts the received bytes into lines, and HandleLine moves from login to listing.
// Endings that owe an answer go through Finish, which orders the entries and calls done once
// Cancel has torn the listing down. A non-null FSocket means a listing is running, and the event
// handlers do nothing without one.
bool UsableInterfaceName(std::string_view name)
{
    if (name.empty() || name.size() > InterfaceLimits::MaxNameBytes)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would compare below a blank without this cast,
        // and names in UTF-8 would be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F;
    });
}

std::optional<InterfaceInfo> ParseInterfaceEntry(std::string_view line)
{
    // The size test guards the index after it, and the separator test keeps a longer word with the
    // same beginning from passing as an entry.
    if (!Protocol::StartsWith(line, Protocol::InterfaceEntry) ||
        line.size() == Protocol::InterfaceEntry.size() ||
        line[Protocol::InterfaceEntry.size()] != Protocol::Separator)
        return std::nullopt;
    std::string_view rest = Protocol::ArgumentOf(line, Protocol::InterfaceEntry);
    // Both clamps serve the last word, where no separator is found: it takes all that is left, and
    // later calls give empty words. Two separators in a row also give an empty word, so an entry
    // can leave its address out and still carry flags.
    auto nextWord = [&rest]() {
        const std::size_t end = std::min(rest.find(Protocol::Separator), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        return word;
    };
    InterfaceInfo info;
    const std::string_view name = nextWord();
    const std::string_view address = nextWord();
    std::string_view flags = nextWord();
    if (!UsableInterfaceName(name) || address.size() > InterfaceLimits::MaxAddressBytes)
        return std::nullopt;
    info.Name = name;
    info.Address = address;
    // The last of several contradicting flags wins: "up,down" leaves Up false. Without either, Up
    // keeps its default of true.
    while (!flags.empty()) {
        const std::size_t comma = std::min(flags.find(','), flags.size());
        const std::string_view flag = flags.substr(0, comma);
        flags.remove_prefix(std::min(comma + 1, flags.size()));
        if (flag == "up")
            info.Up = true;
        else if (flag == "down")
            info.Up = false;
        else if (flag == "loopback")
            info.Loopback = true;
        else if (flag == "default")
            info.DefaultRoute = true;
    }
    return info;
}

void OrderInterfaces(std::vector<InterfaceInfo>& interfaces)
{
    std::unordered_set<std::string> seen;
    std::vector<InterfaceInfo> unique;
    unique.reserve(std::min(interfaces.size(), InterfaceLimits::MaxInterfaces));
    for (InterfaceInfo& info : interfaces) {
        if (unique.size() == InterfaceLimits::MaxInterfaces)
            break;
        // The set copies the name before the entry is moved away. Repeats never reach unique, so
        // they take no room under the limit.
        if (seen.insert(info.Name).second)
            unique.push_back(std::move(info));
    }
    // Holding the default route gives no lead to an interface that is down or loopback: it gets
    // rank 2 like the others of its kind.
    auto rank = [](const InterfaceInfo& info) {
        if (info.DefaultRoute && info.Up && !info.Loopback)
            return 0;
        return info.Up && !info.Loopback ? 1 : 2;
    };
    std::stable_sort(unique.begin(), unique.end(),
                     [&rank](const InterfaceInfo& a, const InterfaceInfo& b) { return rank(a) < rank(b); });
    interfaces = std::move(unique);
}

void InterfaceListers::Set(TrafficSource source, std::unique_ptr<InterfaceLister> lister)
{
    // Destroys a lister set earlier for the same source, so pointers that For returned for it must
    // no longer be used.
    FListers[source] = std::move(lister);
}

InterfaceLister* InterfaceListers::For(TrafficSource source) const
{
    const auto found = FListers.find(source);
    return found == FListers.end() ? nullptr : found->second.get();
}

void InterfaceListers::CancelAll()
{
    for (auto& [source, lister] : FListers)
        lister->Cancel();
}

ServerInterfaceList::ServerInterfaceList(OneShotTimer& timer)
    : FTimer(timer)
{}

void ServerInterfaceList::Start(LineSocket& socket, const std::string& host, std::uint16_t port,
                                const std::string& password, InterfaceLister::Done done)
{
    // Must come before the fields are overwritten, as it needs the old FSocket to close it.
    Cancel();
    ++FListing;
    FSocket = &socket;
    FDone = std::move(done);
    FPassword = password;
    FStage = Stage::LoggingIn;
    FLine.clear();
    FSkipLine = false;
    FReceived = 0;
    FInterfaces.clear();
    // Open comes last because a failed attempt raises its events before it returns: Finish may
    // then already have run, and a timer started afterwards would outlive the listing.
    FTimer.Start(LoginMilliseconds);
    socket.Open(host, port);
}

void ServerInterfaceList::Cancel()
{
    if (!FSocket)
        return;
    LineSocket* socket = FSocket;
    // Tells a SocketRead loop further up the call stack that its listing is over.
    ++FListing;
    FSocket = nullptr; // its disconnect event, raised inside Close, finds nothing running
    FTimer.Stop();
    socket->Close();
    FDone = nullptr;
    FPassword.clear();
}

void ServerInterfaceList::SocketConnected()
{
    if (!FSocket)
        return;
    FSocket->SendText(std::string(Protocol::Login) + FPassword + std::string(Protocol::LineEnd));
}

void ServerInterfaceList::SocketRead(const std::string& text)
{
    // FSocket alone would not show the change: if done starts a new listing, it is set again, and
    // the rest of this text would be read as the new answer.
    const std::uint64_t listing = FListing;
    for (char c : text) {
        if (!FSocket || FListing != listing)
            return; // finished by the line before (and maybe the next listing begun)
        // Line ends and dropped lines count too. Byte 65537 ends the listing, and entries read by
        // then are still delivered as a good answer.
        if (++FReceived > MaxAnswerBytes) {
            Finish(FInterfaces.empty() ? "The server's answer is too long" : "");
            return;
        }
        if (c == '\r' || c == '\n') {
            if (!FSkipLine && !FLine.empty())
                HandleLine(FLine);
            FLine.clear();
            FSkipLine = false;
        } else if (!FSkipLine) {
            // A line of exactly 512 bytes still passes; the next byte drops it.
            if (FLine.size() == MaxLineBytes) {
                FSkipLine = true;
                FLine.clear();
            } else {
                FLine.push_back(c);
            }
        }
    }
}

void ServerInterfaceList::HandleLine(std::string_view line)
{
    if (FStage == Stage::LoggingIn) {
        if (line == Protocol::LoginAccepted) {
            FStage = Stage::Listing;
            FTimer.Start(AnswerMilliseconds);
            FSocket->SendText(std::string(Protocol::ListInterfaces) + std::string(Protocol::LineEnd));
        } else if (Protocol::StartsWith(line, Protocol::LoginReply)) {
            Finish("The server did not accept the password");
        }
        return; // nothing else counts before the login
    }
    if (line == Protocol::ListEnd) {
        Finish("");
    } else if (Protocol::StartsWith(line, Protocol::Error)) {
        FInterfaces.clear();
        Finish("The server does not list its interfaces");
    } else if (FInterfaces.size() < InterfaceLimits::MaxInterfaces) {
        // Lines that do not parse are skipped without ending the listing. Repeated names do use up
        // the limit here, as they are removed only in OrderInterfaces.
        if (std::optional<InterfaceInfo> info = ParseInterfaceEntry(line))
            FInterfaces.push_back(std::move(*info));
    }
}

void ServerInterfaceList::SocketDisconnected()
{
    if (!FSocket)
        return;
    // One entry is enough for an early close to count as an answer, so the list may be incomplete.
    if (FStage == Stage::Listing && !FInterfaces.empty())
        Finish("");
    else
        Finish("The server closed the connection before it listed its interfaces");
}

void ServerInterfaceList::SocketError(int code)
{
    if (FSocket)
        Finish("TCP Error: " + std::to_string(code));
}

void ServerInterfaceList::SocketFailed(const std::string& text)
{
    if (FSocket)
        Finish(text);
}

void ServerInterfaceList::TimerExpired()
{
    if (!FSocket)
        return;
    // As with an early close, entries already received are delivered although the end line never
    // came.
    if (FStage == Stage::LoggingIn)
        Finish("No answer from the server");
    else
        Finish(FInterfaces.empty() ? "The server does not answer the list request" : "");
}

void ServerInterfaceList::Finish(const std::string& problem)
{
    InterfaceListing listing;
    listing.Problem = problem;
    if (problem.empty()) {
        listing.Interfaces = std::move(FInterfaces);
        OrderInterfaces(listing.Interfaces);
    }
    // Taken out before Cancel, which clears FDone.
    InterfaceLister::Done done = std::move(FDone);
    Cancel(); // closes the socket; the answer goes out last, as done may start the next listing
    if (done)
        done(listing);
}
