// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonitorSource.h"
#include "SettingsStore.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// The source that the setting Source chooses, under the Monitor in place of each concrete source:
/// at every reset (UseSettings) it picks the source added for the stored kind (the traffic server's
/// when none is stored; the first added when none was added for the kind) and hands everything else
/// to that one.
/// When the choice changes, the source chosen before is closed, so that an attempt of it that is
/// still pending is abandoned and only the chosen one reports.
class SourceSwitch : public MonitorSource
{
public:
    /// The source for kind; it must outlive its use here. The first source added is in use until a choice is
    /// made.
    void Add(TrafficSource kind, MonitorSource& source);

    /// The source in use; nullptr until one was added.
    MonitorSource* Active() const { return FActive; }
    /// Closes every source (the program ends); a source that holds a connection reports its loss.
    void CloseAll();

    void UseSettings(const SettingsRecord& settings) override;
    bool Open(const std::string& host, std::uint16_t port) override;
    void Close() override;
    bool Connected() const override;
    std::uint16_t DefaultPort() const override;
    void DropPending() override;
    const char* UsageKind() const override;
    std::string UsageInterface(const std::string& interface) const override;

private:
    std::vector<std::pair<TrafficSource, MonitorSource*>> FSources;
    MonitorSource* FActive = nullptr;
};
