// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageRecord.h"

#include "UsageCalendar.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

constexpr std::int64_t HourSeconds = 3600;
__extension__ typedef unsigned __int128 Wide; // bytes times seconds do not fit 64 bits

} // namespace

// Wall time can jump when the clock is set, so it places bytes and seconds in calendar hours,
// while the length of a watch is measured with the monotonic clock.
std::int64_t SystemUsageClock::WallSeconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t SystemUsageClock::MonotonicMilliseconds() const
{
    // steady_clock is CLOCK_MONOTONIC here, which stands still while the machine sleeps.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counting the write interval from construction keeps the first Tick from writing at once.
UsageRecord::UsageRecord(UsageStore* store, UsageClock& clock)
    : FStore(store)
    , FClock(clock)
    , FLastWrite(clock.MonotonicMilliseconds())
{}

// A change of the setting discards what was not yet written, both hours and marks. Call Flush
// before switching off if that data is to be kept.
void UsageRecord::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    FPending.clear();
    FPendingMeta.clear();
    FStoredMark.reset();
    FMark.reset();
    FMarkDirty = false;
    if (enabled && FWatching) {
        // With this cleared, Watching skips NotWatching and starts afresh on the same key.
        FWatching = false; // nothing of the time while off is counted
        Watching(FKey);
    }
}

std::string UsageRecord::KeyText(const UsageKey& key)
{
    // Unit separators keep the parts apart whatever a host or interface name holds.
    return key.Kind + '\x1f' + key.Host + '\x1f' + std::to_string(key.Port) + '\x1f' + key.Interface;
}

std::string UsageRecord::MarkName(const UsageKey& key)
{
    return "counters\x1f" + KeyText(key);
}

std::string UsageRecord::MarkText(const Mark& mark)
{
    // The boot id comes last, in the order in which ParseMark reads the fields back.
    return std::to_string(mark.Time) + ' ' + std::to_string(mark.Received) + ' ' + std::to_string(mark.Sent) +
           ' ' + mark.BootId;
}

std::optional<UsageRecord::Mark> UsageRecord::ParseMark(const std::string& text)
{
    std::istringstream in(text);
    Mark mark;
    // The empty text that CurrentMarkText gives for an unusable mark fails here, and so reads as
    // no mark.
    if (!(in >> mark.Time >> mark.Received >> mark.Sent >> mark.BootId) || mark.BootId.empty())
        return std::nullopt;
    return mark;
}

void UsageRecord::Watching(const UsageKey& key)
{
    // The earlier watch must end while FKey still names it, so that its last seconds and its mark
    // go to the right key. Its mark is then pending and can be found below if the same key starts
    // again.
    if (FWatching)
        NotWatching();
    FWatching = true;
    FKey = key;
    FWatchStart = FClock.WallSeconds();
    FLastAccount = FClock.MonotonicMilliseconds();
    FFirstReading = true;
    FCountedReceived = 0;
    FCountedSent = 0;
    FMark.reset();
    FSinceMarkReceived = 0;
    FSinceMarkSent = 0;
    FWatchBootId.clear();
    FFirstUnproven.reset();
    FStoredMark.reset();
    if (!FEnabled || !FStore)
        return;
    // The end of a watch of this run that is not written yet is newer than the stored one.
    if (const auto pending = FPendingMeta.find(MarkName(key)); pending != FPendingMeta.end())
        FStoredMark = ParseMark(pending->second);
    else if (const std::optional<std::string> text = FStore->Meta(MarkName(key)))
        FStoredMark = ParseMark(*text);
    // Counting without counters makes the stored end of the previous watch wrong for the next gap.
    FMarkDirty = true;
}

void UsageRecord::Samples(std::uint64_t received, std::uint64_t sent)
{
    if (!FEnabled || !FWatching)
        return;
    // Seconds are brought up to date on each sample, so they land in the hours in which they
    // passed.
    AccountWatched();
    const std::int64_t now = FClock.WallSeconds();
    UsageHour& hour = HourAt(PendingOf(FKey), now);
    hour.Received += received;
    hour.Sent += sent;
    // Bytes counted before the first counter reading are also part of that reading; FillGap
    // subtracts them to find the counters at the start of the watch.
    if (FFirstReading) {
        FCountedReceived += received;
        FCountedSent += sent;
    }
    FSinceMarkReceived += received;
    FSinceMarkSent += sent;
    FMarkDirty = true;
}

void UsageRecord::SourceCounters(const CounterReading& given)
{
    if (!FEnabled || !FWatching)
        return;
    CounterReading reading = given;
    // A reading without a boot id takes the one WatchBootId gave for this watch, if it has come
    // already.
    if (reading.BootId.empty())
        reading.BootId = FWatchBootId;
    if (FFirstReading) {
        FFirstReading = false;
        if (reading.BootId.empty()) {
            FFirstUnproven = reading; // WatchBootId may prove it later
            FFirstCountedReceived = FCountedReceived;
            FFirstCountedSent = FCountedSent;
        } else {
            FillGap(reading);
        }
    }
    // The reading becomes the new base of the mark, and the sums since it restart at zero so that
    // CurrentMarkText does not add the same bytes twice.
    FMark = Mark{FClock.WallSeconds(), reading.Received, reading.Sent, reading.BootId};
    FSinceMarkReceived = 0;
    FSinceMarkSent = 0;
    FMarkDirty = true;
}

