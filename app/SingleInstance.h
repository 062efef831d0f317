#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

/// One monitor per user session. The first program to Claim listens on a local socket named after
/// the user (in the session's runtime directory); a later one finds it there, asks it to come to the
/// front and learns that it must end.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);

    /// True when this process is now the one instance. False when another one runs; it has then
    /// been told to bring its window to the front.
    bool Claim();

    const QString& Name() const { return FName; }

    /// "sorvane-<user id>" in $XDG_RUNTIME_DIR when that is set, else in the temporary directory.
    static QString DefaultName();

signals:
    /// A later start asked this instance to show itself.
    void Activated();

private:
    void OnNewConnection();

    QString FName;
    QLocalServer FServer;
};
