// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtOneShotTimer.h"

#include <utility>

QtOneShotTimer::QtOneShotTimer(std::function<void()> onExpiry)
    : FOnExpiry(std::move(onExpiry))
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may expire up to 5 % early
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (FOnExpiry)
            FOnExpiry();
    });
}

void QtOneShotTimer::Start(int milliseconds)
{
    FTimer.start(milliseconds);
}

void QtOneShotTimer::Stop()
{
    FTimer.stop();
}
