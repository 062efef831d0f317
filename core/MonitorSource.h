// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"

#include <cstdint>
#include <string>

struct SettingsRecord;

/// One kind of source of traffic figures under the Monitor: the traffic server's line protocol
/// over TCP (LineProtocol), node_exporter's metrics page over HTTP (ScrapeSource), or a Prometheus
/// server's query API (PrometheusSource). A source is
/// built beside the Monitor with the adapters it needs, and SourceSwitch puts the one the settings
/// choose under it.
///
/// The Monitor drives the source through this interface: ResetAndConnect closes a connected
/// source, hands it the settings just loaded (UseSettings) and opens it again, and the watchdog Timer1Timer
/// reopens it while it is not connected and after six ticks without news. The source reports back through the
/// Monitor's source side, always on the monitor's thread:
/// - SourceConnected() when the connection is made;
/// - SourceAlive() whenever anything arrives (restarts the watchdog's count of silent ticks);
/// - BeginReport(), then AddCounters(received, sent), AddSamples(received, sent), ReportError(text)
///   and display texts as the report carries them, then EndReport(), which refreshes the display;
/// - SourceFailed(text) for a connection error ("TCP Error: 10061"), ConnectionLost() for a loss.
class MonitorSource
{
public:
    virtual ~MonitorSource() = default;

    /// The settings as loaded at a reset, before DefaultPort is asked and Open is called: the
    /// source takes what concerns it. A load that fails does not get here.
    virtual void UseSettings(const SettingsRecord& settings) { static_cast<void>(settings); }

    /// Starts connecting to host:port in the background; an attempt still pending is abandoned
    /// silently. Returns false when the attempt could not even be started.
    virtual bool Open(const std::string& host, std::uint16_t port) = 0;

    /// Ends the connection. A source that holds a connection reports its loss before Close returns;
    /// a pending attempt is abandoned without reports.
    virtual void Close() = 0;

    /// True from just before the connection is reported to just before its loss is reported.
    virtual bool Connected() const = 0;

    /// The port opened when the settings hold none.
    virtual std::uint16_t DefaultPort() const = 0;

    /// Forgets input that is not complete yet; runs at every reset and every loss.
    virtual void DropPending() {}

    /// What the usage record counts this source's traffic under (one of UsageKinds).
    virtual const char* UsageKind() const { return UsageKinds::Other; }

    /// The interface part of the usage record's key while interface is watched. A source whose
    /// choice of what to watch holds more than the interface names all of it here, so that the
    /// record keeps each choice's figures apart; the others give the interface itself.
    virtual std::string UsageInterface(const std::string& interface) const { return interface; }
};
