// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

/// Keeps the stored password unreadable to anyone without the user's key file.
///
/// Protected form: one version byte (1), a random 24-byte nonce, then the password encrypted and
/// authenticated with XSalsa20-Poly1305 (libsodium's crypto_secretbox) under a random 32-byte key.
/// The key lives in a file of its own, readable by its owner only (mode 0600), never in the
/// settings; it is created by the first Protect.
class PasswordProtector
{
public:
    static constexpr unsigned char FormatVersion = 1;

    explicit PasswordProtector(QString keyFileName);

    const QString& KeyFileName() const { return FKeyFileName; }

    /// Encrypts password into protectedForm. A key file that is missing or holds no usable key is
    /// replaced by a new random key first. Returns an empty text, or why nothing could be protected.
    std::string Protect(const std::string& password, QByteArray& protectedForm);

    /// Decrypts protectedForm into password. Returns an empty text, or why it cannot be opened
    /// (missing or damaged key file, another key, damaged bytes, unknown version); password is then
    /// left as it was.
    std::string Unprotect(const QByteArray& protectedForm, std::string& password) const;

private:
    QString FKeyFileName;
};
