// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DisplayFields.h"

#include <cstdint>
#include <string>

/// Calls from the core into the presentation and the shell. Each does nothing by default.
class MonitorHooks
{
public:
    virtual ~MonitorHooks() = default;

    /// Brings every display field up to date; runs after each handled server line and on a loss.
    virtual void RefreshStatus() {}
    /// Draws the tray icon for the two current samples; -1, -1 with the error flag set draws it red.
    virtual void UpdateTrayIcon(std::int64_t /*sent*/, std::int64_t /*received*/) {}
    /// A display field has a new text.
    virtual void DisplayChanged(DisplayField /*field*/, const std::string& /*text*/) {}
    /// The state is about to be reset: pictures still owed to earlier refreshes must be drawn from
    /// the state as it is now.
    virtual void BeforeReset() {}
    /// An error the user must see in a message box (a stored setting that cannot be read).
    virtual void ShowError(const std::string& /*message*/) {}
};
