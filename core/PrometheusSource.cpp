// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrometheusSource.h"

#include "Monitor.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Polls a Prometheus server through a page fetcher and a one-shot timer, and hands the rates to
// the monitor. Open first has the scrape interval measured in two steps: the densest series is
// looked up, then the times of its samples are read. Once the interval is known, each tick that
// finds the fetcher idle asks for the rates, preceded by the busiest interfaces when these are
// wanted. FAsked remembers which question is out, and PageFetched uses it to read the answer and
// choose the next step. Polling needs SetPageFetcher to have supplied both objects before Open.
PrometheusSource::PrometheusSource(Monitor& monitor)
    : FMonitor(monitor)
{}

void PrometheusSource::SetPageFetcher(PageFetcher* fetcher, OneShotTimer* tick)
{
    // Must come before the new pointers are stored, since Close cancels and stops through the old
    // ones.
    Close();
    FFetcher = fetcher;
    FTick = tick;
}

PageRequest PrometheusSource::RequestOf(const Config& config, const std::string& host, std::uint16_t port,
                                        const std::string& path)
{
    PageRequest request;
    request.Https = config.Https;
    request.Host = host;
    request.Port = port;
    request.Path = path;
    request.MaxBytes = Prometheus::MaxAnswerBytes;
    // A user name takes precedence: the bearer token goes into the request only when no user is
    // set.
    if (!config.User.empty()) {
        request.User = config.User;
        request.Password = config.Password;
    } else {
        request.BearerToken = config.BearerToken;
    }
    return request;
}

PrometheusSource::Config PrometheusSource::ConfigOf(const SettingsRecord& settings)
{
    Config config;
    config.Https = settings.Https.value_or(false);
    config.PathPrefix = settings.PathPrefix.value_or("");
    config.User = settings.User.value_or("");
    if (!config.User.empty())
        config.Password = settings.Password.value_or("");
    config.BearerToken = settings.BearerToken.value_or("");
    config.Selection = {settings.Instance.value_or(""), settings.Interface.value_or(""),
                        settings.Job.value_or(""), settings.LabelFilter.value_or("")};
    return config;
}

void PrometheusSource::UseSettings(const SettingsRecord& settings)
{
    // Later queries use the new selection at once, as Ask reads FConfig each time, but the
    // measured interval stays until the next Open.
    if (FFromSettings)
        FConfig = ConfigOf(settings);
}

std::string PrometheusSource::UsageInterface(const std::string& /*interface*/) const
{
    // The record's key comes from the whole selection, so the interface name passed in is ignored.
    return Prometheus::UsageInterface(FConfig.Selection);
}

bool PrometheusSource::Open(const std::string& host, std::uint16_t port)
{
    FHost = host;
    FPort = port;
    FIntervalSeconds = 0; // measured again: the server's configuration may have changed
    // A negative value means that there is no earlier sample to compare with.
    FLastSampleAt = -1;
    FLastSampleTime = -1;
    FBusiest.clear();
    // Without a fetcher or timer the call still reports success, but asks nothing.
    if (!FFetcher || !FTick)
        return true;
    FOpen = true;
    FMonitor.SourceAlive();
    FMonitor.SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    FMonitor.SetDisplayText(DisplayField::LxInterface, "?");
    Ask(Asked::DensestSeries);
    StartTick();
    return true;
}

void PrometheusSource::Close()
{
    if (!FOpen)
        return;
    // Cleared before the fetch is cancelled, so that an answer delivered from here on is dropped
    // by PageFetched.
    FOpen = false;
    FAsked = Asked::Nothing;
    FFetcher->Cancel();
    FTick->Stop();
}

void PrometheusSource::SetBusiestWanted(bool wanted)
{
    FBusiestWanted = wanted;
    if (!wanted)
        FBusiest.clear();
}

void PrometheusSource::StartTick()
{
    // An interval of 15 s gives 15000 ms, cut to MaxTickMilliseconds if that is less. While the
    // interval is unknown, the retry delay applies.
    FTick->Start(FIntervalSeconds ? std::min(FIntervalSeconds * 1000, MaxTickMilliseconds)
                                  : RetryMilliseconds);
}

