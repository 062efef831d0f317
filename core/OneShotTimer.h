// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// A single-shot timer whose expiry the owner forwards into the core.
class OneShotTimer
{
public:
    virtual ~OneShotTimer() = default;
    /// (Re)starts the timer; an earlier start that has not expired is forgotten.
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
};
