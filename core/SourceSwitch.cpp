// SPDX-License-Identifier: GPL-3.0-or-later
#include "SourceSwitch.h"

#include "Protocol.h"

// Forwards source calls to one selected source, which it reaches through a plain pointer taken
// from the list of added ones. The first addition sets that pointer and nothing sets it back to
// null, so the null guards matter only before anything was added. A settings call may move the
// pointer, and it closes the previous source before the new one receives the settings.
void SourceSwitch::Add(TrafficSource kind, MonitorSource& source)
{
    FSources.emplace_back(kind, &source);
    if (!FActive)
        FActive = &source;
}

void SourceSwitch::CloseAll()
{
    for (const auto& entry : FSources)
        entry.second->Close();
}

void SourceSwitch::UseSettings(const SettingsRecord& settings)
{
    // An empty list is the one state in which FActive is null, so past this return it is
    // dereferenced without a check.
    if (FSources.empty())
        return;
    const TrafficSource kind = settings.Source.value_or(TrafficSource::Sorvaned); // as before Source existed
    MonitorSource* chosen = FSources.front().second;
    for (const auto& entry : FSources)
        if (entry.first == kind) {
            chosen = entry.second;
            break;
        }
    if (chosen != FActive) {
        FActive->Close(); // an attempt of the earlier source still pending is abandoned
        FActive = chosen;
    }
    FActive->UseSettings(settings);
}

bool SourceSwitch::Open(const std::string& host, std::uint16_t port)
{
    return FActive ? FActive->Open(host, port) : true;
}

void SourceSwitch::Close()
{
    if (FActive)
        FActive->Close();
}

bool SourceSwitch::Connected() const
{
    return FActive && FActive->Connected();
}

std::uint16_t SourceSwitch::DefaultPort() const
{
    return FActive ? FActive->DefaultPort() : Protocol::DefaultPort;
}

void SourceSwitch::DropPending()
{
    if (FActive)
        FActive->DropPending();
}

const char* SourceSwitch::UsageKind() const
{
    return FActive ? FActive->UsageKind() : MonitorSource::UsageKind();
}

std::string SourceSwitch::UsageInterface(const std::string& interface) const
{
    return FActive ? FActive->UsageInterface(interface) : MonitorSource::UsageInterface(interface);
}
