// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A D-Bus bus of the test's own (a dbus-daemon started for it, at an address nobody else uses) and
// a stand-in notification service on it (scripts/e2e/notification-server.py). Needs dbus-daemon,
// python3-dbus and python3-gi.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

/// Runs a process until the object goes, reading its standard output by lines.
class TestProcess
{
public:
    ~TestProcess() { Stop(); }

    /// Starts program and waits up to 10 s for a first line of output; false when none came.
    bool Start(const QString& program, const QStringList& arguments)
    {
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess->start(program, arguments);
        return WaitForLines(1, 10000);
    }

    /// Waits up to timeoutMs until at least count lines have come; true when they have.
    bool WaitForLines(int count, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (FLines.size() < count && FProcess && !deadline.hasExpired()) {
            FProcess->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
            Read();
        }
        return FLines.size() >= count;
    }

    /// The lines read so far, after whatever has arrived now.
    const QList<QByteArray>& Lines()
    {
        if (FProcess) {
            FProcess->waitForReadyRead(0);
            Read();
        }
        return FLines;
    }

    void Stop()
    {
        if (!FProcess)
            return;
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000))
            FProcess->kill();
        FProcess->waitForFinished(1000);
        FProcess.reset();
    }

private:
    void Read()
    {
        FPending += FProcess->readAllStandardOutput();
        for (qsizetype end = FPending.indexOf('\n'); end >= 0; end = FPending.indexOf('\n')) {
            FLines.append(FPending.left(end));
            FPending.remove(0, end + 1);
        }
    }

    std::unique_ptr<QProcess> FProcess;
    QByteArray FPending;
    QList<QByteArray> FLines;
};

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
