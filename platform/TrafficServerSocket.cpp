// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrafficServerSocket.h"

#include "QtLineSocket.h"
#include "QtTlsLineSocket.h"

TrafficServerSocket::TrafficServerSocket(QtLineSocket& plain, QtTlsLineSocket& tls, SettingsStore& store)
    : FPlain(plain)
    , FTls(tls)
    , FStore(store)
    , FActive(&plain)
{}

bool TrafficServerSocket::Open(const std::string& host, std::uint16_t port)
{
    // The monitor has just loaded these settings for this Open; reading them here keeps the choice
    // with the connection.
    const SettingsRecord settings = FStore.Load().Values;
    LineSocket* chosen = settings.Tls.value_or(false) ? static_cast<LineSocket*>(&FTls) : &FPlain;
    FTls.SetPinnedFingerprint(settings.TlsFingerprint.value_or(std::string()));
    if (chosen != FActive)
        FActive->Close();
    FActive = chosen;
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
    return UsingTls() && FTls.GoOn(fingerprint);
}

void TrafficServerSocket::Drop()
{
    if (UsingTls() && FTls.Holding())
        FTls.Close(); // not connected: nothing is reported
}