void UsageRecord::WatchBootId(const std::string& bootId)
{
    if (!FEnabled || !FWatching || bootId.empty())
        return;
    FWatchBootId = bootId;
    // The latest mark gets the id as well; without one CurrentMarkText would give an empty text.
    if (FMark && FMark->BootId.empty())
        FMark->BootId = bootId;
    if (FFirstUnproven) {
        CounterReading first = *FFirstUnproven;
        // Cleared before use, so a repeated call with an id does not fill the gap again.
        FFirstUnproven.reset();
        first.BootId = bootId;
        const std::uint64_t receivedNow = FCountedReceived;
        const std::uint64_t sentNow = FCountedSent;
        FCountedReceived = FFirstCountedReceived; // as it stood at that reading
        FCountedSent = FFirstCountedSent;
        FillGap(first);
        FCountedReceived = receivedNow;
        FCountedSent = sentNow;
    }
    FMarkDirty = true;
}

// Credits the bytes that passed between the stored mark and the start of this watch. With a mark
// of 1000 received, a first reading of 1850 and 50 counted before it, the counters stood at 1800
// when the watch began, and 800 bytes go to the gap. Any doubt about the counters or the times
// leaves the gap unfilled.
void UsageRecord::FillGap(const CounterReading& reading)
{
    // The mark is used up whatever the outcome, so one gap is filled at most once.
    const std::optional<Mark> stored = std::move(FStoredMark);
    FStoredMark.reset();
    if (!stored || reading.BootId.empty() || reading.BootId != stored->BootId)
        return; // no previous counters, or another boot: the gap stays not watched
    // The counters as they were when this watch began counting.
    if (reading.Received < FCountedReceived || reading.Sent < FCountedSent)
        return;
    // The check above keeps these unsigned subtractions from wrapping, as the next one does for
    // the differences passed to Fill.
    const std::uint64_t startReceived = reading.Received - FCountedReceived;
    const std::uint64_t startSent = reading.Sent - FCountedSent;
    if (startReceived < stored->Received || startSent < stored->Sent)
        return; // a counter went back
    const std::int64_t from = stored->Time;
    const std::int64_t to = FWatchStart;
    if (to < from || to - from > MaxGapSeconds)
        return; // the wall clock went back across the gap, or too long a gap to trust
    if (to == from)
        return;
    Fill(FKey, from, to, startReceived - stored->Received, startSent - stored->Sent, FillOrigin::Counters);
}

// Spreads the bytes evenly over the seconds from from to to and books them hour by hour as filled,
// not watched, time.
void UsageRecord::Fill(const UsageKey& key, std::int64_t from, std::int64_t to, std::uint64_t received,
                       std::uint64_t sent, FillOrigin origin)
{
    if (!FEnabled || to <= from)
        return;
    std::map<std::int64_t, UsageHour>& hours = PendingOf(key);
    const auto span = static_cast<Wide>(to - from);
    std::uint64_t receivedSoFar = 0;
    std::uint64_t sentSoFar = 0;
    for (std::int64_t t = from; t < to;) {
        const std::int64_t start = UsageCalendar::HourStart(t);
        // The first and last pieces may be shorter than an hour. The end lies after t, so the loop
        // moves forward.
        const std::int64_t end = std::min(to, start + HourSeconds);
        // The bytes up to `end` in proportion to the seconds, so the pieces add up exactly.
        const auto elapsed = static_cast<Wide>(end - from);
        // Rounding down the running total, not each piece, loses no byte: 100 bytes from 10:30 to
        // 12:00 give 100 * 1800 / 5400 = 33 for the first half hour and 100 - 33 = 67 for the hour
        // after it.
        const auto receivedToEnd = static_cast<std::uint64_t>(received * elapsed / span);
        const auto sentToEnd = static_cast<std::uint64_t>(sent * elapsed / span);
        UsageHour& hour = HourAt(hours, t);
        hour.Received += receivedToEnd - receivedSoFar;
        hour.Sent += sentToEnd - sentSoFar;
        // An hour holds at most 3600 filled seconds, even when fills overlap.
        hour.SecondsFilled =
            static_cast<std::int32_t>(std::min<std::int64_t>(HourSeconds, hour.SecondsFilled + (end - t)));
        hour.Origin = origin;
        receivedSoFar = receivedToEnd;
        sentSoFar = sentToEnd;
        t = end;
    }
}

