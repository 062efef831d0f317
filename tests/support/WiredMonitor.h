#pragma once

#include "Fakes.h"
#include "MonitorWiring.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"

#include <string>

/// The monitor as the main window wires it: real socket and line flush timer, settings and clock
/// played by the test, and hooks that count a refresh as the real one does. For tests that link
/// the platform layer.
struct WiredMonitor
{
    explicit WiredMonitor(SettingsRecord settings)
        : store(std::move(settings))
        , monitor(csSV, store, clock, flushTimer)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        ConnectSocketToMonitor(csSV, monitor);
        ConnectLineFlushTimerToMonitor(flushTimer, monitor);
    }

    const MonitorState& State() const { return monitor.State(); }
    std::string Shown(DisplayField field) const { return monitor.Display()[field]; }

    QtLineSocket csSV;
    FakeSettingsStore store;
    FakeClock clock;
    QtOneShotTimer flushTimer;
    Monitor monitor;
    RecordingHooks hooks;
};
