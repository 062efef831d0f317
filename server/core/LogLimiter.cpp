// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogLimiter.h"

#include <algorithm>

bool LogLimiter::Admit(std::string_view key, std::string_view overflowKey, TimePoint now)
{
    auto found = FKeys.find(key);
    if (found == FKeys.end() && FKeys.size() >= MaxKeys) {
        key = overflowKey; // one per event beyond MaxKeys: there are a few kinds of events only
        found = FKeys.find(key);
    }
    if (found == FKeys.end()) {
        FKeys.emplace(std::string(key), Second{now, 0});
        FNextDue = std::min(FNextDue, now + Window);
        return true;
    }
    Second& second = found->second;
    if (now < second.Start + Window || second.HeldBack > 0) {
        ++second.HeldBack; // a second that is over keeps its count for the next Sweep
        return false;
    }
    second = Second{now, 0};
    FNextDue = std::min(FNextDue, now + Window);
    return true;
}

void LogLimiter::Sweep(TimePoint now, bool everything, const Summary& summary)
{
    if (now < FNextDue && !everything)
        return;
    FNextDue = TimePoint::max();
    for (auto position = FKeys.begin(); position != FKeys.end();) {
        Second& second = position->second;
        if (now < second.Start + Window && !everything) {
            FNextDue = std::min(FNextDue, second.Start + Window);
            ++position;
            continue;
        }
        if (second.HeldBack == 0) {
            position = FKeys.erase(position);
            continue;
        }
        summary(position->first, second.HeldBack, std::chrono::duration<double>(now - second.Start).count());
        // The lines keep coming: hold them back for another second, then summarise again.
        second = Second{now, 0};
        FNextDue = std::min(FNextDue, now + Window);
        ++position;
    }
}
