// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

/// Runs a process until the object goes, reading its standard output by lines.
class TestProcess
{
public:
    ~TestProcess() { Stop(); }

    /// Starts program (after the one started before has ended) and waits up to 10 s for a first line
    /// of output; false when none came.
    bool Start(const QString& program, const QStringList& arguments)
    {
        Stop();
        FPending.clear();
        FLines.clear();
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

    /// Waits up to timeoutMs until line has come; true when it has.
    bool WaitForLine(const QByteArray& line, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (int count = 1; !FLines.contains(line); ++count)
            if (!WaitForLines(count, int(deadline.remainingTime())))
                return false;
        return true;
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
