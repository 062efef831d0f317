// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

/// SIGTERM, SIGINT and SIGHUP as an event of the event loop: the handler only writes the signal's
/// number into a pipe, and Received is emitted from the loop, where ending the program is safe.
class ExitSignals : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;

signals:
    void Received(int signalNumber);

private:
    void ReadPipe();
    std::unique_ptr<QSocketNotifier> FNotifier;
};
