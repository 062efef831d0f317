// SPDX-License-Identifier: GPL-3.0-or-later
#include "SourceLimits.h"

#include <algorithm>

// Keeps two separate records per address group: the places held by connections that have not
// logged in, and the penalties for failed logins. Each Admitted result needs one later Release,
// because the total and the per-group count move together. Crowding only names a group; freeing
// the place is left to the caller. The penalty map and the age list hold the same groups, so an
// entry leaves both through Forget. The caller passes in the time.
SourceLimits::SourceLimits(Options options)
    : FOptions(options)
{}

SourceLimits::Admission SourceLimits::Admit(const SourceAddress& source)
{
    const SourceAddress group = source.Group();
    auto position = FPendingBySource.find(group);
    // Tested before the pool, so a source at its own limit gets SourceFull even when the pool is
    // full too.
    if (position != FPendingBySource.end() && position->second >= FOptions.MaxPendingPerSource)
        return Admission::SourceFull;
    if (FPending >= FOptions.MaxPending)
        return Admission::PoolFull;
    ++FPending;
    ++FPendingBySource[group];
    return Admission::Admitted;
}

void SourceLimits::Release(const SourceAddress& source)
{
    auto position = FPendingBySource.find(source.Group());
    // Without an entry no place is held, and decrementing the unsigned total would break it.
    if (position == FPendingBySource.end())
        return;
    --FPending;
    if (--position->second == 0)
        FPendingBySource.erase(position);
}

std::optional<SourceAddress> SourceLimits::Crowding(const SourceAddress& newcomer) const
{
    const std::size_t held = Pending(newcomer);
    auto most = std::max_element(FPendingBySource.begin(), FPendingBySource.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 3 places against 1, a move leaves 2 each; with 2 against 1 the two would only swap
    // roles.
    if (most == FPendingBySource.end() || most->second < held + 2)
        return std::nullopt;
    return most->first;
}

std::size_t SourceLimits::Pending(const SourceAddress& source) const
{
    auto position = FPendingBySource.find(source.Group());
    return position == FPendingBySource.end() ? 0 : position->second;
}

SourceLimits::Clock::time_point SourceLimits::CheckAllowedAt(const SourceAddress& source,
                                                             Clock::time_point now)
{
    auto position = FPenalties.find(source.Group());
    if (position == FPenalties.end())
        return now;
    if (now - position->second.LastFailure >= FOptions.ForgetAfter) {
        Forget(position);
        return now;
    }
    return std::max(now, position->second.NextCheck);
}

SourceLimits::Clock::duration SourceLimits::Failed(const SourceAddress& source, Clock::time_point now)
{
    const SourceAddress group = source.Group();
    auto position = FPenalties.find(group);
    if (position != FPenalties.end() && now - position->second.LastFailure >= FOptions.ForgetAfter) {
        Forget(position);
        position = FPenalties.end();
    }
    if (position == FPenalties.end()) {
        // Makes room before inserting; the front of the list is the group whose last failure is
        // oldest.
        if (FPenalties.size() >= FOptions.MaxTrackedSources && !FByAge.empty())
            Forget(FPenalties.find(FByAge.front()));
        position = FPenalties.emplace(group, Penalty{}).first;
        position->second.Age = FByAge.insert(FByAge.end(), group);
    } else {
        // Splicing moves the node without invalidating the stored iterator.
        FByAge.splice(FByAge.end(), FByAge, position->second.Age);
    }
    Penalty& penalty = position->second;
    penalty.Failures = std::min(penalty.Failures + 1, 64u);
    Clock::duration delay = FOptions.FailureDelay;
    // With 1 s and a most of 8 s, failures 1 to 5 give 1, 2, 4, 8 and 8 s.
    for (unsigned i = 1; i < penalty.Failures && delay < FOptions.MaxFailureDelay; ++i)
        delay *= 2;
    delay = std::min(delay, FOptions.MaxFailureDelay);
    penalty.LastFailure = now;
    penalty.NextCheck = now + delay;
    return delay;
}

void SourceLimits::Succeeded(const SourceAddress& source)
{
    auto position = FPenalties.find(source.Group());
    if (position != FPenalties.end())
        Forget(position);
}

void SourceLimits::Forget(std::map<SourceAddress, Penalty>::iterator position)
{
    // The list node goes first, since its iterator is stored in the map entry.
    FByAge.erase(position->second.Age);
    FPenalties.erase(position);
}
