// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtSettingsStore.h"

#include <UnitSystem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

/// The file of QSettings(NativeFormat, UserScope, "Dalvor", "Sorvane"), found as QSettings finds it
/// on XDG systems, without opening it: a QSettings object reads its file at once, and an open of
/// anything but a regular file at that path (a named pipe) could wait for ever.
QString DefaultFileName(const QString& profile)
{
    const QString base = profile.isEmpty() ? QStringLiteral("Sorvane") : QStringLiteral("Sorvane-") + profile;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Dalvor/") + base + QStringLiteral(".conf");
}

QString KeyFileFor(const QString& settingsFileName)
{
    const QFileInfo info(settingsFileName);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".key"));
}

std::string TypeError(const char* name)
{
    return std::string("Invalid data type for '") + name + "'";
}

/// Decimal text with an optional sign and nothing else, within 32 bits.
std::optional<std::int32_t> ParseInt(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

/// An integer value: text read back from the file, or a number still in QSettings' cache from a
/// save in this process.
std::optional<std::int32_t> ReadInt(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return ParseInt(value.toString());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(n);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > static_cast<qulonglong>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(n);
    }
    default:
        return std::nullopt;
    }
}

/// A string value, up to its first zero character.
std::optional<std::string> ReadString(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = value.toString();
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    if (zero >= 0)
        text.truncate(zero);
    return text.toStdString();
}

/// The text after "key=" on the last line that sets key in the general section, blanks around it
/// removed and cut at a zero character, exactly as it stands in the file. QSettings reads an
/// unquoted value with commas as a list, which loses how the commas and blanks were written.
std::optional<std::string> RawValue(const QString& fileName, QByteArrayView key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<std::string> value;
    bool general = true; // lines before any section header belong to the general section
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            general = line == "[General]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!general || equals < 0 || line.left(equals).trimmed() != key)
            continue;
        QByteArray text = line.mid(equals + 1).trimmed();
        const qsizetype zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        value = text.toStdString();
    }
    return value;
}

bool Oversized(const QString& fileName)
{
    return QFileInfo(fileName).size() > QtSettingsStore::MaxFileBytes;
}

std::string SaveError(const QString& fileName, const QString& reason)
{
    return "Cannot save the settings to " + fileName.toStdString() + ": " + reason.toStdString();
}

/// The stored names of the sources as a choice: "\"a\" nor \"b\"", or "none of \"a\", \"b\" or \"c\"".
std::string SourceChoice()
{
    std::string names;
    const std::size_t n = std::size(TrafficSourceNames);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            names += i + 1 == n ? (n == 2 ? " nor " : " or ") : ", ";
        names += '"' + std::string(TrafficSourceNames[i]) + '"';
    }
    return (n == 2 ? "neither " : "none of ") + names;
}

/// Writes the field's value of record; a secret (Password kind) as its protected bytes, given in
/// `protectedSecrets` under the field's key.
void WriteValue(QSettings& settings, const SettingField& field, const SettingsRecord& record,
                const std::map<std::string, QByteArray>& protectedSecrets)
{
    const QString key = QLatin1String(field.Key);
    switch (field.Kind) {
    case SettingKind::Text:
    case SettingKind::Verbatim:
        if (const auto& text = record.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member))
            settings.setValue(key, QString::fromStdString(*text));
        break;
    case SettingKind::Password:
        if (record.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member))
            settings.setValue(key, protectedSecrets.at(field.Key));
        break;
    case SettingKind::Int:
        if (const auto& n = record.*std::get<std::optional<std::int32_t> SettingsRecord::*>(field.Member))
            settings.setValue(key, int{*n});
        break;
    case SettingKind::Flag:
        if (const auto& flag = record.*std::get<std::optional<bool> SettingsRecord::*>(field.Member))
            settings.setValue(key, *flag ? 1 : 0);
        break;
    case SettingKind::Source:
        if (const auto& source =
                record.*std::get<std::optional<TrafficSource> SettingsRecord::*>(field.Member)) {
            const std::string_view name = TrafficSourceName(*source);
            settings.setValue(key, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        }
        break;
    }
}

} // namespace

