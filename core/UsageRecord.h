// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// The 64-bit counters a source reports for the watched interface, with what identifies the boot
/// they count from: node_exporter's node_boot_time_seconds, or the server's boot id.
struct CounterReading
{
    std::uint64_t Received = 0; // bytes since the counters began
    std::uint64_t Sent = 0;
    std::string BootId; // empty: unknown, and the reading cannot prove anything
};

/// What the Monitor tells the usage record. Each call does nothing by default.
class UsageEvents
{
public:
    virtual ~UsageEvents() = default;

    /// A source is connected and counting for key: watched time begins.
    virtual void Watching(const UsageKey& /*key*/) {}
    /// The samples of one accepted report, in bytes.
    virtual void Samples(std::uint64_t /*received*/, std::uint64_t /*sent*/) {}
    /// The source's own counters, after the samples of the report that carried them.
    virtual void SourceCounters(const CounterReading& /*reading*/) {}
    /// The source is lost, closed or reset: watched time ends.
    virtual void NotWatching() {}
    /// The monitor's regular tick (every 10 s).
    virtual void Tick() {}
};

/// Wall and monotonic time for the usage record.
class UsageClock
{
public:
    virtual ~UsageClock() = default;
    /// Seconds since the epoch; may jump (NTP steps, a clock set by hand, resume from suspend).
    virtual std::int64_t WallSeconds() const = 0;
    /// Milliseconds of a clock that never goes back and stands still while the machine sleeps.
    virtual std::int64_t MonotonicMilliseconds() const = 0;
};

/// UsageClock on the system's clocks.
class SystemUsageClock : public UsageClock
{
public:
    std::int64_t WallSeconds() const override;
    std::int64_t MonotonicMilliseconds() const override;
};

/// The usage record: counts every accepted sample and the watched seconds into local hours, fills
/// a gap between two watches where the source's counters prove what passed, and writes to its
/// UsageStore in one transaction at most once a minute (Tick) and when the monitor ends (Flush).
///
/// Watched time is measured on the monotonic clock and placed on the wall clock ending now, so a
/// wall clock that jumps moves where seconds are counted but never makes them negative or more than
/// an hour holds; a step longer than MaxWatchStepSeconds counts as not watched (the process stood
/// still). A gap is filled only when the counters read at the end of the previous watch (kept in
/// the store with every write) and those read at the start of this one come from the same boot,
/// did not go back, and the gap runs forward in time for at most MaxGapSeconds; otherwise it stays
/// "not watched".
class UsageRecord : public UsageEvents
{
public:
    static constexpr std::int64_t WriteIntervalMilliseconds = 60000;
    static constexpr std::int64_t MaxWatchStepSeconds = 120;
    static constexpr std::int64_t MaxGapSeconds = 400LL * 86400;

    /// store may be null: nothing is then written (the database could not be opened).
    UsageRecord(UsageStore* store, UsageClock& clock);

    /// The store to write to from now on; null: nothing is written.
    void SetStore(UsageStore* store) { FStore = store; }

    /// Off: nothing is counted or written, and what was not written yet is dropped. On by default.
    void SetEnabled(bool enabled);
    bool Enabled() const { return FEnabled; }

    /// Called with a message for the user when a write fails, and with an empty text when a write
    /// succeeds again after a failure.
    void SetProblemHandler(std::function<void(const std::string&)> handler)
    {
        FProblemHandler = std::move(handler);
    }

    void Watching(const UsageKey& key) override;
    void Samples(std::uint64_t received, std::uint64_t sent) override;
    void SourceCounters(const CounterReading& reading) override;
    void NotWatching() override;
    /// The boot identity of this watch, for a source whose readings carry none (node_exporter's
    /// boot time is asked for apart from its counters): given to every reading of the watch, also
    /// to one that came before it.
    void WatchBootId(const std::string& bootId);
    /// Counts watched time and writes when a minute has passed since the last write.
    void Tick() override;

    /// Counts watched time and writes everything not written yet, now. Returns an empty text or the
    /// store's message (what failed stays for the next write).
    std::string Flush();

    /// Adds bytes known from another origin (a server's history) for from..to (seconds since the
    /// epoch), spread evenly over the seconds, marked with origin; written with the next write.
    void Fill(const UsageKey& key, std::int64_t from, std::int64_t to, std::uint64_t received,
              std::uint64_t sent, FillOrigin origin);

    /// The text a meta name of this key begins with; names of other records may follow it.
    static std::string KeyText(const UsageKey& key);

private:
    struct Mark
    {
        std::int64_t Time = 0; // wall seconds
        std::uint64_t Received = 0;
        std::uint64_t Sent = 0;
        std::string BootId;
    };
    static std::string MarkName(const UsageKey& key);
    static std::string MarkText(const Mark& mark);
    static std::optional<Mark> ParseMark(const std::string& text);
    /// The counters at the end of what this watch counted so far; empty without a reading.
    std::string CurrentMarkText() const;

    /// Moves the watched time since the last call into the hours.
    void AccountWatched();
    void AddWatched(std::int64_t from, std::int64_t to);
    std::map<std::int64_t, UsageHour>& PendingOf(const UsageKey& key);
    UsageHour& HourAt(std::map<std::int64_t, UsageHour>& hours, std::int64_t t);
    /// The gap from the stored mark to the start of this watch, when the reading proves it.
    void FillGap(const CounterReading& reading);
    std::string Write();

    UsageStore* FStore;
    UsageClock& FClock;
    bool FEnabled = true;
    std::function<void(const std::string&)> FProblemHandler;
    std::string FProblem; // the last message given to the handler

    std::vector<std::pair<UsageKey, std::map<std::int64_t, UsageHour>>> FPending; // not written yet
    std::map<std::string, std::string> FPendingMeta;                              // name, value
    std::int64_t FLastWrite = 0;                                                  // monotonic milliseconds

    bool FWatching = false;
    UsageKey FKey;
    std::int64_t FWatchStart = 0;       // wall seconds
    std::int64_t FLastAccount = 0;      // monotonic milliseconds
    std::optional<Mark> FStoredMark;    // the previous watch's end, read at the start of this one
    bool FFirstReading = true;          // no counters seen yet in this watch
    std::uint64_t FCountedReceived = 0; // samples of this watch before its first reading
    std::uint64_t FCountedSent = 0;
    std::string FWatchBootId;                     // see WatchBootId
    std::optional<CounterReading> FFirstUnproven; // the first reading, while it waits for a boot id
    std::uint64_t FFirstCountedReceived = 0;      // what was counted before it
    std::uint64_t FFirstCountedSent = 0;
    std::optional<Mark> FMark;            // the latest reading of this watch
    std::uint64_t FSinceMarkReceived = 0; // samples counted after it
    std::uint64_t FSinceMarkSent = 0;
    bool FMarkDirty = false; // the stored mark of FKey is to be rewritten
};
