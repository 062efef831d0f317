// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

struct SettingsRecord;

/// What the monitor needs from a non-blocking TCP client, and nothing more.
/// Its events come back into the core as plain calls: csSVConnect(), csSVRead(text),
/// csSVDisconnect() and csSVError(code), always on the GUI thread.
class LineSocket
{
public:
    virtual ~LineSocket() = default;

    /// The settings as loaded at a reset, before the next Open: a client that can reach the server
    /// in more than one way (TLS) takes its choice from them.
    virtual void UseSettings(const SettingsRecord& settings) { static_cast<void>(settings); }

    /// Starts a lookup and connect in the background. An attempt still pending is abandoned
    /// silently: none of its events is raised afterwards. Returns false when the attempt could not
    /// even be started (its events have then already been raised).
    virtual bool Open(const std::string& host, std::uint16_t port) = 0;

    /// Closes the connection. When connected, the flag drops and the disconnect event is raised
    /// before Close returns; a pending attempt is abandoned without events.
    virtual void Close() = 0;

    virtual void SendText(const std::string& text) = 0;

    /// True from just before the connect event to just before the disconnect event; an error
    /// event leaves it as it was.
    virtual bool Connected() const = 0;
};
