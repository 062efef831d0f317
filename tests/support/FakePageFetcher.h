// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Fakes.h"
#include "PageFetcher.h"
#include "ScrapeSource.h"
#include "SourceSwitch.h"

#include <string>
#include <vector>

/// An HTTP client played by the test: it records each request; the test answers through the
/// source's PageFetched.
class FakePageFetcher : public PageFetcher
{
public:
    void Fetch(const PageRequest& request) override
    {
        Requests.push_back(request);
        FBusy = true;
    }
    void Cancel() override
    {
        ++Cancels;
        FBusy = false;
    }
    bool Busy() const override { return FBusy; }

    std::vector<PageRequest> Requests;
    int Cancels = 0;

private:
    friend struct ScrapeFixture;
    bool FBusy = false;
};

/// A monitor with the node_exporter source on fakes, chosen by the setting Source beside a traffic
/// server played by `traffic`; the test plays the fetcher, the tick and the watchdog.
struct ScrapeFixture
{
    explicit ScrapeFixture(SettingsRecord settings)
        : store(WithSource(std::move(settings)))
        , monitor(store, clock)
        , scrape(monitor, fetcher, tick)
        , hooks(monitor)
    {
        monitor.SetHooks(&hooks);
        sources.Add(TrafficSource::Sorvaned, traffic);
        sources.Add(TrafficSource::NodeExporter, scrape);
        monitor.SetSource(&sources);
        traffic.OnClose = [this] { monitor.ConnectionLost(); };
    }

    static SettingsRecord WithSource(SettingsRecord settings)
    {
        if (!settings.Source)
            settings.Source = TrafficSource::NodeExporter;
        return settings;
    }

    /// Ends the running fetch with answer.
    void Answer(PageAnswer answer)
    {
        fetcher.FBusy = false;
        scrape.PageFetched(answer);
    }
    /// Ends the running fetch with a page arriving at `milliseconds`.
    void Page(const std::string& page, std::int64_t milliseconds)
    {
        PageAnswer answer;
        answer.Body = page;
        answer.ArrivedMilliseconds = milliseconds;
        Answer(answer);
    }
    void Failure(PageAnswer::Kind kind, int code, std::string message = {})
    {
        PageAnswer answer;
        answer.Result = kind;
        answer.Code = code;
        answer.Message = std::move(message);
        Answer(answer);
    }

    FakeSettingsStore store;
    FakeClock clock;
    FakePageFetcher fetcher;
    FakeOneShotTimer tick;
    FakeSource traffic;
    Monitor monitor;
    ScrapeSource scrape;
    SourceSwitch sources;
    RecordingHooks hooks;
};

/// A page that gives `device` the two counters.
inline std::string CounterPage(const std::string& device, unsigned long long received,
                               unsigned long long sent)
{
    return "# TYPE node_network_receive_bytes_total counter\n"
           "node_network_receive_bytes_total{device=\"" +
           device + "\"} " + std::to_string(received) +
           "\n"
           "node_network_transmit_bytes_total{device=\"" +
           device + "\"} " + std::to_string(sent) + "\n";
}