void PrometheusSource::Tick()
{
    if (!FOpen)
        return;
    // The timer fires once per start, so it is started again before any early return; otherwise a
    // busy fetcher would end the polling.
    StartTick();
    if (FFetcher->Busy())
        return; // a slow server keeps its request until the fetch's own time limit
    if (!FIntervalSeconds)
        Ask(Asked::DensestSeries);
    else
        Ask(FBusiestWanted ? Asked::Busiest : Asked::Rates);
}

void PrometheusSource::Ask(Asked what, const std::string& given)
{
    // Set before the fetch starts, so that PageFetched can tell which question its answer belongs
    // to.
    FAsked = what;
    const Prometheus::Selection& selection = FConfig.Selection;
    const int range = Prometheus::RateRangeSeconds(FIntervalSeconds);
    // Only SampleTimes uses the given text, because that query depends on the series found by the
    // step before; the other cases overwrite it.
    std::string query = given;
    switch (what) {
    case Asked::DensestSeries:
        query = Prometheus::DensestSeriesQuery(selection);
        break;
    case Asked::SampleTimes:
        break;
    case Asked::Rates:
        query = Prometheus::RateQuery(selection, range);
        break;
    case Asked::Busiest:
        query = Prometheus::BusiestQuery(selection, range);
        break;
    case Asked::Nothing:
        return;
    }
    FFetcher->Fetch(Request(Prometheus::QueryPath(FConfig.PathPrefix, query)));
}

// Returns the text to show, or an empty one when read holds at least one series.
std::string PrometheusSource::Failure(const PageAnswer& answer, Prometheus::Answer& read) const
{
    switch (answer.Result) {
    case PageAnswer::Kind::TooLarge:
        return "Answer too large (over " + std::to_string(Prometheus::MaxAnswerBytes / 1024 / 1024) + " MiB)";
    case PageAnswer::Kind::HttpStatus:
        // The API answers a query it refuses with a status of 400 or more and its reason in JSON.
        read = Prometheus::ReadVector(answer.Body);
        if (read.Outcome == Prometheus::Answer::Result::QueryError)
            return "Query Error: " + read.Problem;
        return "HTTP Error: " + std::to_string(answer.Code);
    case PageAnswer::Kind::Page:
        break;
    case PageAnswer::Kind::NetworkError:
    case PageAnswer::Kind::Failed:
        return "?"; // handled by the caller
    }
    read = Prometheus::ReadVector(answer.Body);
    switch (read.Outcome) {
    case Prometheus::Answer::Result::QueryError:
        return "Query Error: " + read.Problem;
    case Prometheus::Answer::Result::Unreadable:
        return "Unreadable answer (" + read.Problem + ")";
    case Prometheus::Answer::Result::Success:
        break;
    }
    // Counting an empty result as a failure lets PageFetched take the first series without a check
    // of its own.
    if (read.Series.empty())
        return "No such series";
    return {};
}

std::string PrometheusSource::TimesFailure(const PageAnswer& answer, std::vector<double>& times) const
{
    // Failure returns a text for every kind but Page, so times is read only from a real page. Too
    // few samples are no failure here; they lead to an interval of 0 in PageFetched.
    if (answer.Result != PageAnswer::Kind::Page) {
        Prometheus::Answer read;
        return Failure(answer, read);
    }
    const Prometheus::Answer read = Prometheus::ReadSampleTimes(answer.Body, times);
    if (read.Outcome == Prometheus::Answer::Result::QueryError)
        return "Query Error: " + read.Problem;
    if (read.Outcome == Prometheus::Answer::Result::Unreadable)
        return "Unreadable answer (" + read.Problem + ")";
    return {};
}

