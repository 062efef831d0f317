// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Version.h"

#include <array>
#include <cstddef>
#include <string>

/// The texts that the core and the presentation write and the window shows.
enum class DisplayField : std::size_t
{
    Caption,          // the main window's title bar
    ApplicationTitle, // the task-bar title of the application
    Status,           // label "status"
    IpAddress,        // label "ipaddress"
    LxInterface,      // label "lxinterface"
    Sent,             // label "sent"
    Received,         // label "received"
    Panel0,           // status-bar panels
    Panel1,
    Panel2,
    TrayHint,
    Count
};

/// Current value of every display field, with the captions the window starts with.
struct DisplayFields
{
    std::array<std::string, static_cast<std::size_t>(DisplayField::Count)> Texts{
        std::string(Version::Caption),
        "Sorvane",
        "status",
        "ipaddress",
        "interface",
        "?",
        "?",
        "",
        "",
        "",
        ""};

    const std::string& operator[](DisplayField field) const { return Texts[static_cast<std::size_t>(field)]; }
    std::string& operator[](DisplayField field) { return Texts[static_cast<std::size_t>(field)]; }
};
