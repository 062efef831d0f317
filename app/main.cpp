// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "ExitSignals.h"
#include "SingleInstance.h"
#include "SorvaneApplication.h"
#include "SorvaneForm.h"

#include <QtSettingsStore.h>
#include <UsageKeeper.h>

#include <csignal>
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

    // The usage record: problems go to stderr and the status bar, and monitoring goes on.
    UsageKeeper usage(form.Core(), profile);
    usage.SetProblemHandler([&form](const std::string& message) {
        if (message.empty())
            return;
        std::fprintf(stderr, "sorvane: %s\n", message.c_str());
        form.ShowStatusMessage(QString::fromStdString(message));
    });
    usage.SetEnabled(form.Core().Settings().UsageRecord.value_or(true)); // opens the database when on
    form.Core().SetUsage(&usage);
    // The record is written when the program ends however it ends: File > Exit, closing the window,
    // the end of the session, SIGTERM, SIGINT or SIGHUP.
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::Received, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&usage] { usage.Flush(); });
    std::signal(SIGXFSZ,
                SIG_IGN); // a file size limit fails the write, which is reported, instead of ending us

    if (!form.TrayAvailable())
        form.show(); // without a tray the window is the only way in
    const int code = app.exec();
    form.Core().SetUsage(nullptr); // watching ends here
    usage.Flush();
    return code;
}
