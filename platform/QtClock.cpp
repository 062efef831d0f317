// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtClock.h"

#include <QDateTime>

// Splits a single reading of the system clock, so date and time cannot come from different sides
// of midnight.
LocalDateTime QtClock::Now() const
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    return LocalDateTime{date.year(),   date.month(),  date.day(), time.hour(),
                         time.minute(), time.second(), time.msec()};
}
