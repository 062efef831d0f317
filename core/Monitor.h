// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "DisplayFields.h"
#include "MonitorHooks.h"
#include "MonitorSource.h"
#include "MonitorState.h"
#include "SettingsStore.h"
#include "UnitSystem.h"
#include "UsageRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The monitor core. It alone changes the MonitorState; everyone else reads it through State().
///
/// It keeps the connection to its source alive (ResetAndConnect, the watchdog Timer1Timer), turns
/// what the source reports into samples and statistics and the error state, and after each report
/// counts the statistics and asks the presentation to refresh (MonitorHooks). The source is built
/// beside the monitor and reports through its source side below; it learns the loaded settings at
/// each reset (a SourceSwitch picks the kind the setting Source names).
/// Everything runs on one thread; the source's adapters deliver its events.
class Monitor
{
public:
    Monitor(SettingsStore& store, Clock& clock);
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// Presentation and shell callbacks; nullptr restores the do-nothing defaults.
    void SetHooks(MonitorHooks* hooks);

    /// The usage record, told of every accepted sample, of the source's own counters and of when
    /// watching begins (the first sample or counters after a connect) and ends (a loss or a reset);
    /// nullptr: none. It must outlive its use here.
    void SetUsage(UsageEvents* usage);
    /// What the usage record counts the current connection under: the source's kind, host, port
    /// and interface (as the source names it: MonitorSource::UsageInterface).
    UsageKey CurrentUsageKey() const;

    /// The source that the monitor drives; nullptr leaves it none, which opens nothing. The source
    /// must outlive its use here.
    void SetSource(MonitorSource* source);

    const MonitorState& State() const { return FState; }
    const DisplayFields& Display() const { return FDisplay; }
    /// Stores a display text and tells the hooks.
    void SetDisplayText(DisplayField field, const std::string& text);

    /// The connection's host and port, as last loaded from the settings; without a stored port,
    /// the port of the source in use.
    const std::string& Host() const { return FHost; }
    std::uint16_t Port() const
    {
        return FSettings.Port ? static_cast<std::uint16_t>(*FSettings.Port) // the store admits 1..65535 only
                              : FSource->DefaultPort();
    }
    /// Every setting as last read: a value absent from a load keeps what an earlier load gave.
    const SettingsRecord& Settings() const { return FSettings; }
    /// How rates and amounts are written, as last loaded: the texts of old without the setting.
    UnitSystem Units() const { return UnitsOf(FSettings.Units); }

    /// What the display says while nothing is configured.
    static constexpr std::string_view NotConfiguredText = "Not configured: File > Configuration...";
    /// No host to watch, in settings this version has written (they carry Units, as a file it creates
    /// does from the start): the status label, the first status-bar panel and the tray hint say where to
    /// configure one instead of the placeholder texts, and nothing is opened. Settings of an earlier
    /// version without a host keep the display as it always was.
    bool NotConfigured() const;

    /// Pixel widths of the two graphs, which bound the histories.
    void SetGraphWidths(std::int64_t sendWidth, std::int64_t receiveWidth);
    std::int64_t SendGraphWidth() const { return FSendWidth; }
    std::int64_t ReceiveGraphWidth() const { return FReceiveWidth; }

    /// Closes a live connection, resets the state, reloads the settings and opens the source.
    void ResetAndConnect();
    /// The 10-second watchdog: reconnects while down, and after six silent ticks while up.
    void Timer1Timer();

    // The source side: what a source reports (see MonitorSource).
    /// The connection is made: the error text is cleared, the status shows "Connected!", the
    /// address "0.0.0.0" and the interface "?" until the source names them; the watchdog's count
    /// of silent ticks restarts. No refresh runs.
    void SourceConnected();
    /// Something arrived: the watchdog's count of silent ticks restarts.
    void SourceAlive();
    /// A report begins: the error flag is cleared, as every report stands on its own.
    void BeginReport();
    /// Cumulative byte counters of the two directions, below 2^31 and wrapping there: each sample
    /// is the growth since the previous counters (0 for the first pair after a reset). A counter
    /// below its predecessor wrapped when the growth across 2^31 is under 1 GiB, and the sample is
    /// that growth; otherwise it was reset, and its whole value is new.
    void AddCounters(std::uint32_t received, std::uint32_t sent);
    /// Ready-made samples of the two directions, taken as they are.
    /// seconds: the time the samples cover, when a sample is a rate per second over a longer
    /// interval (a Prometheus server's scrape interval): the totals and the usage record count
    /// sample x seconds bytes. Counters cover one sample each.
    void AddSamples(Sample received, Sample sent, double seconds = 1);
    /// The source's own 64-bit counters of the interface, after the samples of the same report.
    void SourceCounters(const CounterReading& reading);
    /// The source rejected something: the error state with this text, until the next report.
    void ReportError(const std::string& text);
    /// Ends a report: counts the statistics (once per report with samples, outside the error state)
    /// and refreshes the display.
    void EndReport();
    /// The connection failed: the error text becomes errorText ("TCP Error: 10061"), then
    /// ConnectionLost.
    void SourceFailed(const std::string& errorText);
    /// The error state after a loss: refresh, red tray icon, address and interface unknown.
    void ConnectionLost();

private:
    bool LoadSettings();
    /// The display of NotConfigured().
    void ShowNotConfigured();
    /// Appends the current samples to the histories, trims them and recomputes the maximum.
    void AppendCurrentSamples();
    void RecomputeMaximum();
    /// The bytes a sample stands for over the time the current samples cover.
    std::uint64_t Covered(Sample sample) const;
    /// The core's part of every refresh: an empty error text becomes "Unknown Error", and the
    /// current samples are counted outside the error state; then the presentation refreshes.
    void Refresh();
    /// Counts the current samples into the averages and totals, once per report with samples.
    void CountRefresh();
    /// Tells the usage record that watching began, once per connection.
    void BeginWatching();
    void EndWatching();

    SettingsStore& FStore;
    Clock& FClock;
    /// The source of a monitor without one: never connected, opens nothing.
    struct NoSource : MonitorSource
    {
        bool Open(const std::string&, std::uint16_t) override { return true; }
        void Close() override {}
        bool Connected() const override { return false; }
        std::uint16_t DefaultPort() const override;
    };
    NoSource FNoSource;
    MonitorSource* FSource = &FNoSource;
    UsageEvents FNoUsage;
    UsageEvents* FUsage = &FNoUsage;
    bool FUsageWatching = false; // the usage record was told that watching began
    MonitorHooks FNoHooks;
    MonitorHooks* FHooks = &FNoHooks;

    MonitorState FState;
    DisplayFields FDisplay;
    SettingsRecord FSettings; // the loads merged; without a stored port the source's own is used
    std::string FHost;        // empty at start: nothing is opened

    std::int64_t FSendWidth = 113; // widths of the graph boxes until the layout sets them
    std::int64_t FReceiveWidth = 110;

    bool FSampleAccepted = false; // samples were added since the last counted refresh
    double FSampleSeconds = 1;    // the time the current samples cover
};
