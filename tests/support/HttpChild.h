// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LoopbackPeers.h"
#include "PageFetcher.h"
#include "QtPageFetcher.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <memory>

/// A server program run as the test's child on a free loopback port, waited for until it answers;
/// ended (by its own id) when the object goes.
class HttpChild
{
public:
    ~HttpChild() { Stop(); }

    /// Starts program on a free 127.0.0.1 port (arguments(port) are its arguments; its error output is
    /// appended to log, or dropped when log is empty) and asks for ready.Path on that port until it
    /// answers 200, for at most 90 s. A probed port can be taken by another process before the child
    /// binds it: a child that ends before it answers is started again on another port, up to three
    /// times. The port, or 0 with why in Problem().
    quint16 Start(const QString& program, const std::function<QStringList(quint16)>& arguments,
                  PageRequest ready, const QString& log = {}, const QList<QSslCertificate>& trusted = {})
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Stop();
            ready.Host = "127.0.0.1";
            ready.Port = FreePort();
            FProcess = std::make_unique<QProcess>();
            FProcess->setStandardOutputFile(QProcess::nullDevice());
            FProcess->setStandardErrorFile(log.isEmpty() ? QProcess::nullDevice() : log, QIODevice::Append);
            FProcess->start(program, arguments(ready.Port));
            if (!FProcess->waitForStarted(5000)) {
                FProblem = (program + " did not start: " + FProcess->errorString()).toUtf8();
                return 0;
            }
            const Readiness readiness = WaitReady(ready, trusted);
            if (readiness == Readiness::Ready)
                return ready.Port;
            if (readiness == Readiness::Silent)
                break;
        }
        FProblem = (program + " was not ready on 127.0.0.1:" + QString::number(ready.Port) +
                    " (it ended three times, or did not answer within 90 s)")
                       .toUtf8();
        QFile written(log);
        if (!log.isEmpty() && written.open(QIODevice::ReadOnly))
            FProblem += "; the end of its log:\n" + written.readAll().right(3000);
        return 0;
    }

    const QByteArray& Problem() const { return FProblem; }

    void Stop()
    {
        if (!FProcess || FProcess->state() == QProcess::NotRunning)
            return;
        FProcess->terminate();
        if (!FProcess->waitForFinished(10000))
            FProcess->kill();
        FProcess->waitForFinished(1000);
    }

private:
    enum class Readiness
    {
        Ready,
        Ended,
        Silent
    };

    Readiness WaitReady(const PageRequest& ready, const QList<QSslCertificate>& trusted)
    {
        QtPageFetcher fetcher;
        fetcher.AddCaCertificates(trusted);
        int status = 0;
        QObject::connect(&fetcher, &QtPageFetcher::Answered, &fetcher, [&status](const PageAnswer& answer) {
            status = answer.Result == PageAnswer::Kind::Page ? 200 : -1;
        });
        const auto ended = [this] { return FProcess->state() == QProcess::NotRunning; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            status = 0;
            fetcher.Fetch(ready);
            if (!QTest::qWaitFor([&] { return status != 0 || ended(); }, 10000))
                return Readiness::Silent;
            if (status == 200)
                return Readiness::Ready;
            if (ended())
                return Readiness::Ended;
            QTest::qWait(200);
        }
        return Readiness::Silent;
    }

    std::unique_ptr<QProcess> FProcess;
    QByteArray FProblem;
};
