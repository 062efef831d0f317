// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormEnvironment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyle>

// Describes the running desktop to the form: the icon width comes from the application's style,
// and an XEmbed tray is allowed only on the xcb platform.
FormEnvironment FormEnvironment::FromDesktop()
{
    FormEnvironment environment;
    environment.IconWidth = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    environment.TrayAvailable = nullptr;
    environment.WindowAtFirstShow = true;
    environment.StatusNotifierTray = true;
    environment.XEmbedTray = QGuiApplication::platformName() == QLatin1String("xcb");
    return environment;
}
