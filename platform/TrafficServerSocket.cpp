// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrafficServerSocket.h"

#include "QtLineSocket.h"
#include "QtTlsLineSocket.h"

// Forwards each call of the line socket interface to one of two clients held by reference, which
// must outlive this object; the plain one is active until UseSettings picks the other.
TrafficServerSocket::TrafficServerSocket(QtLineSocket& plain, QtTlsLineSocket& tls)
    : FPlain(plain)
    , FTls(tls)
    , FActive(&plain)
{}

void TrafficServerSocket::UseSettings(const SettingsRecord& settings)
{
    LineSocket* chosen = settings.Tls.value_or(false) ? static_cast<LineSocket*>(&FTls) : &FPlain;
    FTls.SetPinnedFingerprint(settings.TlsFingerprint.value_or(std::string()));
    // The old client is closed before the pointer moves, while settings that keep the same client
    // leave its open connection alone.
    if (chosen != FActive)
        FActive->Close();
    FActive = chosen;
}

bool TrafficServerSocket::Open(const std::string& host, std::uint16_t port)
{
    return FActive->Open(host, port);
}

void TrafficServerSocket::Close()
{
    FActive->Close();
}

void TrafficServerSocket::SendText(const std::string& text)
{
    FActive->SendText(text);
}

bool TrafficServerSocket::Connected() const
{
    return FActive->Connected();
}

bool TrafficServerSocket::UsingTls() const
{
    return FActive == &FTls;
}

bool TrafficServerSocket::GoOn(const std::string& fingerprint)
{
    // The plain client holds no certificate, so the answer is false without asking the TLS client.
    return UsingTls() && FTls.GoOn(fingerprint);
}

void TrafficServerSocket::Drop()
{
    if (UsingTls() && FTls.Holding())
        FTls.Close(); // not connected: nothing is reported
}
