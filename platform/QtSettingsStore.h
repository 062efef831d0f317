// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PasswordProtector.h"
#include "SettingsStore.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <string_view>

/// The settings of the current user in QSettings ("Dalvor", "Sorvane", native format, user scope):
/// on Linux the INI file $XDG_CONFIG_HOME/Dalvor/Sorvane.conf, readable by its owner only, with
/// the password key in Sorvane.key beside it.
///
/// Each value is stored as its kind in SettingFields says: Text and Verbatim values are strings, Int
/// values and flags integers (a flag is true for any value but 0 and is written as 0 or 1), Source
/// one of TrafficSourceNames; Password holds the protected bytes of PasswordProtector, or a plain
/// string that is read in clear and replaced by the protected form at the next save (a string that
/// begins with "@ByteArray(" is protected bytes cut off, and fails the load).
class QtSettingsStore : public SettingsStore
{
public:
    /// The default settings, or with a profile name those of that profile: Sorvane-<profile>.conf
    /// and Sorvane-<profile>.key in the same folder. The name must pass ValidProfileName.
    explicit QtSettingsStore(const QString& profile = {});

    /// A profile name is 1 to 64 letters, digits, '-', '_' or '.', not beginning with '.':
    /// nothing that could name another folder or file.
    static bool ValidProfileName(const QString& profile);

    /// Settings files above this size are not read (none of ours comes near it).
    static constexpr qint64 MaxFileBytes = qint64{1} << 20;

    /// Creates the folder and an empty file when missing, then reads the values in the order of
    /// SettingFields. A value of the wrong type, an integer outside its range (a port outside 1..65535) or a
    /// password that cannot be decrypted ends the load there with an error naming the value. A file that
    /// cannot be created or read counts as empty; a file above MaxFileBytes gives no values and an error
    /// naming it. A password in clear that holds commas reads as written. A file created here holds the
    /// Units of a new installation (NewSettingsUnits) and nothing else; an existing file is never written
    /// here.
    SettingsLoad Load() override;

    /// Writes the values the file holds, with the present values of record over them, into a new
    /// file and puts it in place of the old one in one rename, so the file is either entirely old
    /// or entirely new; mode 0600 throughout. Lines of the old file that cannot be parsed are not
    /// carried over, nor is anything of a file above MaxFileBytes. A settings path that is not a
    /// regular file is left alone and fails the save.
    std::string Save(const SettingsRecord& record) override;

    /// How Source is stored: one of TrafficSourceNames.
    static std::string_view SourceName(TrafficSource source);
    static std::optional<TrafficSource> SourceFromName(std::string_view name);

    const QString& FileName() const { return FFileName; }
    const QString& KeyFileName() const { return FProtector.KeyFileName(); }

private:
    /// Creates the folder (0700) and an empty file (0600) when missing; false when that fails.
    bool EnsureFile() const;
    /// Reads one stored value into its member of values; an empty text, or why it cannot be read.
    std::string ReadValue(const SettingField& field, const QVariant& value, SettingsRecord& values) const;

    QString FFileName;
    PasswordProtector FProtector;
};
