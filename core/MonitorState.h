// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SampleHistory.h"

#include <cstdint>
#include <optional>
#include <string>

/// A local calendar date and time, as the clock reports it.
struct LocalDateTime
{
    int Year = 0;
    int Month = 0; // 1..12
    int Day = 0;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

/// Marks a previous counter as absent (the 32-bit form of -1).
inline constexpr std::uint32_t NoPreviousCounter = 0xFFFFFFFFu;

/// Everything the monitor core keeps and the presentation reads. Exactly one instance exists,
/// inside the Monitor that the main window owns; only the Monitor changes it, everyone else reads
/// it through Monitor::State(). The values below are those at creation. What the window owns (its
/// base caption, the full or compact view) stays with the window and the presenter, and so do the
/// last rates shown (StatusPresenter::SentText).
struct MonitorState
{
    std::int64_t FIdleTicks = 0; // timer ticks since text was last received or the connection was made
    std::string FInterfaceName;
    std::string FPassword;
    SampleHistory FSentHistory;
    SampleHistory FRecvHistory;
    std::uint32_t FCurSent = 0;  // bytes sent in the current sample
    std::uint32_t FPrevSent = 0; // raw sent counter of the last accepted line, NoPreviousCounter if none
    std::uint32_t FCurRecv = 0;
    std::uint32_t FPrevRecv = 0;
    double FAvgSent = 0;
    double FAvgRecv = 0;
    std::int64_t FSampleCount = 0; // refreshes counted into the averages
    bool FError = false;
    std::string FErrorText;
    std::int64_t FMaximum = 0; // scale of both graphs and the tray meter; at least 1 once set
    bool FNewItf = false;
    bool FNewColor = false;
    bool FLogData = false;
    bool FShowTrafficInTitle = false;
    std::int64_t FTotalSent = 0; // bytes, never negative
    std::int64_t FTotalRecv = 0;
    std::optional<LocalDateTime> FLogStart;
};
