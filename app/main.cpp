// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "SingleInstance.h"
#include "SorvaneApplication.h"
#include "SorvaneForm.h"

#include <QtSettingsStore.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (CommandLine::WantsNoDisplay(argc, argv))
        return CommandLine::RunWithoutDisplay(argc, argv);
    SorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sorvane"));
    QApplication::setOrganizationName(QStringLiteral("Dalvor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sorvane"));
    // The window stays hidden at start, and closing the main window is what ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    CommandLine line;
    QCommandLineParser& options = line.Parser();
    options.process(app); // ends the program on an unknown option, with a message
    const QString profile = options.value(line.Profile);
    if (options.isSet(line.Profile) && !QtSettingsStore::ValidProfileName(profile)) {
        std::fprintf(stderr,
                     "sorvane: invalid profile name '%s': use 1 to 64 letters, digits, '-', '_' or '.', "
                     "not beginning with '.'\n",
                     qPrintable(profile));
        return 2;
    }

    SingleInstance instance(profile.isEmpty() ? SingleInstance::DefaultName()
                                              : SingleInstance::DefaultName() + u'-' + profile);
    if (!instance.Claim())
        return 0; // the running monitor has been brought to the front
    if (!instance.Problem().isEmpty())
        std::fprintf(stderr, "sorvane: starting without the check for a running instance: %s\n",
                     qPrintable(instance.Problem()));

    QtSettingsStore store(profile);
    FormEnvironment environment = FormEnvironment::FromDesktop();
    environment.Profile = profile;
    TSorvaneForm form(store, environment);
    app.ErrorHandler = [&form](const QString& message) { form.ShowErrorText(message); };
    QObject::connect(&instance, &SingleInstance::Activated, &form, &TSorvaneForm::tiSVClick);
    QObject::connect(&form, &TSorvaneForm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!form.TrayAvailable())
        form.show(); // without a tray the window is the only way in
    return app.exec();
}
