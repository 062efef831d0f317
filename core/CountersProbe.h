// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineSocket.h"
#include "OneShotTimer.h"
#include "UsageRecord.h"

#include <cstdint>
#include <functional>
#include <string>

/// Asks the traffic server for an interface's 64-bit counters and its boot id, on a connection of
/// its own beside the monitoring one: login, Protocol::Counters, one answer, close. A server that
/// does not answer within TimeoutMilliseconds, or answers anything else (a refused login, an
/// unknown interface, a line of another kind), simply gives no reading, and the monitoring
/// conversation never sees any of it.
class CountersProbe
{
public:
    static constexpr int TimeoutMilliseconds = 2000;

    CountersProbe(LineSocket& socket, OneShotTimer& timeout);

    /// Called once with the reading when the server answered as asked.
    std::function<void(const CounterReading&)> Answered;
    /// Called with the reason, in words, when the connection refused the server before anything was
    /// sent (a TLS certificate that is not the pinned one).
    std::function<void(const std::string&)> Refused;

    /// Starts a question; one still on its way is abandoned.
    void Ask(const std::string& host, std::uint16_t port, const std::string& password,
             const std::string& interfaceName);
    /// Abandons the question on its way, if any.
    void Cancel();
    bool Busy() const { return FBusy; }

    // The socket's and the timer's events.
    void SocketConnected();
    void SocketRead(const std::string& text);
    void SocketClosed();
    /// The connection ended before it was made, for the reason in text; nothing was sent.
    void SocketFailed(const std::string& text);
    void TimedOut() { Cancel(); }

private:
    /// One line from the server; false ends the question.
    bool HandleLine(const std::string& line);

    LineSocket& FSocket;
    OneShotTimer& FTimeout;
    bool FBusy = false;
    bool FLoggedIn = false;
    std::string FPassword;
    std::string FInterface;
    std::string FPending; // a line not ended yet
};
