#pragma once

#include "SettingsStore.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <string>

#include <sys/stat.h>

/// The present values of a record as "Name=value;..." in the store's order; flags as 0 or 1.
inline QString Describe(const SettingsRecord& r)
{
    QStringList parts;
    auto add = [&parts](const char* name, const std::string& value) {
        parts << QString::fromLatin1(name) + "=" + QString::fromStdString(value);
    };
    auto addFlag = [&add](const char* name, const std::optional<bool>& flag) {
        if (flag)
            add(name, *flag ? "1" : "0");
    };
    if (r.Host)
        add("Host", *r.Host);
    if (r.Port)
        add("Port", std::to_string(*r.Port));
    if (r.Interface)
        add("Interface", *r.Interface);
    if (r.Password)
        add("Password", *r.Password);
    addFlag("NewItf", r.NewItf);
    addFlag("NewColor", r.NewColor);
    addFlag("LogData", r.LogData);
    addFlag("ShowTrafficInTitle", r.ShowTrafficInTitle);
    if (r.Source)
        add("Source", *r.Source == TrafficSource::NodeExporter ? "node_exporter" : "sorvaned");
    if (r.User)
        add("User", *r.User);
    addFlag("Https", r.Https);
    addFlag("Tls", r.Tls);
    if (r.TlsFingerprint)
        add("TlsFingerprint", *r.TlsFingerprint);
    return parts.join(';');
}

/// Writes a file as another program would, with a modification time of its own (2024-01-01 12:00
/// plus `stamp` seconds): QSettings keeps files cached and rereads one only when its size or time
/// has changed. False when any step fails.
inline bool WriteStampedFile(const QString& fileName, const QByteArray& bytes, int mode, int stamp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Flushed first: a write at close would stamp the file with the current time again.
    if (!file.flush() || !file.setFileTime(QDateTime(QDate(2024, 1, 1), QTime(12, 0)).addSecs(stamp),
                                           QFileDevice::FileModificationTime))
        return false;
    file.close();
    return ::chmod(QFile::encodeName(fileName).constData(), static_cast<mode_t>(mode)) == 0;
}
