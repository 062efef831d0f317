// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;
struct sd_bus;

/// An sd-bus connection served from the Qt event loop of the thread that made it: a socket notifier
/// for reading, another for writing while the connection has output queued, and a single-shot timer
/// for its next time-out all run sd_bus_process until it has nothing left to do. The callbacks of
/// the connection therefore run on that thread, one at a time.
class SdBusLoop : public QObject
{
    Q_OBJECT

public:
    explicit SdBusLoop(QObject* parent = nullptr);
    ~SdBusLoop() override; // closes the connection

    /// Takes the connection (opened by the caller) and starts serving it. False when its socket
    /// cannot be had; the connection is closed then.
    bool Attach(sd_bus* bus);
    /// The connection while it is served, else nullptr.
    sd_bus* Bus() const { return FBus; }

    /// Follows the connection's wishes after a message was queued or a call made: the socket
    /// watched for writing while output waits, the timer set to the nearest time-out.
    void Arm();
    /// Stops serving and closes the connection without waiting for it to flush. Safe from a slot
    /// of Lost, not from inside the connection's own callbacks (sd_bus_process still holds it).
    void Close();

signals:
    /// Processing failed (the bus went away); the answers still owed have gone to their callbacks as
    /// errors and the connection is closed already. error: a negative errno value.
    void Lost(int error);

private:
    void Process();

    sd_bus* FBus = nullptr;
    QSocketNotifier* FReadable = nullptr;
    QSocketNotifier* FWritable = nullptr;
    QTimer* FTimeout = nullptr;
    bool FProcessing = false;
};
