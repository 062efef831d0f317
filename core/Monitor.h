#pragma once

#include "Clock.h"
#include "DisplayFields.h"
#include "LineSocket.h"
#include "MonitorHooks.h"
#include "MonitorState.h"
#include "OneShotTimer.h"
#include "PageFetcher.h"
#include "SettingsStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The monitor core: connection handling, the line protocol, samples and statistics.
/// Everything runs on one thread; the socket and timer adapters call the event handlers.
class Monitor
{
public:
    /// A tail without line end is handled as a line after this much silence.
    static constexpr int LineFlushMilliseconds = 200;
    /// A line longer than this, complete or not, is dropped up to its line end.
    static constexpr std::size_t MaxPendingLine = 4096;

    Monitor(LineSocket& csSV, SettingsStore& store, Clock& clock, OneShotTimer& lineFlushTimer);

    /// Presentation and shell callbacks; nullptr restores the do-nothing defaults.
    void SetHooks(MonitorHooks* hooks);

    MonitorState& State() { return FState; }
    const MonitorState& State() const { return FState; }
    const DisplayFields& Display() const { return FDisplay; }
    /// Stores a display text and tells the hooks.
    void SetDisplayText(DisplayField field, const std::string& text);

    /// The connection's host and port, as last loaded from the settings.
    const std::string& Host() const { return FHost; }
    std::uint16_t Port() const { return FPort; }

    /// Gives the monitor its HTTP client and its one-second tick, which the node_exporter source
    /// needs; without them that source fetches nothing. Both must outlive the monitor's use of them.
    void SetPageFetcher(PageFetcher* fetcher, OneShotTimer* scrapeTick);
    /// The source as last loaded from the settings.
    TrafficSource Source() const { return FSource; }
    /// The page asked for on each tick while the node_exporter source runs.
    PageRequest ScrapeRequest() const;

    /// Pixel widths of the two graphs, which bound the histories.
    void SetGraphWidths(std::int64_t sendWidth, std::int64_t receiveWidth);
    std::int64_t SendGraphWidth() const { return FSendWidth; }
    std::int64_t ReceiveGraphWidth() const { return FReceiveWidth; }

    /// Closes a live connection, resets the state, reloads the settings and opens the connection.
    void ResetAndConnect();

    // Connection events.
    void csSVConnect();
    void csSVRead(const std::string& text);
    void csSVDisconnect();
    void csSVError(int errorCode);

    // Reception.
    void HandleServerText(const std::string& text);
    /// Splits text into non-empty lines of MaxPendingLine bytes at most (longer ones are dropped);
    /// CR and LF each end a line. An unterminated tail is kept and joined with the next text; the
    /// views stay valid until the next call.
    void SplitLines(std::string_view text, std::vector<std::string_view>& lines);
    void HandleServerLine(std::string_view line);
    /// Handles a pending tail as a complete line (the line flush timer expired).
    void FlushPendingLine();
    /// Bytes of the unterminated tail kept for the next text; never above MaxPendingLine.
    std::size_t PendingLineSize() const { return FPendingLine.size(); }

    void ConnectionLost();
    /// The 10-second watchdog: reconnects while down, and after six silent ticks while up.
    void Timer1Timer();

    // The node_exporter source: a page once per tick instead of a connection.
    /// The one-second tick: the next page is asked for, unless the last one is still on its way.
    void ScrapeTimer();
    /// A fetch ended: its page gives the next samples, or its failure the error state.
    void PageFetched(const PageAnswer& answer);
    /// Stops fetching (the window closes); a fetch on its way is abandoned.
    void StopScraping();
    /// True while the node_exporter source fetches pages.
    bool Scraping() const { return FScraping; }

    // Samples and statistics.
    /// Turns the payload of a counter line ("rx tx") into samples; an unusable payload changes nothing.
    void ProcessDataLine(std::string_view payload);
    /// Turns the two 64-bit byte counters of a page that arrived at `arrivedMilliseconds` (monotonic)
    /// into samples of bytes per second, measured over the time since the previous page; the first
    /// page after a reset gives 0 and 0, and a counter that went down started again from 0.
    void ProcessCounters(std::uint64_t received, std::uint64_t sent, std::int64_t arrivedMilliseconds);
    void RecomputeMaximum();
    /// Counts the current samples into the averages and totals, once per accepted counter line.
    void CountRefresh();

    /// Largest sample the node_exporter source gives: faster traffic is shown at this rate.
    static constexpr Sample MaxScrapeSample = 0x7FFFFFFFu;

private:
    bool LoadSettings();
    void StartScraping();
    /// The server answered but gave no counters: the error state with text, as for a rejected interface.
    void ServerRefused(std::string text);
    void DropPendingLine();
    void Send(std::string_view a, std::string_view b);

    LineSocket& FSocket;
    SettingsStore& FStore;
    Clock& FClock;
    OneShotTimer& FLineFlushTimer;
    MonitorHooks FNoHooks;
    MonitorHooks* FHooks = &FNoHooks;

    MonitorState FState;
    DisplayFields FDisplay;
    std::string FHost;          // empty at start: nothing is opened
    std::uint16_t FPort = 4664; // TCP port of the traffic server
    bool FPortLoaded = false;   // a stored port was read; else node_exporter's own port is used

    TrafficSource FSource = TrafficSource::Sorvaned;
    std::string FUser;
    bool FHttps = false;
    PageFetcher* FFetcher = nullptr;
    OneShotTimer* FScrapeTick = nullptr;
    bool FScraping = false;
    bool FHavePrevCounters = false; // the previous page's counters below are set
    std::uint64_t FPrevRecvCounter = 0;
    std::uint64_t FPrevSentCounter = 0;
    std::int64_t FPrevArrived = 0; // milliseconds, monotonic

    std::int64_t FSendWidth = 113; // widths of the graph boxes until the layout sets them
    std::int64_t FReceiveWidth = 110;

    std::string FPendingLine; // unterminated tail of the last text
    std::string FJoinedLine;  // a pending tail completed by the current text
    bool FDiscardingLine = false;
    std::vector<std::string_view> FLines;
    bool FSampleAccepted = false; // a counter line was accepted since the last counted refresh
};
