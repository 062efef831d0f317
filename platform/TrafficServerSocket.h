// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificateTrust.h"
#include "LineSocket.h"
#include "SettingsStore.h"

#include <cstdint>
#include <string>

class QtLineSocket;
class QtTlsLineSocket;

/// The traffic server's client as the settings choose it at each reset (UseSettings): the plain
/// client, or the TLS client with the pinned certificate's fingerprint (setting Tls, TlsFingerprint;
/// settings without them mean the plain client). It stores no pin itself: a certificate other than
/// the pinned one is refused or held as the TLS client is told (CertificateTrust pins what the user
/// trusts, and goes on with the held connection through GoOn). Only the chosen client has an attempt
/// at a time; the other one is closed when the choice changes, so events reach the monitor from one
/// client only. Both must be wired to the monitor.
class TrafficServerSocket : public LineSocket, public CertificateTrust::HeldConnection
{
public:
    TrafficServerSocket(QtLineSocket& plain, QtTlsLineSocket& tls);

    void UseSettings(const SettingsRecord& settings) override;
    bool Open(const std::string& host, std::uint16_t port) override;
    void Close() override;
    void SendText(const std::string& text) override;
    bool Connected() const override;

    /// True when the last settings chose the TLS client.
    bool UsingTls() const;

    bool GoOn(const std::string& fingerprint) override;
    void Drop() override;

private:
    QtLineSocket& FPlain;
    QtTlsLineSocket& FTls;
    LineSocket* FActive;
};
