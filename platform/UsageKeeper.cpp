// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageKeeper.h"

#include "MetricsPage.h"
#include "Monitor.h"
#include "MonitorWiring.h"
#include "PrometheusHistory.h"
#include "PrometheusSource.h"
#include "ScrapeSource.h"
#include "UsageCalendar.h"

#include <cstring>

// Feeds one usage record from the monitor's events and from requests of its own. Watching opens
// the database if needed, gives the record the key and then asks one source by the key's kind: the
// probe, a page with the boot time or a range of history. The probe's reading goes to the monitor,
// while the two page answers go straight to the record. NotWatching cancels all three requests
// before it tells the record.
UsageKeeper::UsageKeeper(Monitor& monitor, const QString& profile)
    : FMonitor(monitor)
    , FStore(SqliteUsageStore::DefaultPath(profile))
    , FRecord(nullptr, FClock)
    , FProbeSocket(FProbePlain, FProbeTls)
    , FProbe(FProbeSocket, FProbeTimeout)
{
    // Both clients are wired to the same probe, since FProbeSocket may forward to either.
    ConnectSocketToProbe(FProbePlain, FProbe);
    ConnectSocketToProbe(FProbeTls, FProbe);
    FProbeTimeout.SetOnExpiry([this] { FProbe.TimedOut(); });
    FProbe.Answered = [this](const CounterReading& reading) { FMonitor.SourceCounters(reading); };
    FProbe.Refused = [this](const std::string& reason) {
        Report("The usage record did not ask sorvaned for its counters: " + reason);
    };
    FRecord.SetProblemHandler([this](const std::string& message) { Report(message); });
    QObject::connect(&FBootTimeFetcher, &QtPageFetcher::Answered, &FBootTimeFetcher,
                     [this](const PageAnswer& answer) {
                         if (answer.Result == PageAnswer::Kind::Page)
                             FRecord.WatchBootId(std::string(ReadNetdevCounters(answer.Body, {}).BootTime));
                     });
    QObject::connect(&FHistoryFetcher, &QtPageFetcher::Answered, &FHistoryFetcher,
                     [this](const PageAnswer& answer) { HistoryAnswered(answer); });
}

UsageKeeper::~UsageKeeper()
{
    // The handlers go before the cancelling, so nothing that Cancel sets off can call back into a
    // keeper that is being destroyed.
    FProbe.Answered = nullptr;
    FProbe.Refused = nullptr;
    FProbe.Cancel();
    FBootTimeFetcher.Cancel();
    FHistoryFetcher.Cancel();
}

void UsageKeeper::SetProblemHandler(std::function<void(const std::string&)> handler)
{
    FProblemHandler = std::move(handler);
}

void UsageKeeper::Report(const std::string& message)
{
    if (FProblemHandler)
        FProblemHandler(message);
}

std::string UsageKeeper::Start()
{
    if (!FRecord.Enabled() || FOpenTried)
        return {}; // one attempt per run: the next start tries again
    // Set before the open, so a failure counts as the one attempt. A record that is off returns
    // above without using it up, and turning it on later still opens the database.
    FOpenTried = true;
    std::string message = FStore.Open();
    // A damaged file moved aside leaves a new database open: the message says so and writing goes on.
    FRecord.SetStore(FStore.IsOpen() ? &FStore : nullptr);
    if (!message.empty())
        Report(message);
    return message;
}

void UsageKeeper::SetEnabled(bool enabled)
{
    FRecord.SetEnabled(enabled);
    if (enabled)
        Start();
}

std::string UsageKeeper::Flush()
{
    return FRecord.Flush();
}

