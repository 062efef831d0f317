// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonitorSource.h"
#include "OneShotTimer.h"
#include "PageFetcher.h"
#include "SampleHistory.h"

#include <cstdint>
#include <string>

class Monitor;

/// node_exporter's metrics page as a source: one page per tick instead of a connection, fetched
/// through a PageFetcher. Each answer is one report to the Monitor: a page with the interface's two
/// 64-bit byte counters gives samples of bytes per second over the time since the previous page;
/// an answer without counters puts the monitor into the error state with the reason.
class ScrapeSource : public MonitorSource
{
public:
    /// Largest sample this source gives: faster traffic is shown at this rate.
    static constexpr Sample MaxSample = 0x7FFFFFFFu;

    /// The HTTP client and the one-second tick must outlive the source.
    ScrapeSource(Monitor& monitor, PageFetcher& fetcher, OneShotTimer& scrapeTick);

    /// Takes User and Https.
    void UseSettings(const SettingsRecord& settings) override;

    /// Asks for the first page at once and starts the tick; the first page gives samples of 0.
    bool Open(const std::string& host, std::uint16_t port) override;
    /// Stops fetching; a fetch on its way is abandoned. Reports nothing.
    void Close() override;
    /// True while pages are fetched.
    bool Connected() const override { return FScraping; }
    std::uint16_t DefaultPort() const override { return NodeExporter::DefaultPort; }
    const char* UsageKind() const override { return UsageKinds::NodeExporter; }

    /// The page asked for on each tick: host and port as last opened, user and TLS as last set,
    /// and with a user the monitor's password.
    PageRequest Request() const;
    /// The page request for host:port with that user (basic authentication with the password when
    /// not empty) and TLS; the path is left to the caller.
    static PageRequest RequestOf(const std::string& host, std::uint16_t port, const std::string& user,
                                 bool https, const std::string& password);

    /// The tick: the next page is asked for, unless the last one is still on its way.
    void ScrapeTimer();
    /// A fetch ended: its page gives the next samples, or its failure the error state.
    void PageFetched(const PageAnswer& answer);

private:
    /// The two counters of a page that arrived at `arrivedMilliseconds` (monotonic), as samples.
    void ProcessCounters(std::uint64_t received, std::uint64_t sent, std::int64_t arrivedMilliseconds);
    /// The server answered but gave no counters: the error state with text, as for a rejected interface.
    void ServerRefused(const std::string& text);

    Monitor& FMonitor;
    PageFetcher& FFetcher;
    OneShotTimer& FScrapeTick;
    std::string FUser; // basic authentication with the password when not empty
    bool FHttps = false;
    std::string FHost;
    std::uint16_t FPort = NodeExporter::DefaultPort;
    bool FScraping = false;
    bool FHavePrevCounters = false; // the previous page's counters below are set
    std::uint64_t FPrevRecvCounter = 0;
    std::uint64_t FPrevSentCounter = 0;
    std::int64_t FPrevArrived = 0; // milliseconds, monotonic
};
