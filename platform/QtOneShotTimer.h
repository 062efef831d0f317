// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OneShotTimer.h"

#include <QTimer>

#include <functional>

/// A OneShotTimer on QTimer. The expiry runs on the thread that owns the timer (the GUI thread).
class QtOneShotTimer : public OneShotTimer
{
public:
    explicit QtOneShotTimer(std::function<void()> onExpiry = {});

    /// What runs when the timer expires; may be set or replaced at any time.
    void SetOnExpiry(std::function<void()> onExpiry) { FOnExpiry = std::move(onExpiry); }

    void Start(int milliseconds) override;
    void Stop() override;

    bool IsActive() const { return FTimer.isActive(); }

private:
    QTimer FTimer;
    std::function<void()> FOnExpiry;
};
