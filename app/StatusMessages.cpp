// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusMessages.h"

#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <utility>

StatusMessages::StatusMessages(QWidget& window, std::function<std::int64_t()> nowMs)
    : FWindow(window)
    , FNowMs(std::move(nowMs))
{
    FMessageEnd.setSingleShot(true);
    FMessageEnd.setInterval(60'000);
    connect(&FMessageEnd, &QTimer::timeout, this, [this] {
        FMessage.clear();
        if (FBar)
            FBar->clearMessage();
    });
    FStaleCheck.setSingleShot(true);
    FStaleCheck.setTimerType(Qt::PreciseTimer); // a check that came early would only ask for another
    connect(&FStaleCheck, &QTimer::timeout, this, &StatusMessages::CheckStale);
}

void StatusMessages::SetControls(QStatusBar* bar, QLabel* sent, QLabel* received)
{
    FBar = bar;
    FSent = sent;
    FReceived = received;
    if (!FMessage.isEmpty())
        FBar->showMessage(FMessage);
}

void StatusMessages::ShowMessage(const QString& message)
{
    FMessage = message;
    if (FBar)
        FBar->showMessage(message);
    if (FWindow.isVisible())
        FMessageEnd.start();
    else
        FMessageEnd.stop(); // Shown starts it
}

void StatusMessages::Explain(const QString& explanation)
{
    if (!FBar)
        return;
    if (!explanation.isEmpty()) {
        FBar->showMessage(QString(explanation).replace(u'\n', u' '));
        FExplaining = true;
    } else if (FExplaining) {
        FBar->clearMessage();
        FExplaining = false;
    }
}

void StatusMessages::Refreshed(std::int64_t sampleCount)
{
    if (sampleCount == FSampleCount)
        return;
    FSampleCount = sampleCount;
    if (sampleCount == 0)
        FStale.Reset(); // a reset: a new connection
    else
        FStale.Line(FNowMs());
    CheckStale();
}

void StatusMessages::CheckStale()
{
    const std::int64_t now = FNowMs();
    // While lines come, each one moves the next check on: the shown window wakes for no timer.
    const std::optional<std::int64_t> next = FStale.MsUntilChange(now);
    if (FWindow.isVisible() && next)
        FStaleCheck.start(static_cast<int>(std::min<std::int64_t>(*next, 60'000)));
    else
        FStaleCheck.stop(); // Shown or the next line starts it again
    if (!FBar)
        return; // the labels are greyed when they are made and shown
    const std::optional<std::int64_t> silent = FStale.SilentSeconds(now);
    if (!silent && !FStaleShown)
        return;
    // The rates keep their words, greyed: they are the last ones that came.
    FSent->setEnabled(!silent);
    FReceived->setEnabled(!silent);
    if (OnStale)
        OnStale(silent.has_value());
    if (silent && !FExplaining)
        FBar->showMessage(QStringLiteral("no data for %1 s").arg(*silent));
    else if (!silent && !FExplaining)
        FBar->clearMessage();
    FStaleShown = silent.has_value();
}

void StatusMessages::Shown()
{
    CheckStale();
    if (!FBar->currentMessage().isEmpty() && !FMessageEnd.isActive())
        FMessageEnd.start();
}
