// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"

/// The system clock in local time.
class QtClock : public Clock
{
public:
    LocalDateTime Now() const override;
};
