#include "FormEnvironment.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

FormEnvironment FormEnvironment::FromDesktop()
{
    FormEnvironment environment;
    environment.IconWidth = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    environment.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return environment;
}
