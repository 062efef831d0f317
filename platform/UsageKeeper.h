// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CountersProbe.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"
#include "SqliteUsageStore.h"
#include "TrafficServerSocket.h"
#include "UsageRecord.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Monitor;

/// The usage record of one profile as the program runs it: its SQLite database, the record the
/// monitor tells of samples and watched time, and for the traffic server the counters probe, asked
/// each time watching begins, whose answer reaches the record through the monitor; for node_exporter,
/// whose pages as the monitor asks for them hold no boot time, one page of the stat collector, also
/// each time watching begins. For a Prometheus server, whose own history holds what nobody watched,
/// the hours of the last PrometheusHistory::Days days that the record lacks are asked for and filled
/// each time watching begins, and written at once, so that the usage tab shows them. The probe's TLS client
/// refuses any certificate but the pinned one (it never asks), and the problem handler says so.
class UsageKeeper : public UsageEvents
{
public:
    /// The probe reaches the server as the monitor's settings say (plain or TLS, the pinned certificate).
    UsageKeeper(Monitor& monitor, const QString& profile);

    /// The node_exporter page that holds node_boot_time_seconds, and little else.
    static constexpr const char* BootTimePath = "/metrics?collect[]=stat";
    ~UsageKeeper() override;

    /// Opens the database when the record is on, once per run; returns an empty text
    /// or the message that was also given to the problem handler. Monitoring goes on either way.
    std::string Start();
    /// Turns the record on or off (off: nothing is written). On opens the database if needed.
    void SetEnabled(bool enabled);
    /// Writes what was not written yet; returns an empty text or the message.
    std::string Flush();

    /// Called with a message for the user when the database cannot be opened or written, and with
    /// an empty text when a write succeeds again.
    void SetProblemHandler(std::function<void(const std::string&)> handler);

    /// The database, open or not, for reading (the usage tab).
    SqliteUsageStore& Store() { return FStore; }
    UsageRecord& Record() { return FRecord; }
    CountersProbe& Probe() { return FProbe; }

    void Watching(const UsageKey& key) override;
    void Samples(std::uint64_t received, std::uint64_t sent) override;
    void SourceCounters(const CounterReading& reading) override;
    void NotWatching() override;
    void Tick() override;

    /// The hours of the server's history last added to the record (for the tests).
    const std::vector<UsageHour>& HistoryFilled() const { return FHistoryFilled; }

private:
    void Report(const std::string& message);
    void AskHistory(const UsageKey& key);
    void HistoryAnswered(const PageAnswer& answer);

    Monitor& FMonitor;
    SqliteUsageStore FStore;
    SystemUsageClock FClock;
    UsageRecord FRecord;
    QtLineSocket FProbePlain;
    QtTlsLineSocket FProbeTls;
    TrafficServerSocket FProbeSocket;
    QtOneShotTimer FProbeTimeout;
    CountersProbe FProbe;
    QtPageFetcher FBootTimeFetcher; // node_exporter: the boot time, apart from the monitor's pages
    QtPageFetcher FHistoryFetcher;  // Prometheus: the hours nobody watched, apart from the rates
    UsageKey FHistoryKey;           // of the history asked for
    std::int64_t FHistoryFrom = 0;  // its first and last hour
    std::int64_t FHistoryTo = 0;
    std::vector<UsageHour> FHistoryFilled;
    std::function<void(const std::string&)> FProblemHandler;
    bool FOpenTried = false;
};