std::string_view QtSettingsStore::SourceName(TrafficSource source)
{
    return TrafficSourceName(source);
}

std::optional<TrafficSource> QtSettingsStore::SourceFromName(std::string_view name)
{
    return TrafficSourceFromName(name);
}

bool QtSettingsStore::ValidProfileName(const QString& profile)
{
    if (profile.isEmpty() || profile.size() > 64 || profile.startsWith(u'.'))
        return false;
    for (QChar c : profile) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

QtSettingsStore::QtSettingsStore(const QString& profile)
    : FFileName(DefaultFileName(profile))
    , FProtector(KeyFileFor(FFileName))
{}

bool QtSettingsStore::EnsureFile() const
{
    const QFileInfo info(FFileName);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder, OwnerOnly | QFileDevice::ExeOwner);
    }
    if (!info.exists()) {
        QFile file(FFileName);
        // NewOnly: a file that appeared meanwhile is left alone.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnly)) {
            // A new installation writes rates and amounts as people read them; a file of an earlier
            // version, which has no Units, keeps the texts of old.
            const std::string_view units = UnitSystemName(NewSettingsUnits);
            file.write("[General]\nUnits=\"" + QByteArray(units.data(), qsizetype(units.size())) + "\"\n");
        } else if (!QFileInfo(FFileName).isFile()) {
            return false;
        }
    } else if (!info.isFile()) {
        return false;
    } else if ((info.permissions() & ~(OwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0) {
        QFile::setPermissions(FFileName, info.permissions() & OwnerOnly); // the contents stay untouched
    }
    return true;
}

SettingsLoad QtSettingsStore::Load()
{
    SettingsLoad load;
    if (!EnsureFile())
        return load; // a store that cannot be opened has no values, and says nothing about it
    if (Oversized(FFileName)) {
        // QSettings would read all of it, and keep it cached.
        load.Error = "Cannot read the settings file " + FFileName.toStdString() +
                     ": it is larger than 1 MiB; saving the configuration replaces it";
        return load;
    }

    // Only value() is called on this object, so it never writes the file back.
    const QSettings settings(FFileName, QSettings::NativeFormat);
    if (settings.status() != QSettings::NoError)
        return load;

    // The first value that cannot be read ends the load; the values before it are kept.
    for (const SettingField& field : SettingFields) {
        const QString key = QLatin1String(field.Key);
        if (!settings.contains(key))
            continue;
        load.Error = ReadValue(field, settings.value(key), load.Values);
        if (!load.Error.empty())
            break;
    }
    return load;
}

std::string QtSettingsStore::ReadValue(const SettingField& field, const QVariant& value,
                                       SettingsRecord& values) const
{
    const char* key = field.Key;
    switch (field.Kind) {
    case SettingKind::Text: {
        auto& target = values.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member);
        target = ReadString(value);
        return target ? std::string() : TypeError(key);
    }
    case SettingKind::Verbatim: {
        auto& target = values.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member);
        if (value.typeId() == QMetaType::QString)
            target = value.toString().toStdString();
        else if (value.typeId() == QMetaType::QStringList)
            target = RawValue(FFileName, key); // QSettings split it at its commas
        return target ? std::string() : TypeError(key);
    }
    case SettingKind::Int: {
        const std::optional<std::int32_t> n = ReadInt(value);
        if (!n)
            return TypeError(key);
        const SettingRange& range = field.Range;
        if (range.Min <= range.Max && (*n < range.Min || *n > range.Max))
            return "Invalid value for '" + std::string(key) + "': " + std::to_string(*n) + " is not " +
                   range.What + " from " + std::to_string(range.Min) + " to " + std::to_string(range.Max);
        values.*std::get<std::optional<std::int32_t> SettingsRecord::*>(field.Member) = n;
        return {};
    }
    case SettingKind::Flag: {
        const std::optional<std::int32_t> n = ReadInt(value);
        if (!n)
            return TypeError(key);
        values.*std::get<std::optional<bool> SettingsRecord::*>(field.Member) = *n != 0;
        return {};
    }
    case SettingKind::Source: {
        const std::optional<std::string> name = ReadString(value);
        if (!name)
            return TypeError(key);
        const std::optional<TrafficSource> source = TrafficSourceFromName(*name);
        if (!source)
            return "Invalid value for '" + std::string(key) + "': \"" + *name + "\" is " + SourceChoice();
        values.*std::get<std::optional<TrafficSource> SettingsRecord::*>(field.Member) = source;
        return {};
    }
    case SettingKind::Password:
        break;
    }

    auto& password = values.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member);
    if (value.typeId() == QMetaType::QStringList) {
        // A password in clear with a comma, written by hand: the text as it was written.
        password = RawValue(FFileName, key);
        return password ? std::string() : TypeError(key);
    }
    if (value.typeId() == QMetaType::QString) {
        // QSettings writes a text that begins with '@' as "@@...", so this beginning is protected
        // bytes cut off before their closing parenthesis, not a password in clear.
        if (value.toString().startsWith(QLatin1String("@ByteArray(")))
            return "Cannot decrypt the stored '" + std::string(key) +
                   "': the stored value is cut off; enter the password again in the configuration";
        password = ReadString(value); // a password stored in clear before protection existed
        return {};
    }
    if (value.typeId() != QMetaType::QByteArray)
        return TypeError(key);
    std::string clear;
    const std::string reason = FProtector.Unprotect(value.toByteArray(), clear);
    if (!reason.empty())
        return "Cannot decrypt the stored '" + std::string(key) + "': " + reason +
               "; enter the password again in the configuration";
    password = std::move(clear);
    return {};
}

