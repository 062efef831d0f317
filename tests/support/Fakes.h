// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "LineProtocol.h"
#include "LineSocket.h"
#include "Monitor.h"
#include "MonitorHooks.h"
#include "MonitorSource.h"
#include "OneShotTimer.h"
#include "SettingsStore.h"

#include <functional>
#include <string>
#include <vector>

/// A socket played by the test: it records what is sent and what is opened and closed.
class FakeLineSocket : public LineSocket
{
public:
    bool Open(const std::string& host, std::uint16_t port) override
    {
        Opens.push_back(host + ":" + std::to_string(port));
        return OpenSucceeds;
    }
    void Close() override
    {
        ++Closes;
        if (FConnected) {
            FConnected = false;
            if (OnDisconnect)
                OnDisconnect(); // the disconnect event is raised before Close returns
        }
    }
    void SendText(const std::string& text) override { FSent += text; }
    bool Connected() const override { return FConnected; }

    void SetConnected(bool connected) { FConnected = connected; }
    const std::string& Sent() const { return FSent; }
    void ClearSent() { FSent.clear(); }

    std::vector<std::string> Opens; // "host:port" for every Open
    int Closes = 0;
    bool OpenSucceeds = true;
    std::function<void()> OnDisconnect; // usually the monitor's csSVDisconnect

private:
    bool FConnected = false;
    std::string FSent;
};

/// A source of another kind, played by the test: it records opens and closes; the test makes its
/// reports by calling the monitor's source side.
class FakeSource : public MonitorSource
{
public:
    bool Open(const std::string& host, std::uint16_t port) override
    {
        Opens.push_back(host + ":" + std::to_string(port));
        return OpenSucceeds;
    }
    void Close() override
    {
        ++Closes;
        if (FConnected) {
            FConnected = false;
            if (OnClose)
                OnClose(); // the loss is reported before Close returns
        }
    }
    bool Connected() const override { return FConnected; }
    std::uint16_t DefaultPort() const override { return 4664; }
    void DropPending() override { ++Drops; }

    void SetConnected(bool connected) { FConnected = connected; }

    std::vector<std::string> Opens; // "host:port" for every Open
    int Closes = 0;
    int Drops = 0;
    bool OpenSucceeds = true;
    std::function<void()> OnClose; // usually the monitor's ConnectionLost

private:
    bool FConnected = false;
};

/// A store that hands out a fixed load result and records saves.
class FakeSettingsStore : public SettingsStore
{
public:
    FakeSettingsStore() = default;
    explicit FakeSettingsStore(SettingsRecord values) { Stored.Values = std::move(values); }

    SettingsLoad Load() override
    {
        ++Loads;
        return Stored;
    }
    std::string Save(const SettingsRecord& record) override
    {
        Saved.push_back(record);
        return SaveError;
    }

    SettingsLoad Stored;
    std::vector<SettingsRecord> Saved;
    std::string SaveError;
    int Loads = 0;
};

/// A clock that stands still until the test moves it.
class FakeClock : public Clock
{
public:
    LocalDateTime Now() const override { return Current; }
    LocalDateTime Current{2026, 12, 15, 9, 30, 15, 0};
};

/// A timer that only records its state; the test fires it by calling the core.
class FakeOneShotTimer : public OneShotTimer
{
public:
    void Start(int milliseconds) override
    {
        Running = true;
        Interval = milliseconds;
    }
    void Stop() override { Running = false; }
    bool Running = false;
    int Interval = 0;
};

/// Records every call from the core.
class RecordingHooks : public MonitorHooks
{
public:
    explicit RecordingHooks(const Monitor& monitor)
        : FMonitor(monitor)
    {}
    void RefreshStatus() override { Calls.push_back(FMonitor.State().FError ? "refresh(error)" : "refresh"); }
    void UpdateTrayIcon(std::int64_t sent, std::int64_t received) override
    {
        Calls.push_back("tray(" + std::to_string(sent) + "," + std::to_string(received) + ")");
    }
    void ShowError(const std::string& message) override { Errors.push_back(message); }

    int Refreshes() const
    {
        int n = 0;
        for (const auto& c : Calls)
            n += c.rfind("refresh", 0) == 0;
        return n;
    }

    std::vector<std::string> Calls;
    std::vector<std::string> Errors;

private:
    const Monitor& FMonitor;
};

/// A monitor with the traffic server's line protocol on fakes, as most core tests need it; the
/// test plays the socket `csSV` and the server through `lines`.
struct MonitorFixture
{
    explicit MonitorFixture(SettingsRecord settings = {})
        : store(std::move(settings))
        , monitor(store, clock)
        , lines(monitor, csSV, flushTimer)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        monitor.SetSource(&lines);
        csSV.OnDisconnect = [this] { lines.csSVDisconnect(); };
    }

    /// Resets, lets the socket connect and answers the login.
    void ConnectAndLogIn()
    {
        monitor.ResetAndConnect();
        csSV.SetConnected(true);
        lines.csSVConnect();
        lines.csSVRead("PASS OK\r\n");
    }

    FakeLineSocket csSV;
    FakeSettingsStore store;
    FakeClock clock;
    FakeOneShotTimer flushTimer;
    Monitor monitor;
    LineProtocol lines;
    RecordingHooks hooks;
};