void UsageKeeper::Watching(const UsageKey& key)
{
    // Watching begins after a reset, which has just loaded the settings.
    SetEnabled(FMonitor.Settings().UsageRecord.value_or(true));
    FRecord.Watching(key);
    // A record that is off has still been told the key, but no request goes out for it.
    if (!FRecord.Enabled())
        return;
    if (key.Kind == std::string(UsageKinds::Sorvaned)) {
        FProbeSocket.UseSettings(FMonitor.Settings()); // plain or TLS, as the watched connection
        FProbe.Ask(key.Host, key.Port, FMonitor.State().FPassword, key.Interface);
    } else if (key.Kind == std::string(UsageKinds::NodeExporter)) {
        const SettingsRecord& settings = FMonitor.Settings();
        PageRequest request =
            ScrapeSource::RequestOf(key.Host, key.Port, settings.User.value_or(std::string()),
                                    settings.Https.value_or(false), FMonitor.State().FPassword);
        // RequestOf builds the request as for scraping, with the user, password and scheme; the
        // path is then replaced by the small page.
        request.Path = BootTimePath;
        FBootTimeFetcher.Fetch(request);
    } else if (key.Kind == std::string(UsageKinds::Prometheus)) {
        AskHistory(key);
    }
}

void UsageKeeper::AskHistory(const UsageKey& key)
{
    const PrometheusSource::Config config = PrometheusSource::ConfigOf(FMonitor.Settings());
    const std::int64_t now = FClock.WallSeconds();
    // The key and the range are kept because HistoryAnswered gets just the page, and needs them to
    // read the stored hours and to fill the right key.
    FHistoryKey = key;
    FHistoryFrom = UsageCalendar::HourStart(now - std::int64_t(PrometheusHistory::Days) * 86400);
    // At 10:20 the inner call gives 10:00, one second less lies in the hour before, and the outer
    // call gives 9:00. The hour still running is thus left out.
    FHistoryTo = UsageCalendar::HourStart(UsageCalendar::HourStart(now) - 1); // the last whole hour
    FHistoryFetcher.Fetch(PrometheusSource::RequestOf(
        config, key.Host, key.Port,
        PrometheusHistory::RangePath(config.PathPrefix, config.Selection, FHistoryFrom, FHistoryTo)));
}

void UsageKeeper::HistoryAnswered(const PageAnswer& answer)
{
    // Emptied before the checks, so after a failed answer HistoryFilled does not show the hours of
    // an earlier one.
    FHistoryFilled.clear();
    if (answer.Result != PageAnswer::Kind::Page || !FStore.IsOpen() || !FRecord.Enabled())
        return; // the monitor reports what keeps the server from answering
    std::vector<UsageHour> stored;
    // The stored hours are read when the answer arrives, not when it is asked for, so hours
    // written in between count as present and are not filled again.
    std::string problem = FStore.ReadHours(FHistoryKey, FHistoryFrom, FHistoryTo, stored);
    if (problem.empty())
        problem = PrometheusHistory::HoursToFill(answer.Body, stored, FHistoryFilled);
    if (!problem.empty()) {
        Report("The usage record could not take the hours nobody watched from the server: " + problem);
        return;
    }
    // Each entry covers 3600 seconds from its start: an hour starting at 36000 is filled up to
    // 39600.
    for (const UsageHour& hour : FHistoryFilled)
        FRecord.Fill(FHistoryKey, hour.Start, hour.Start + 3600, hour.Received, hour.Sent,
                     FillOrigin::ServerHistory);
    if (!FHistoryFilled.empty())
        FRecord.Flush(); // at once: a new profile's usage tab shows the server's days
}

void UsageKeeper::Samples(std::uint64_t received, std::uint64_t sent)
{
    FRecord.Samples(received, sent);
}

void UsageKeeper::SourceCounters(const CounterReading& reading)
{
    FRecord.SourceCounters(reading);
}

void UsageKeeper::NotWatching()
{
    // Cancelled first, so a late answer does not reach the record after it was told that watching
    // ended.
    FProbe.Cancel();
    FBootTimeFetcher.Cancel();
    FHistoryFetcher.Cancel();
    FRecord.NotWatching();
}

void UsageKeeper::Tick()
{
    FRecord.Tick();
}
