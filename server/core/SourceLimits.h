// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SourceAddress.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>

/// Fair access for connections that have not logged in yet, counted per source (an IPv4
/// address, or the /64 of an IPv6 address, see SourceAddress::Group):
/// - a pool of places for them, apart from the logged-in clients, with at most a few places
///   per source; when the pool is full, a source holding many places gives one up to a source
///   holding fewer (Crowding), so one address cannot keep the others out;
/// - a penalty for failed logins per source: after a failure, the source's next password is
///   checked only after a delay that doubles with every further failure (up to a most), so one
///   address guesses about one password a second at first and far fewer after that, however
///   many connections it opens, while other addresses log in at once. A successful login, or
///   ForgetAfter without a failure, clears the penalty.
/// No networking here: the server asks and reports, with the time it is.
class SourceLimits
{
public:
    using Clock = std::chrono::steady_clock;

    struct Options
    {
        std::size_t MaxPending = 64;         // places for connections that have not logged in
        std::size_t MaxPendingPerSource = 4; // of these, per source
        Clock::duration FailureDelay = std::chrono::seconds(1);    // after the first failure
        Clock::duration MaxFailureDelay = std::chrono::seconds(8); // doubling stops here
        Clock::duration ForgetAfter = std::chrono::minutes(10);    // a penalty without failures ends
        std::size_t MaxTrackedSources = 16384; // penalties kept; the stalest go first beyond this
    };

    enum class Admission
    {
        Admitted,   // the place is taken; Release gives it back
        SourceFull, // the source holds MaxPendingPerSource places already
        PoolFull,   // every place is taken; see Crowding
    };

    explicit SourceLimits(Options options);

    /// Takes a place for a new connection from source, when there is one.
    Admission Admit(const SourceAddress& source);
    /// Gives back a place taken by Admit (the connection logged in or closed).
    void Release(const SourceAddress& source);
    /// With the pool full: the source that should give up a place so that newcomer can have one
    /// (the one holding the most places, when that is at least two more than newcomer holds).
    std::optional<SourceAddress> Crowding(const SourceAddress& newcomer) const;

    std::size_t Pending() const { return FPending; }
    std::size_t Pending(const SourceAddress& source) const;

    /// When a password from source may be checked: now, or later while it is penalised.
    Clock::time_point CheckAllowedAt(const SourceAddress& source, Clock::time_point now);
    /// A password from source was wrong: its penalty grows. Returns the delay until the next check.
    Clock::duration Failed(const SourceAddress& source, Clock::time_point now);
    /// A password from source was right: its penalty ends.
    void Succeeded(const SourceAddress& source);

    std::size_t TrackedSources() const { return FPenalties.size(); }
    const Options& Limits() const { return FOptions; }

private:
    struct Penalty
    {
        unsigned Failures = 0;
        Clock::time_point NextCheck;
        Clock::time_point LastFailure;
        std::list<SourceAddress>::iterator Age; // place in FByAge
    };

    void Forget(std::map<SourceAddress, Penalty>::iterator position);

    Options FOptions;
    std::size_t FPending = 0;
    std::map<SourceAddress, std::size_t> FPendingBySource; // only sources holding places
    std::map<SourceAddress, Penalty> FPenalties;
    std::list<SourceAddress> FByAge; // penalised sources, least recent failure first
};
