// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineSocket.h"
#include "OneShotTimer.h"
#include "SettingsStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One network interface as a source lists it.
struct InterfaceInfo
{
    std::string Name;
    std::string Address; // as the source gives it ("192.168.1.5"); empty when it gives none
    bool Up = true;
    bool Loopback = false;
    bool DefaultRoute = false; // holds the default route

    friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

/// What an answer may fill, whatever its size: the rest is ignored.
namespace InterfaceLimits {
inline constexpr std::size_t MaxInterfaces = 256;
inline constexpr std::size_t MaxNameBytes = 64;
inline constexpr std::size_t MaxAddressBytes = 64;
} // namespace InterfaceLimits

/// A listed name that may be offered: 1 to MaxNameBytes bytes, no control characters and no blanks.
bool UsableInterfaceName(std::string_view name);

/// Reads "IFACE name address flags" (flags comma-separated: "up" or "down", "loopback", "default"; words
/// it does not know are skipped). Nothing for another line, an unusable name or an address longer than
/// MaxAddressBytes.
std::optional<InterfaceInfo> ParseInterfaceEntry(std::string_view line);

/// Puts the interfaces in the order they are offered: the one holding the default route first, then
/// those that are up and not loopback, then loopback and down ones; the source's order within each.
/// A name given twice is kept once (its first entry), and at most MaxInterfaces are kept.
void OrderInterfaces(std::vector<InterfaceInfo>& interfaces);

/// How one listing ended.
struct InterfaceListing
{
    std::vector<InterfaceInfo> Interfaces; // in offering order; empty when Problem is set
    std::string Problem;                   // empty when the source answered; else words for the user
};

/// Asks a source which network interfaces it has, for the configuration dialog. One listing at a time;
/// the answer arrives on the GUI thread, never inside Start or Cancel, and never blocks it.
class InterfaceLister
{
public:
    using Done = std::function<void(const InterfaceListing&)>;

    virtual ~InterfaceLister() = default;

    /// Starts a listing with the dialog's settings (host, port, password and whatever else the source
    /// needs); one still running is abandoned without an answer. done runs exactly once for it.
    virtual void Start(const SettingsRecord& settings, Done done) = 0;

    /// Abandons the running listing without an answer.
    virtual void Cancel() = 0;
};

/// The listers the dialog can ask, one per kind of source.
class InterfaceListers
{
public:
    void Set(TrafficSource source, std::unique_ptr<InterfaceLister> lister);
    /// nullptr for a source that cannot list its interfaces.
    InterfaceLister* For(TrafficSource source) const;
    /// Abandons every running listing.
    void CancelAll();

private:
    std::map<TrafficSource, std::unique_ptr<InterfaceLister>> FListers;
};

/// The traffic server's listing, on a connection of its own that the monitoring never shares: connect,
/// log in with the password, and only after "PASS OK" send LIST; read IFACE lines until END, then close.
/// A server that answers the login with anything but "PASS OK" is never sent LIST. A server that does not
/// know the request ignores it, so the answer must begin within AnswerMilliseconds; one that answers with
/// an error, closes early or breaks a bound gives no list. The connect and login have LoginMilliseconds.
/// Bounded input: lines longer than MaxLineBytes are dropped, and reading stops after MaxAnswerBytes.
class ServerInterfaceList
{
public:
    static constexpr int LoginMilliseconds = 5000;
    static constexpr int AnswerMilliseconds = 2000;
    static constexpr std::size_t MaxLineBytes = 512;
    static constexpr std::size_t MaxAnswerBytes = 64 * 1024;

    explicit ServerInterfaceList(OneShotTimer& timer);

    /// Opens socket to host:port; a listing still running is abandoned (its socket closed) without an
    /// answer. The socket's events must be handed to the handlers below.
    void Start(LineSocket& socket, const std::string& host, std::uint16_t port, const std::string& password,
               InterfaceLister::Done done);
    void Cancel();
    bool Running() const { return FSocket != nullptr; }

    // Events of the socket and the timer.
    void SocketConnected();
    void SocketRead(const std::string& text);
    void SocketDisconnected();
    void SocketError(int code);
    /// A failure in words (a TLS certificate that does not match the pinned one).
    void SocketFailed(const std::string& text);
    void TimerExpired();

private:
    enum class Stage
    {
        LoggingIn, // waiting for the reply to PASS
        Listing,   // LIST sent
    };

    void HandleLine(std::string_view line);
    /// Closes the socket and answers: the list when problem is empty, else problem alone.
    void Finish(const std::string& problem);

    OneShotTimer& FTimer;
    LineSocket* FSocket = nullptr; // while a listing runs
    InterfaceLister::Done FDone;
    std::string FPassword;
    Stage FStage = Stage::LoggingIn;
    std::string FLine;         // the unfinished line
    bool FSkipLine = false;    // the unfinished line grew past MaxLineBytes: dropped up to its end
    std::size_t FReceived = 0; // bytes of this listing so far
    std::vector<InterfaceInfo> FInterfaces;
    std::uint64_t FListing = 0; // grows with every start and cancel
};
