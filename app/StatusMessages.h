// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <StaleWatch.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QLabel;
class QStatusBar;
class QWidget;

/// What the main window's status bar says over its panels: a message for a minute once the window
/// is in view (ShowMessage), an error's explanation while the error lasts (Explain), and "no data
/// for N s" while counter lines have stopped coming for three of their intervals, with the current
/// rates greyed until a line arrives (Refreshed, CheckStale); the stale text does not cover an
/// explanation. Texts given before the status bar exists wait for it (SetControls).
class StatusMessages : public QObject
{
    Q_OBJECT

public:
    /// window: whose visibility counts; nowMs: a monotonic clock, milliseconds.
    StatusMessages(QWidget& window, std::function<std::int64_t()> nowMs);

    /// The status bar and the two rate labels, once they are made; a waiting message shows now.
    void SetControls(QStatusBar* bar, QLabel* sent, QLabel* received);
    /// Shows message for a minute once the window is in view (until then it waits there).
    void ShowMessage(const QString& message);
    /// The explanation of the current error; empty: none (one shown before is cleared).
    void Explain(const QString& explanation);
    /// After each refresh, with the monitor's count of samples: a new count is a new line, 0 a reset.
    void Refreshed(std::int64_t sampleCount);
    /// Says whether the lines have stopped; runs whenever that may change while the window is shown.
    void CheckStale();
    /// The window came into view: the stale check runs, and a message in sight starts its minute.
    void Shown();

    /// Told at each check while the rates are greyed or just stopped being, with whether they are.
    std::function<void(bool stale)> OnStale;

private:
    QWidget& FWindow;
    std::function<std::int64_t()> FNowMs;
    QStatusBar* FBar = nullptr;
    QLabel* FSent = nullptr;
    QLabel* FReceived = nullptr;
    QString FMessage;              // shown for a minute once in view
    QTimer FMessageEnd;            // clears the message a minute after it was in view
    StaleWatch FStale;             // when counter lines stopped coming
    QTimer FStaleCheck;            // CheckStale when FStale next changes, while the window is shown
    std::int64_t FSampleCount = 0; // the monitor's count at the last refresh: a change is a new line
    bool FStaleShown = false;
    bool FExplaining = false; // the status bar shows an error's explanation
};