void PrometheusSource::PageFetched(const PageAnswer& answer)
{
    if (!FOpen)
        return;
    const Asked asked = std::exchange(FAsked, Asked::Nothing);
    // These two outcomes return before SourceAlive, since no usable reply came from the server.
    // The timer is not stopped here.
    if (answer.Result == PageAnswer::Kind::NetworkError) {
        FMonitor.SourceFailed("TCP Error: " + std::to_string(answer.Code));
        return;
    }
    if (answer.Result == PageAnswer::Kind::Failed) {
        FMonitor.SourceFailed(answer.Message);
        return;
    }
    FMonitor.SourceAlive(); // the server answered

    Prometheus::Answer read;
    std::vector<double> times;
    const std::string failure =
        asked == Asked::SampleTimes ? TimesFailure(answer, times) : Failure(answer, read);
    if (asked == Asked::Busiest) {
        // The list is an extra of the shown window: its failure leaves the list empty, and the
        // rates, asked next, tell what is wrong.
        FBusiest.clear();
        if (failure.empty())
            for (const Prometheus::Series& series : read.Series)
                FBusiest.push_back({std::string(series.Label("instance")),
                                    std::string(series.Label("device")), series.Value});
        std::sort(FBusiest.begin(), FBusiest.end(),
                  [](const Busy& a, const Busy& b) { return a.BytesPerSecond > b.BytesPerSecond; });
        Ask(Asked::Rates);
        return;
    }
    // The measured interval is kept, so after a failed rates query the next tick asks for the
    // rates again rather than measuring anew.
    if (!failure.empty()) {
        FMonitor.BeginReport();
        FMonitor.ReportError(failure);
        FMonitor.SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
        FMonitor.EndReport();
        return;
    }
    if (asked == Asked::DensestSeries) {
        Ask(Asked::SampleTimes, Prometheus::SampleTimesQuery(read.Series.front()));
        return;
    }
    if (asked == Asked::SampleTimes) {
        FIntervalSeconds = Prometheus::ScrapeIntervalSeconds(times);
        if (!FIntervalSeconds)
            return; // a series too young to tell: measured again at the next tick
        // The running timer was started with the retry delay; this replaces it with one that
        // follows the measured interval.
        StartTick();
        Ask(FBusiestWanted ? Asked::Busiest : Asked::Rates);
        return;
    }
    if (asked == Asked::Rates)
        ReportRates(read, answer.ArrivedMilliseconds);
}

void PrometheusSource::ReportRates(const Prometheus::Answer& read, std::int64_t arrivedMilliseconds)
{
    // A scrape interval above the longest tick is asked more often than it changes: only the
    // answer that ends an interval is a sample (within a tenth of it, as ticks wander).
    const std::int64_t interval = std::int64_t(FIntervalSeconds) * 1000;
    // With an interval of 60 s, an answer arriving less than 54000 ms after the last accepted one
    // is skipped. The first answer after Open always counts.
    if (FLastSampleAt >= 0 && arrivedMilliseconds - FLastSampleAt < interval - interval / 10)
        return;
    FLastSampleAt = arrivedMilliseconds;

    // Rounds halves up and caps at MaxSample before the conversion, so a huge rate cannot overflow
    // Sample.
    auto sample = [](double bytesPerSecond) {
        const double rounded = std::floor(bytesPerSecond + 0.5);
        return rounded >= MaxSample ? MaxSample : static_cast<Sample>(rounded);
    };
    // A direction missing from the answer is reported as 0.
    Sample received = 0;
    Sample sent = 0;
    for (const Prometheus::Series& series : read.Series) {
        if (series.Label("direction") == "receive")
            received = sample(series.Value);
        else if (series.Label("direction") == "transmit")
            sent = sample(series.Value);
    }
    // The server's time of this sample against the previous one's: what the rates stand for.
    const double time = read.Series.empty() ? 0 : read.Series.front().Time;
    // The first sample, or one whose time has not advanced, stands for one interval. With a 15 s
    // interval, server times 1000 and 1030 give 30 s, while a gap of 300 s is cut to the 60 s that
    // the rate query covers.
    double seconds = FIntervalSeconds;
    if (FLastSampleTime >= 0 && time > FLastSampleTime)
        seconds = std::min(time - FLastSampleTime, double(Prometheus::RateRangeSeconds(FIntervalSeconds)));
    FLastSampleTime = time;

    const Prometheus::Selection& selection = FConfig.Selection;
    FMonitor.BeginReport();
    FMonitor.AddSamples(received, sent, seconds);
    FMonitor.SetDisplayText(DisplayField::Status, "Connected!");
    FMonitor.SetDisplayText(DisplayField::IpAddress,
                            selection.Instance.empty() ? std::string("all instances") : selection.Instance);
    FMonitor.SetDisplayText(DisplayField::LxInterface,
                            (selection.Device.empty() ? std::string("all devices") : selection.Device) +
                                " (" + std::to_string(FIntervalSeconds) + " s per column)");
    FMonitor.EndReport();
}
