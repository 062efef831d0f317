// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScrapeSource.h"

#include "MetricsPage.h"
#include "Monitor.h"

#include <algorithm>
#include <cmath>

// Polls a metrics page and turns the interface's byte counters into rates for the monitor. Open
// requests a page and starts the tick, and ScrapeTimer rearms the tick and requests the next page
// when the fetcher is free. PageFetched sorts the answers into failures, refusals and counters,
// and ProcessCounters compares the counters with those of the last readable page. FScraping gates
// the tick and the answers, so neither has an effect after Close.
ScrapeSource::ScrapeSource(Monitor& monitor, PageFetcher& fetcher, OneShotTimer& scrapeTick)
    : FMonitor(monitor)
    , FFetcher(fetcher)
    , FScrapeTick(scrapeTick)
{}

void ScrapeSource::UseSettings(const SettingsRecord& settings)
{
    // An absent value resets to its default instead of keeping the previous one.
    FUser = settings.User.value_or(std::string());
    FHttps = settings.Https.value_or(false);
}

PageRequest ScrapeSource::Request() const
{
    // The password is read from the monitor's state for each request, so it is not stored here.
    return RequestOf(FHost, FPort, FUser, FHttps, FMonitor.State().FPassword);
}

PageRequest ScrapeSource::RequestOf(const std::string& host, std::uint16_t port, const std::string& user,
                                    bool https, const std::string& password)
{
    PageRequest request;
    request.Https = https;
    request.Host = host;
    request.Port = port;
    request.User = user;
    if (!user.empty())
        request.Password = password; // sent only with a user name
    return request;
}

bool ScrapeSource::Open(const std::string& host, std::uint16_t port)
{
    FHost = host;
    FPort = port;
    FHavePrevCounters = false; // the first page after a reset gives 0 and 0
    // Set before the fetch, since PageFetched drops answers while this is false.
    FScraping = true;
    FMonitor.SourceAlive();
    FMonitor.SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    FMonitor.SetDisplayText(DisplayField::LxInterface, "?");
    FFetcher.Fetch(Request());
    FScrapeTick.Start(NodeExporter::TickMilliseconds);
    return true;
}

void ScrapeSource::Close()
{
    if (!FScraping)
        return;
    // Cleared before the cancel, so an answer or tick that still gets through is ignored.
    FScraping = false;
    FFetcher.Cancel();
    FScrapeTick.Stop();
}

void ScrapeSource::ScrapeTimer()
{
    if (!FScraping)
        return;
    // The timer fires once per start, so it is rearmed before the busy check; otherwise one slow
    // fetch would end the polling.
    FScrapeTick.Start(NodeExporter::TickMilliseconds);
    // A slow server keeps its fetch until the fetch's own time limit; the samples measure the time
    // between answers, so a skipped tick changes no rate.
    if (!FFetcher.Busy())
        FFetcher.Fetch(Request());
}

// Scraping goes on after a refusal, so a later tick can recover by itself.
void ScrapeSource::ServerRefused(const std::string& text)
{
    FMonitor.ReportError(text);
    FMonitor.SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
}

void ScrapeSource::PageFetched(const PageAnswer& answer)
{
    if (!FScraping)
        return;
    // The first two kinds brought no usable answer from the server, so they return without
    // SourceAlive or a report. The stored counters stay, and the next good page is averaged over
    // the whole gap.
    switch (answer.Result) {
    case PageAnswer::Kind::NetworkError:
        FMonitor.SourceFailed("TCP Error: " + std::to_string(answer.Code));
        return;
    case PageAnswer::Kind::Failed:
        FMonitor.SourceFailed(answer.Message);
        return;
    case PageAnswer::Kind::Page:
    case PageAnswer::Kind::HttpStatus:
    case PageAnswer::Kind::TooLarge:
        break;
    }

    FMonitor.SourceAlive(); // the server answered
    // Each branch below runs on to EndReport, so the report opened here is closed whatever the
    // page held.
    FMonitor.BeginReport();
    if (answer.Result == PageAnswer::Kind::HttpStatus) {
        ServerRefused("HTTP Error: " + std::to_string(answer.Code));
    } else if (answer.Result == PageAnswer::Kind::TooLarge) {
        ServerRefused("Metrics page too large (over " +
                      std::to_string(NodeExporter::MaxPageBytes / 1024 / 1024) + " MiB)");
    } else {
        const std::string& interfaceName = FMonitor.State().FInterfaceName;
        const NetdevReading reading = ReadNetdevCounters(answer.Body, interfaceName);
        switch (reading.Outcome) {
        case NetdevReading::Result::Found:
            // The samples are rates, while SourceCounters gets the raw 64-bit totals with the boot
            // time.
            ProcessCounters(reading.Received, reading.Sent, answer.ArrivedMilliseconds);
            FMonitor.SourceCounters({reading.Received, reading.Sent, std::string(reading.BootTime)});
            FMonitor.SetDisplayText(DisplayField::Status, "Connected!");
            FMonitor.SetDisplayText(DisplayField::LxInterface, interfaceName);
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
    FMonitor.EndReport();
}

void ScrapeSource::ProcessCounters(std::uint64_t received, std::uint64_t sent,
                                   std::int64_t arrivedMilliseconds)
{
    Sample receivedSample = 0;
    Sample sentSample = 0;
    if (FHavePrevCounters) {
        // Bytes per second over the time the two pages lie apart, so a late page does not count the
        // traffic of more than one tick as one second's.
        const std::int64_t elapsed = std::max<std::int64_t>(1, arrivedMilliseconds - FPrevArrived);
        auto rate = [elapsed](std::uint64_t now, std::uint64_t prev) {
            // After a restart the new value is all that is known to have been counted: from 5000
            // down to 300 gives 300 bytes.
            const std::uint64_t bytes = now >= prev ? now - prev : now; // a counter that went down restarted
            // Floating point avoids overflow of the product in 64 bits, and adding a half rounds
            // to nearest: 1500 bytes in 1001 ms is 1498.5015, which gives 1499.
            const long double perSecond =
                std::floor(static_cast<long double>(bytes) * 1000.0L / elapsed + 0.5L);
            // Compared before the cast, because converting a value too large for Sample is
            // undefined; the cap also keeps the sample positive when read as signed.
            return perSecond >= MaxSample ? MaxSample : static_cast<Sample>(perSecond);
        };
        receivedSample = rate(received, FPrevRecvCounter);
        sentSample = rate(sent, FPrevSentCounter);
    }
    // Only a page with counters gets here, so refusals and failures leave the baseline and its
    // arrival time paired.
    FHavePrevCounters = true;
    FPrevRecvCounter = received;
    FPrevSentCounter = sent;
    FPrevArrived = arrivedMilliseconds;
    // The first page after Open adds a pair of zeros, since it has nothing to be compared with.
    FMonitor.AddSamples(receivedSample, sentSample);
}
