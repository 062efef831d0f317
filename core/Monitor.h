// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "DisplayFields.h"
#include "LineProtocol.h"
#include "LineSocket.h"
#include "MonitorHooks.h"
#include "MonitorSource.h"
#include "MonitorState.h"
#include "OneShotTimer.h"
#include "PageFetcher.h"
#include "ScrapeSource.h"
#include "SettingsStore.h"
#include "UnitSystem.h"
#include "UsageRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The monitor core. It alone changes the MonitorState; everyone else reads it through State().
///
/// It keeps the connection to a source alive (ResetAndConnect, the watchdog Timer1Timer), turns
/// what the source reports into samples and statistics and the error state, and after each report
/// counts the statistics and asks the presentation to refresh (MonitorHooks). The stored setting
/// Source picks the source at each reset: the traffic server's line protocol over `csSV`
/// (LineProtocol) or node_exporter's metrics page (ScrapeSource); UseSource can put another kind
/// in their place.
/// Everything runs on one thread; the socket and timer adapters call the event handlers.
class Monitor
{
public:
    static constexpr int LineFlushMilliseconds = LineProtocol::LineFlushMilliseconds;
    static constexpr std::size_t MaxPendingLine = LineProtocol::MaxPendingLine;

    Monitor(LineSocket& csSV, SettingsStore& store, Clock& clock, OneShotTimer& lineFlushTimer);
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// Presentation and shell callbacks; nullptr restores the do-nothing defaults.
    void SetHooks(MonitorHooks* hooks);

    /// The usage record, told of every accepted sample, of the source's own counters and of when
    /// watching begins (the first sample or counters after a connect) and ends (a loss or a reset);
    /// nullptr: none. It must outlive its use here.
    void SetUsage(UsageEvents* usage);
    /// What the usage record counts the current connection under.
    UsageKey CurrentUsageKey() const;

    /// A source that the next reset opens instead of the one the settings choose; nullptr returns
    /// to the settings' choice. The source must outlive its use here.
    void UseSource(MonitorSource* source);
    /// The source the setting Source "prometheus" opens; without one, that setting opens the line
    /// protocol. The source must outlive its use here.
    void SetPrometheusSource(MonitorSource* source) { FPrometheusSource = source; }
    /// The line protocol over `csSV`, also while another source is in use.
    LineProtocol& Lines() { return FLineProtocol; }
    /// The node_exporter source, also while another source is in use.
    ScrapeSource& Scrape() { return FScrapeSource; }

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
    /// The source as last loaded from the settings.
    TrafficSource Source() const { return FSettings.Source.value_or(TrafficSource::Sorvaned); }
    /// node_exporter: the user name for basic authentication (with the password), and TLS.
    std::string User() const { return FSettings.User.value_or(std::string()); }
    bool Https() const { return FSettings.Https.value_or(false); }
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

    // The line protocol's socket events, as the socket adapter delivers them (see LineProtocol).
    void csSVConnect() { FLineProtocol.csSVConnect(); }
    void csSVRead(const std::string& text) { FLineProtocol.csSVRead(text); }
    void csSVDisconnect() { FLineProtocol.csSVDisconnect(); }
    void csSVError(int errorCode) { FLineProtocol.csSVError(errorCode); }
    void FlushPendingLine() { FLineProtocol.FlushPendingLine(); }
    std::size_t PendingLineSize() const { return FLineProtocol.PendingLineSize(); }

    // The node_exporter source's events, as the fetcher and its tick deliver them (see ScrapeSource).
    /// Gives the source its HTTP client and its one-second tick; without them it fetches nothing.
    void SetPageFetcher(PageFetcher* fetcher, OneShotTimer* scrapeTick)
    {
        FScrapeSource.SetPageFetcher(fetcher, scrapeTick);
    }
    void ScrapeTimer() { FScrapeSource.ScrapeTimer(); }
    void PageFetched(const PageAnswer& answer) { FScrapeSource.PageFetched(answer); }
    /// Stops fetching (the window closes); a fetch on its way is abandoned.
    void StopScraping() { FScrapeSource.Close(); }
    /// True while the node_exporter source fetches pages.
    bool Scraping() const { return FScrapeSource.Connected(); }
    /// The page asked for on each tick while the node_exporter source runs.
    PageRequest ScrapeRequest() const { return FScrapeSource.Request(); }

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

    SettingsStore& FStore;
    Clock& FClock;
    LineProtocol FLineProtocol;
    ScrapeSource FScrapeSource;
    MonitorSource* FSource = &FLineProtocol; // the source in use
    MonitorSource* FOtherSource = nullptr;
    MonitorSource* FPrometheusSource = nullptr; // set by SetPrometheusSource   // set by UseSource
    UsageEvents FNoUsage;
    UsageEvents* FUsage = &FNoUsage;
    bool FUsageWatching = false; // the usage record was told that watching began
    /// Tells the usage record that watching began, once per connection.
    void BeginWatching();
    void EndWatching();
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
