// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Fakes.h"
#include "MonitorWiring.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtTlsLineSocket.h"
#include "TrafficServerSocket.h"

#include <cstdint>
#include <string>
#include <utility>

/// The settings of a monitor whose traffic server listens on 127.0.0.1:port: interface eth0,
/// password "pw", the selection NITF when newItf is set (else ITF); the rest absent.
inline SettingsRecord LoopbackSettings(std::uint16_t port, bool newItf = false, std::string password = "pw",
                                       std::string interfaceName = "eth0")
{
    SettingsRecord record;
    record.Host = "127.0.0.1";
    record.Port = port;
    record.Interface = std::move(interfaceName);
    record.Password = std::move(password);
    record.NewItf = newItf;
    return record;
}

/// The fake store, reading back what was saved when KeepSaved is set: a save is merged into what the
/// next load returns, as with the real store (a pin stored after "Trust" reaches the next connection).
class KeepingStore : public FakeSettingsStore
{
public:
    using FakeSettingsStore::FakeSettingsStore;
    std::string Save(const SettingsRecord& record) override
    {
        if (KeepSaved)
            MergeSettings(Stored.Values, record);
        return FakeSettingsStore::Save(record);
    }

    bool KeepSaved = false;
};

/// record for the traffic server's TLS port, with pinned as the fingerprint of the certificate the user
/// trusted (empty: none yet).
inline SettingsRecord OverTls(SettingsRecord record, std::string pinned)
{
    record.Tls = true;
    if (!pinned.empty())
        record.TlsFingerprint = std::move(pinned);
    return record;
}

/// The monitor with the line protocol as the main window wires it: real plain and TLS clients (the settings
/// choose; a TLS client refuses any certificate but the one pinned in them) and line flush timer, settings
/// and clock played by the test, and hooks that count a refresh as the real one does. For tests that link the
/// platform layer.
struct WiredMonitor
{
    explicit WiredMonitor(SettingsRecord settings)
        : usesTls(settings.Tls.value_or(false))
        , trafficSocket(csSV, csSVTls)
        , store(std::move(settings))
        , monitor(store, clock)
        , lines(monitor, trafficSocket, flushTimer)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        monitor.SetSource(&lines);
        ConnectSocketToLines(csSV, lines);
        ConnectSocketToLines(csSVTls, lines);
        ConnectLineFlushTimer(flushTimer, lines);
    }

    const MonitorState& State() const { return monitor.State(); }
    std::string Shown(DisplayField field) const { return monitor.Display()[field]; }
    /// The client the settings chose.
    QtLineClient& Client() { return usesTls ? static_cast<QtLineClient&>(csSVTls) : csSV; }

    bool usesTls;
    QtLineSocket csSV;
    QtTlsLineSocket csSVTls;
    TrafficServerSocket trafficSocket;
    KeepingStore store;
    FakeClock clock;
    QtOneShotTimer flushTimer;
    Monitor monitor;
    LineProtocol lines;
    RecordingHooks hooks;
};
