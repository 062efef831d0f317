// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Fakes.h"
#include "PageFetcher.h"

#include <string>
#include <vector>

/// An HTTP client played by the test: it records each request; the test answers through the
/// monitor's PageFetched.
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

/// A monitor with the node_exporter source on fakes; the test plays the fetcher, the tick and the
/// watchdog.
struct ScrapeFixture : MonitorFixture
{
    explicit ScrapeFixture(SettingsRecord settings)
        : MonitorFixture(WithSource(std::move(settings)))
    {
        monitor.SetPageFetcher(&fetcher, &tick);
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
        monitor.PageFetched(answer);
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

    FakePageFetcher fetcher;
    FakeOneShotTimer tick;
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
