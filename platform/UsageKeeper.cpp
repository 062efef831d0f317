// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageKeeper.h"

#include "MetricsPage.h"
#include "Monitor.h"
#include "MonitorWiring.h"

#include <cstring>

UsageKeeper::UsageKeeper(Monitor& monitor, SettingsStore& store, const QString& profile)
    : FMonitor(monitor)
    , FStore(SqliteUsageStore::DefaultPath(profile))
    , FRecord(nullptr, FClock)
    , FProbeSocket(FProbePlain, FProbeTls, store)
    , FProbe(FProbeSocket, FProbeTimeout)
{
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
}

UsageKeeper::~UsageKeeper()
{
    FProbe.Answered = nullptr;
    FProbe.Refused = nullptr;
    FProbe.Cancel();
    FBootTimeFetcher.Cancel();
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
    if (!FRecord.Enabled())
        return;
    if (key.Kind == std::string(UsageKinds::Sorvaned)) {
        FProbe.Ask(key.Host, key.Port, FMonitor.State().FPassword, key.Interface);
    } else if (key.Kind == std::string(UsageKinds::NodeExporter)) {
        PageRequest request = FMonitor.ScrapeRequest();
        request.Path = BootTimePath;
        FBootTimeFetcher.Fetch(request);
    }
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
    FProbe.Cancel();
    FBootTimeFetcher.Cancel();
    FRecord.NotWatching();
}

void UsageKeeper::Tick()
{
    FRecord.Tick();
}
