#include "SingleInstance.h"
#include "SorvaneApplication.h"
#include "SorvaneForm.h"

#include <QtSettingsStore.h>

#include <cstdio>

int main(int argc, char** argv)
{
    SorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sorvane"));
    QApplication::setOrganizationName(QStringLiteral("Dalvor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sorvane"));
    // The window stays hidden at start, and closing the main window is what ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.Claim())
        return 0; // the running monitor has been brought to the front
    if (!instance.Problem().isEmpty())
        std::fprintf(stderr, "sorvane: starting without the check for a running instance: %s\n",
                     qPrintable(instance.Problem()));

    QtSettingsStore store;
    TSorvaneForm form(store, FormEnvironment::FromDesktop());
    app.ErrorHandler = [&form](const QString& message) { form.ShowErrorText(message); };
    QObject::connect(&instance, &SingleInstance::Activated, &form, &TSorvaneForm::tiSVClick);
    QObject::connect(&form, &TSorvaneForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!form.TrayAvailable())
        form.show(); // without a tray the window is the only way in
    return app.exec();
}
