// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLineClient.h"

// Raises the failure signals common to the plain and TLS clients, at once or from the event loop,
// using FAttempt to tell whether a handler or caller has moved on meanwhile.
QtLineClient::QtLineClient(QObject* parent)
    : QObject(parent)
{}

void QtLineClient::ConnectionFailed(int code)
{
    FFailingAttempt.reset();
    ReleaseSocket(true);
    const std::uint64_t attempt = ++FAttempt;
    emit ErrorOccurred(code);
    if (attempt != FAttempt || !FConnected)
        return; // a handler closed or opened meanwhile, and that raised what was due
    FConnected = false;
    emit Disconnected();
}

void QtLineClient::FailLater(int code)
{
    FFailingAttempt = FAttempt;
    ReleaseSocket(true);
    const std::uint64_t attempt = FAttempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, code] {
            // An Open or Close before this queued call runs advances FAttempt, and the old failure
            // is dropped.
            if (attempt == FAttempt && Failing())
                ConnectionFailed(code);
        },
        Qt::QueuedConnection);
}
