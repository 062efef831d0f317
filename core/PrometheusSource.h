// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonitorSource.h"
#include "OneShotTimer.h"
#include "PageFetcher.h"
#include "PrometheusApi.h"
#include "SampleHistory.h"
#include "SettingsStore.h"

#include <cstdint>
#include <string>
#include <vector>

class Monitor;

/// A Prometheus server (or one that speaks its HTTP API) as a source: the rates of the selected
/// series, asked with one instant query per update for both directions, on the connection the
/// fetcher keeps. The updates follow the server's scrape interval, measured at each open from the
/// times of the samples the server holds of one series: one sample per direction and interval, in
/// bytes per second. Each sample covers the time from the previous sample's time on the server to
/// its own (the interval for the first, at most the rate query's range after a gap), and the
/// totals and the usage record count its rate over that time.
///
/// While the window is shown (SetBusiestWanted), each update first asks for the fleet's busiest
/// interfaces. Failures put the monitor into the error state in its words: "TCP Error: N" for
/// the network, "HTTP Error: N", "Query Error: " with the server's own text, "No such series" when
/// the selection matches nothing, and the reason for an answer that is too large or unreadable.
class PrometheusSource : public MonitorSource
{
public:
    /// Largest sample this source gives: faster traffic is shown at this rate.
    static constexpr Sample MaxSample = 0x7FFFFFFFu;
    /// Until the scrape interval is known, it is measured again at this period.
    static constexpr int RetryMilliseconds = 5000;
    /// The longest time between two requests: each answer proves to the watchdog that the server
    /// is there, so a longer scrape interval is asked more often than it gives new samples.
    static constexpr int MaxTickMilliseconds = 30000;

    /// How the server is reached and what is watched.
    struct Config
    {
        bool Https = false;
        std::string PathPrefix;
        std::string User; // basic authentication with Password, over https only
        std::string Password;
        std::string BearerToken; // instead of a user, over https only
        Prometheus::Selection Selection;

        friend bool operator==(const Config&, const Config&) = default;
    };

    /// One of the fleet's busiest interfaces.
    struct Busy
    {
        std::string Instance;
        std::string Device;
        double BytesPerSecond = 0; // received and sent
    };

    explicit PrometheusSource(Monitor& monitor);

    /// The HTTP client and the update tick; without them Open fetches nothing. Both must outlive
    /// their use here.
    void SetPageFetcher(PageFetcher* fetcher, OneShotTimer* tick);
    /// Takes effect at the next Open.
    void Configure(const Config& config) { FConfig = config; }
    /// From now on each reset's settings (UseSettings) give the configuration, instead of Configure.
    void ConfigureFromSettings() { FFromSettings = true; }
    /// The configuration the settings give: the device is the Interface setting.
    static Config ConfigOf(const SettingsRecord& settings);
    const Config& Configuration() const { return FConfig; }

    /// Asks for the scrape interval at once; the rates follow.
    /// Takes the configuration from the settings (ConfigOf), when configured from them.
    void UseSettings(const SettingsRecord& settings) override;
    bool Open(const std::string& host, std::uint16_t port) override;
    /// Stops asking; a fetch on its way is abandoned. Reports nothing.
    void Close() override;
    bool Connected() const override { return FOpen; }
    std::uint16_t DefaultPort() const override { return Prometheus::DefaultPort; }
    const char* UsageKind() const override { return UsageKinds::Prometheus; }
    /// The selection of the configuration (Prometheus::UsageInterface): instance, job and filter
    /// beside the device, which the configuration names (the Interface setting).
    std::string UsageInterface(const std::string& interface) const override;

    /// The update tick: the next request, unless the last one is still on its way.
    void Tick();
    /// A fetch ended.
    void PageFetched(const PageAnswer& answer);

    /// Whether each update also asks for the busiest interfaces (while the window is shown).
    void SetBusiestWanted(bool wanted);
    /// The busiest interfaces as last asked, busiest first; empty while not wanted.
    const std::vector<Busy>& Busiest() const { return FBusiest; }

    /// The server's scrape interval in seconds; 0 until it is known.
    int ScrapeIntervalSeconds() const { return FIntervalSeconds; }

    /// The request for path on the server last opened.
    PageRequest Request(const std::string& path) const { return RequestOf(FConfig, FHost, FPort, path); }
    /// The request for path on host:port with config's scheme and credentials: the user and password
    /// when there is a user, else the bearer token.
    static PageRequest RequestOf(const Config& config, const std::string& host, std::uint16_t port,
                                 const std::string& path);

private:
    enum class Asked
    {
        Nothing,
        DensestSeries,
        SampleTimes,
        Rates,
        Busiest,
    };

    void Ask(Asked what, const std::string& query = {});
    /// The answer did not carry a result: the error text, or empty when it did.
    std::string Failure(const PageAnswer& answer, Prometheus::Answer& read) const;
    /// The same for the answer with the sample times of one series, read into times.
    std::string TimesFailure(const PageAnswer& answer, std::vector<double>& times) const;
    void ReportRates(const Prometheus::Answer& read, std::int64_t arrivedMilliseconds);
    void StartTick();

    Monitor& FMonitor;
    PageFetcher* FFetcher = nullptr;
    OneShotTimer* FTick = nullptr;
    Config FConfig;
    std::string FHost;
    std::uint16_t FPort = Prometheus::DefaultPort;
    bool FOpen = false;
    bool FFromSettings = false;
    Asked FAsked = Asked::Nothing;
    int FIntervalSeconds = 0;
    std::int64_t FLastSampleAt = -1; // milliseconds, monotonic; -1: none since the open
    double FLastSampleTime = -1;     // the server's time of the last sample, seconds; -1: none since the open
    bool FBusiestWanted = false;
    std::vector<Busy> FBusiest;
};
