// The node_exporter source of the monitor: one metrics page per tick instead of a line connection.
#include "MetricsPage.h"
#include "Monitor.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The old pair is stopped before the pointers change, because StopScraping cancels and stops
// through them; changed first, the earlier fetch and timer would run on. Either pointer may be
// null, and StartScraping then does nothing.
void Monitor::SetPageFetcher(PageFetcher* fetcher, OneShotTimer* scrapeTick)
{
    StopScraping();
    FFetcher = fetcher;
    FScrapeTick = scrapeTick;
}

PageRequest Monitor::ScrapeRequest() const
{
    PageRequest request;
    request.Https = FHttps;
    request.Host = FHost;
    request.Port = FPortLoaded ? FPort : NodeExporter::DefaultPort;
    request.User = FUser;
    if (!FUser.empty())
        request.Password = FState.FPassword; // sent only with a user name
    return request;
}

void Monitor::StartScraping()
{
    if (!FFetcher || !FScrapeTick)
        return;
    // Set only after both pointers were found present, which is why StopScraping, ScrapeTimer and
    // PageFetched need to look at this flag alone.
    FScraping = true;
    FState.FIdleTicks = 0;
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    SetDisplayText(DisplayField::LxInterface, "?");
    FFetcher->Fetch(ScrapeRequest());
    FScrapeTick->Start(NodeExporter::TickMilliseconds);
}

void Monitor::StopScraping()
{
    if (!FScraping)
        return;
    // With the flag down, a late tick no longer rearms the timer and a late answer is dropped by
    // PageFetched.
    FScraping = false;
    FFetcher->Cancel();
    FScrapeTick->Stop();
}

void Monitor::ScrapeTimer()
{
    if (!FScraping)
        return;
    // The timer expires once per start, so each tick arms the next one, whether or not a new fetch
    // begins.
    FScrapeTick->Start(NodeExporter::TickMilliseconds);
    // A slow server keeps its fetch until the fetch's own time limit; the samples measure the time
    // between answers, so a skipped tick changes no rate.
    if (!FFetcher->Busy())
        FFetcher->Fetch(ScrapeRequest());
}

// For a server that answered without usable counters. Scraping goes on and the previous counters
// stay as they are, so the next good page gives the average rate over the whole gap.
void Monitor::ServerRefused(std::string text)
{
    FState.FErrorText = std::move(text);
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    FState.FError = true;
}

void Monitor::PageFetched(const PageAnswer& answer)
{
    if (!FScraping)
        return;
    MonitorState& s = FState;
    switch (answer.Result) {
    // Both kinds of failure leave through ConnectionLost and skip the resets and the refresh
    // below, which are for a server that answered.
    case PageAnswer::Kind::NetworkError:
        s.FErrorText = "TCP Error: " + std::to_string(answer.Code);
        ConnectionLost();
        return;
    case PageAnswer::Kind::Failed:
        s.FErrorText = answer.Message;
        ConnectionLost();
        return;
    case PageAnswer::Kind::Page:
    case PageAnswer::Kind::HttpStatus:
    case PageAnswer::Kind::TooLarge:
        break;
    }

    s.FIdleTicks = 0; // the server answered
    s.FError = false;
    // Only ProcessCounters sets this again, so it is still false at the refresh that follows a
    // refused page.
    FSampleAccepted = false;
    if (answer.Result == PageAnswer::Kind::HttpStatus) {
        ServerRefused("HTTP Error: " + std::to_string(answer.Code));
    } else if (answer.Result == PageAnswer::Kind::TooLarge) {
        ServerRefused("Metrics page too large (over " +
                      std::to_string(NodeExporter::MaxPageBytes / 1024 / 1024) + " MiB)");
    } else {
        const NetdevReading reading = ReadNetdevCounters(answer.Body, s.FInterfaceName);
        switch (reading.Outcome) {
        case NetdevReading::Result::Found:
            ProcessCounters(reading.Received, reading.Sent, answer.ArrivedMilliseconds);
            SetDisplayText(DisplayField::Status, "Connected!");
            SetDisplayText(DisplayField::LxInterface, s.FInterfaceName);
            break;
        case NetdevReading::Result::NoDevice:
            ServerRefused("Invalid interface");
            break;
        case NetdevReading::Result::Unreadable:
            ServerRefused("Unreadable metrics page (line " + std::to_string(reading.Line) + ": " +
                          std::string(reading.Problem) + ")");
            break;
        }
    }
    FHooks->RefreshStatus();
}

void Monitor::ProcessCounters(std::uint64_t received, std::uint64_t sent, std::int64_t arrivedMilliseconds)
{
    MonitorState& s = FState;
    // The first page has nothing to be compared with; its counters become the baseline and the
    // sample is 0, not the whole count so far.
    if (!FHavePrevCounters) {
        s.FCurRecv = 0;
        s.FCurSent = 0;
    } else {
        // Bytes per second over the time the two pages lie apart, so a late page does not count the
        // traffic of more than one tick as one second's.
        const std::int64_t elapsed = std::max<std::int64_t>(1, arrivedMilliseconds - FPrevArrived);
        // 5000 bytes over 2000 ms give floor(2500 + 0.5) = 2500 per second. A counter that went
        // from 1000 to 300 counts as 300 bytes, since the plain unsigned difference would wrap to
        // a huge number. Results are capped at MaxScrapeSample before the cast to the narrower
        // type.
        auto rate = [elapsed](std::uint64_t now, std::uint64_t prev) {
            const std::uint64_t bytes = now >= prev ? now - prev : now; // a counter that went down restarted
            const long double perSecond =
                std::floor(static_cast<long double>(bytes) * 1000.0L / elapsed + 0.5L);
            return perSecond >= MaxScrapeSample ? MaxScrapeSample : static_cast<Sample>(perSecond);
        };
        s.FCurRecv = rate(received, FPrevRecvCounter);
        s.FCurSent = rate(sent, FPrevSentCounter);
    }
    FHavePrevCounters = true;
    FPrevRecvCounter = received;
    FPrevSentCounter = sent;
    FPrevArrived = arrivedMilliseconds;

    // Both histories take the new sample and are cut to their own graph's width before the maximum
    // is recomputed.
    s.FRecvHistory.push_back(s.FCurRecv);
    s.FSentHistory.push_back(s.FCurSent);
    s.FSentHistory.TrimTo(SendGraphWidth());
    s.FRecvHistory.TrimTo(ReceiveGraphWidth());
    RecomputeMaximum();
    FSampleAccepted = true;
}