std::string QtSettingsStore::Save(const SettingsRecord& record)
{
    const QFileInfo info(FFileName);
    // Anything but a regular file (a folder, a named pipe that would block the open) stays as it is.
    if (info.exists() && !info.isFile())
        return SaveError(FFileName, QStringLiteral("it is not a regular file"));

    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return SaveError(FFileName, QStringLiteral("the folder cannot be created"));
        QFile::setPermissions(folder, OwnerOnly | QFileDevice::ExeOwner);
    }

    std::map<std::string, QByteArray> protectedSecrets; // by key: the password, the bearer token
    for (const SettingField& field : SettingFields) {
        if (field.Kind != SettingKind::Password)
            continue;
        if (const auto& secret =
                record.*std::get<std::optional<std::string> SettingsRecord::*>(field.Member)) {
            std::string error = FProtector.Protect(*secret, protectedSecrets[field.Key]);
            if (!error.empty())
                return error;
        }
    }

    // The new contents go into a new file beside the settings file (created 0600), which then
    // replaces it.
    QTemporaryFile copy(FFileName + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return SaveError(FFileName, copy.errorString());
    const QString copyName = copy.fileName(); // empty when no free name was found for it
    copy.close();
    if (copyName.isEmpty())
        return SaveError(FFileName, QStringLiteral("no temporary file can be named beside it"));

    {
        // QSettings caches files by name; a fresh name per save keeps a failed save from lingering
        // in that cache and reaching the real file later.
        QSettings settings(copyName, QSettings::NativeFormat);
        if (info.exists() && !Oversized(FFileName)) {
            // Every value that can be read is carried over; an oversized file is replaced whole. Lines that
            // cannot be parsed are left behind, so a damaged file is healed by the next save instead of
            // blocking every save.
            QFile current(FFileName);
            if (!current.open(QIODevice::ReadOnly))
                return SaveError(FFileName, current.errorString());
            current.close();
            const QSettings old(FFileName, QSettings::NativeFormat);
            for (const QString& key : old.allKeys())
                settings.setValue(key, old.value(key));
        }
        for (const SettingField& field : SettingFields)
            WriteValue(settings, field, record, protectedSecrets);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return SaveError(FFileName, QStringLiteral("the file cannot be written"));
    }

    QFile::setPermissions(copyName, OwnerOnly);
    if (std::rename(QFile::encodeName(copyName).constData(), QFile::encodeName(FFileName).constData()) != 0)
        return SaveError(FFileName, QString::fromLocal8Bit(std::strerror(errno)));
    copy.setAutoRemove(false); // it has become the settings file
    QFile::setPermissions(FFileName, OwnerOnly);
    return {};
}
