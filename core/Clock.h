// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonitorState.h"

/// Source of the local date and time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual LocalDateTime Now() const = 0;
};
