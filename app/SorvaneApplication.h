// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

/// The application object. An exception escaping an event handler is shown through ErrorHandler and
/// the program goes on.
class SorvaneApplication : public QApplication
{
    Q_OBJECT

public:
    SorvaneApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    std::function<void(const QString&)> ErrorHandler;
};
