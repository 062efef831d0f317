// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SorvaneForm.h"

#include "Fakes.h"

#include <Version.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the main window's tests share: its environment, a server's settings, finding its controls by
// name, and answering the modal dialog it opens.

/// The main window's caption before any suffix: the product and the version being built.
inline const std::string Caption{Version::Caption};

inline FormEnvironment Environment(int titleBar = 19, bool trayAvailable = true)
{
    FormEnvironment environment;
    environment.IconWidth = 32;
    environment.TitleBarHeight = titleBar;
    environment.TrayAvailable = [trayAvailable] { return trayAvailable; };
    return environment;
}

inline SettingsRecord ServerSettings(const std::string& host, std::optional<std::int32_t> port,
                                     const std::string& itf)
{
    SettingsRecord settings;
    settings.Host = host;
    settings.Port = port;
    settings.Interface = itf;
    settings.Password = "pw";
    return settings;
}

template <typename T> T* Child(QObject& parent, const QString& name)
{
    T* child = parent.findChild<T*>(name);
    if (!child)
        qFatal("no child %s", qPrintable(name));
    return child;
}

/// Runs action on the modal dialog that opens next, once it is shown.
inline void OnNextModal(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
}

/// Deletes the message boxes a test left behind (each test's cleanup).
inline void DeleteMessageBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget))
            delete widget;
}
