/*
 * Turns a settings record into one line of text that a test can compare: two small lambdas collect
 * a part for each listed field that holds a value, and the parts are joined at the end.
 */
#pragma once

#include "SettingsStore.h"

#include <QString>
#include <QStringList>

#include <string>

/// The present values of a record as "Name=value;..." in the store's order; flags as 0 or 1.
inline QString Describe(const SettingsRecord& r)
{
    QStringList parts;
    auto add = [&parts](const char* name, const std::string& value) {
        parts << QString::fromLatin1(name) + "=" + QString::fromStdString(value);
    };
    // An unset flag adds nothing, while one set to false adds "=0", so the two stay distinct.
    auto addFlag = [&add](const char* name, const std::optional<bool>& flag) {
        if (flag)
            add(name, *flag ? "1" : "0");
    };
    if (r.Host)
        add("Host", *r.Host);
    if (r.Port)
        add("Port", std::to_string(*r.Port));
    if (r.Interface)
        add("Interface", *r.Interface);
    if (r.Password)
        add("Password", *r.Password);
    addFlag("NewItf", r.NewItf);
    addFlag("NewColor", r.NewColor);
    addFlag("LogData", r.LogData);
    addFlag("ShowTrafficInTitle", r.ShowTrafficInTitle);
    return parts.join(';');
}