// Ends the watch in memory only; its hours and mark reach the store with the next Write. A call
// without a watch does nothing.
void UsageRecord::NotWatching()
{
    if (!FWatching)
        return;
    // Must come before FWatching is cleared, since AccountWatched counts nothing without a watch.
    AccountWatched();
    if (FMarkDirty)
        FPendingMeta[MarkName(FKey)] = CurrentMarkText();
    FMarkDirty = false;
    FWatching = false;
}

std::string UsageRecord::CurrentMarkText() const
{
    // The empty text is still stored under the mark's name, so it takes the place of an earlier
    // mark that no longer fits.
    if (!FMark || FMark->BootId.empty())
        return {}; // nothing a later watch could trust
    // The counters now: the last reading and what was counted since. Until now every second was
    // watched, so a gap that follows begins now.
    Mark end = *FMark;
    end.Received += FSinceMarkReceived;
    end.Sent += FSinceMarkSent;
    end.Time = FClock.WallSeconds();
    return MarkText(end);
}

// Meant to be called regularly: each call books the watched seconds, but a write happens only once
// the interval has passed.
void UsageRecord::Tick()
{
    AccountWatched();
    if (FClock.MonotonicMilliseconds() - FLastWrite >= WriteIntervalMilliseconds)
        Write();
}

// Writes at once, whatever the interval, and returns the store's error text, empty on success.
std::string UsageRecord::Flush()
{
    AccountWatched();
    return Write();
}

void UsageRecord::AccountWatched()
{
    if (!FWatching || !FEnabled)
        return;
    const std::int64_t now = FClock.MonotonicMilliseconds();
    // Whole seconds only: 2700 ms book 2 seconds and move FLastAccount by 2000, so the other 700
    // ms count next time.
    const std::int64_t seconds = (now - FLastAccount) / 1000;
    if (seconds <= 0)
        return;
    FLastAccount += seconds * 1000; // the fraction of a second waits for the next call
    const std::int64_t wallNow = FClock.WallSeconds();
    // The monotonic clock gives the length and the wall clock only the end, so setting the wall
    // clock does not stretch the count. Seconds beyond the largest step are dropped.
    AddWatched(wallNow - std::min(seconds, MaxWatchStepSeconds), wallNow);
}

void UsageRecord::AddWatched(std::int64_t from, std::int64_t to)
{
    std::map<std::int64_t, UsageHour>& hours = PendingOf(FKey);
    for (std::int64_t t = from; t < to;) {
        // Cuts the span at hour ends, so a step across 11:00 is shared between both hours.
        const std::int64_t end = std::min(to, UsageCalendar::HourStart(t) + HourSeconds);
        UsageHour& hour = HourAt(hours, t);
        hour.SecondsWatched =
            static_cast<std::int32_t>(std::min<std::int64_t>(HourSeconds, hour.SecondsWatched + (end - t)));
        t = end;
    }
}

std::map<std::int64_t, UsageHour>& UsageRecord::PendingOf(const UsageKey& key)
{
    for (auto& [pendingKey, hours] : FPending)
        if (pendingKey == key)
            return hours;
    // A key seen for the first time gets an empty map, so callers need not test for one.
    return FPending.emplace_back(key, std::map<std::int64_t, UsageHour>{}).second;
}

UsageHour& UsageRecord::HourAt(std::map<std::int64_t, UsageHour>& hours, std::int64_t t)
{
    const std::int64_t start = UsageCalendar::HourStart(t);
    // An hour already there keeps its sums; only a new one gets its start and day.
    auto [it, added] = hours.try_emplace(start);
    if (added) {
        it->second.Start = start;
        it->second.Day = UsageCalendar::DayOf(start);
    }
    return it->second;
}

std::string UsageRecord::Write()
{
    // Set before the outcome is known, so after a failure Tick waits a full interval before it
    // tries again.
    FLastWrite = FClock.MonotonicMilliseconds();
    if (!FEnabled || !FStore)
        return {};
    UsageWrite write;
    for (const auto& [key, hours] : FPending) {
        UsageWrite::KeyHours& rows = write.Keys.emplace_back();
        rows.Key = key;
        for (const auto& entry : hours)
            rows.Hours.push_back(entry.second);
    }
    for (const auto& [name, text] : FPendingMeta)
        write.Meta.emplace_back(name, text);
    // A watch still running stores its mark too, so that a run that ends without NotWatching
    // leaves a recent one behind. It follows the pending marks, which may hold an older one of the
    // same name.
    if (FMarkDirty && FWatching)
        write.Meta.emplace_back(MarkName(FKey), CurrentMarkText());
    if (write.Empty())
        return {};
    std::string error = FStore->Write(write);
    // Only a successful write clears the pending data; after a failure it stays and goes out with
    // the next one. Each batch thus holds just what was added since the last success, not totals
    // for the hour.
    if (error.empty()) {
        FPending.clear();
        FPendingMeta.clear();
        FMarkDirty = false;
    }
    // The handler hears of changes only: once when an error appears, not again while it repeats,
    // and with an empty text when writing works again.
    if (error != FProblem) {
        FProblem = error;
        if (FProblemHandler)
            FProblemHandler(error);
    }
    return error;
}
