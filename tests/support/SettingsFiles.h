// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SettingsStore.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <string>
#include <type_traits>
#include <variant>

#include <sys/stat.h>

/// The present values of a record as "Name=value;..." in the store's order; flags as 0 or 1.
inline QString Describe(const SettingsRecord& r)
{
    QStringList parts;
    for (const SettingField& field : SettingFields)
        std::visit(
            [&](auto member) {
                const auto& value = r.*member;
                if (!value)
                    return;
                std::string text;
                using T = std::decay_t<decltype(*value)>;
                if constexpr (std::is_same_v<T, std::string>)
                    text = *value;
                else if constexpr (std::is_same_v<T, bool>)
                    text = *value ? "1" : "0";
                else if constexpr (std::is_same_v<T, TrafficSource>)
                    text = TrafficSourceName(*value);
                else
                    text = std::to_string(*value);
                parts << QString::fromLatin1(field.Key) + "=" + QString::fromStdString(text);
            },
            field.Member);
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
