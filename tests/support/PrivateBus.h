// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A D-Bus bus of the test's own (a dbus-daemon started for it, at an address nobody else uses) and
// a stand-in notification service on it (scripts/e2e/notification-server.py). Needs dbus-daemon,
// python3-dbus and python3-gi.

#include "TestProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// A bus of the test's own; Address() is empty when it could not be started.
class PrivateBus
{
public:
    PrivateBus()
    {
        if (FDaemon.Start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--address=unix:tmpdir=/tmp"),
                           QStringLiteral("--print-address=1")}))
            FAddress = FDaemon.Lines().first().trimmed();
    }

    const QByteArray& Address() const { return FAddress; }

private:
    TestProcess FDaemon;
    QByteArray FAddress;
};

/// The stand-in notification service on a bus; Notices() are its "notify APP|SUMMARY|BODY" lines.
class NotificationServer
{
public:
    /// fail: the service answers every notice with an error.
    bool Start(const QByteArray& address, bool fail = false)
    {
        QStringList arguments{QStringLiteral(NOTIFICATION_SERVER), QStringLiteral("--address"),
                              QString::fromUtf8(address)};
        if (fail)
            arguments << QStringLiteral("--fail");
        return FProcess.Start(QStringLiteral("/usr/bin/python3"), arguments) &&
               FProcess.Lines().first() == "ready";
    }

    void Stop() { FProcess.Stop(); }

    /// The notices so far, without waiting: the caller's event loop must run for its own notices to be
    /// sent, so wait with QTRY_COMPARE.
    QList<QByteArray> Notices()
    {
        QList<QByteArray> notices = FProcess.Lines();
        notices.removeFirst(); // "ready"
        return notices;
    }

private:
    TestProcess FProcess;
};
