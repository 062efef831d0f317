// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

/// One monitor per user session. The first program to Claim listens on a local socket named after
/// the user; a later one finds it there, asks it to come to the front and learns that it must end.
///
/// Only a place of the user's own is used: the socket's folder must be a folder (not a link) that
/// the user owns and no one else may enter, and a socket found there must be the user's. Where that
/// does not hold (another local user has taken the name), the program starts without the check.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);

    /// False when another instance runs; it has then been told to bring its window to the front.
    /// True when this process is now the one instance, and also when the place is not the user's
    /// own: the program then runs without the check, and Problem() says why.
    bool Claim();

    /// Why the last Claim could not make the check; empty when it could.
    const QString& Problem() const { return FProblem; }

    const QString& Name() const { return FName; }

    /// "sorvane-<user id>" in $XDG_RUNTIME_DIR when that is set and is the user's own folder, else
    /// "instance" in the folder "sorvane-<user id>" of the temporary directory ($TMPDIR or /tmp),
    /// which Claim creates (mode 0700) when it is missing.
    static QString DefaultName();

signals:
    /// A later start asked this instance to show itself.
    void Activated();

private:
    void OnNewConnection();

    QString FName;
    QString FProblem;
    QLocalServer FServer;
};
