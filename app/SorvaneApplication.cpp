// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneApplication.h"

#include <exception>

// Passes events on to QApplication and catches what their handlers throw, so that an exception is
// reported through ErrorHandler, when one is set, and the event counts as unhandled.
SorvaneApplication::SorvaneApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{}

bool SorvaneApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (ErrorHandler)
            ErrorHandler(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        if (ErrorHandler)
            ErrorHandler(QStringLiteral("Unexpected error"));
    }
    return false;
}
