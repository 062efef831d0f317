// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordProtector.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

#include <array>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype HeaderSize = 1 + crypto_secretbox_NONCEBYTES;
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

/// A secret key that is wiped when it goes out of scope.
struct Key
{
    std::array<unsigned char, crypto_secretbox_KEYBYTES> Bytes{};
    ~Key() { sodium_memzero(Bytes.data(), Bytes.size()); }
};

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0; // idempotent and thread-safe, once is enough
    return ready;
}

std::string Path(const QString& fileName)
{
    return fileName.toStdString();
}

/// Reads the key file into key. Returns an empty text, or why there is no usable key.
std::string ReadKey(const QString& fileName, Key& key)
{
    QFile file(fileName);
    if (!file.exists())
        return "the key file " + Path(fileName) + " is missing";
    if (!QFileInfo(fileName).isFile()) // a folder, or a named pipe whose open would wait for a writer
        return "the key file " + Path(fileName) + " is not a regular file";
    if (!file.open(QIODevice::ReadOnly))
        return "the key file " + Path(fileName) + " cannot be read (" + file.errorString().toStdString() +
               ")";
    std::array<char, crypto_secretbox_KEYBYTES + 1> buffer{}; // one more byte tells a longer file
    const qint64 size = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    std::string error;
    if (size < 0)
        error =
            "the key file " + Path(fileName) + " cannot be read (" + file.errorString().toStdString() + ")";
    else if (size != crypto_secretbox_KEYBYTES)
        error = "the key file " + Path(fileName) + " holds no key of " +
                std::to_string(crypto_secretbox_KEYBYTES) + " bytes";
    else
        std::copy_n(buffer.begin(), key.Bytes.size(), key.Bytes.begin());
    sodium_memzero(buffer.data(), buffer.size());
    return error;
}

/// Writes a new random key, replacing the file in one step. Returns an empty text or the reason.
std::string WriteNewKey(const QString& fileName, Key& key)
{
    crypto_secretbox_keygen(key.Bytes.data());
    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    // The temporary file is restricted before the key goes into it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(OwnerOnly) ||
        file.write(reinterpret_cast<const char*>(key.Bytes.data()), static_cast<qint64>(key.Bytes.size())) !=
            static_cast<qint64>(key.Bytes.size()) ||
        !file.commit()) {
        return "Cannot write the password key file " + Path(fileName) + ": " +
               file.errorString().toStdString();
    }
    QFile::setPermissions(fileName, OwnerOnly);
    return {};
}

} // namespace

PasswordProtector::PasswordProtector(QString keyFileName)
    : FKeyFileName(std::move(keyFileName))
{}

std::string PasswordProtector::Protect(const std::string& password, QByteArray& protectedForm)
{
    if (!SodiumReady())
        return "The password cannot be protected: libsodium cannot be initialised";
    Key key;
    if (!ReadKey(FKeyFileName, key).empty()) {
        // Whatever the old key protected cannot be opened any more, so a new key loses nothing.
        std::string error = WriteNewKey(FKeyFileName, key);
        if (!error.empty())
            return error;
    }

    QByteArray out(HeaderSize + crypto_secretbox_MACBYTES + static_cast<qsizetype>(password.size()), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = FormatVersion;
    unsigned char* nonce = bytes + 1;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + HeaderSize, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), nonce, key.Bytes.data());
    protectedForm = std::move(out);
    return {};
}

std::string PasswordProtector::Unprotect(const QByteArray& protectedForm, std::string& password) const
{
    if (!SodiumReady())
        return "libsodium cannot be initialised";
    if (protectedForm.isEmpty())
        return "the stored value is empty";
    const auto* bytes = reinterpret_cast<const unsigned char*>(protectedForm.constData());
    if (bytes[0] != FormatVersion)
        return "the stored value has an unknown format (version " + std::to_string(bytes[0]) + ")";
    if (protectedForm.size() < HeaderSize + static_cast<qsizetype>(crypto_secretbox_MACBYTES))
        return "the stored value is too short";

    Key key;
    std::string error = ReadKey(FKeyFileName, key);
    if (!error.empty())
        return error;

    const auto cipherSize = static_cast<std::size_t>(protectedForm.size() - HeaderSize);
    const std::size_t plainSize = cipherSize - crypto_secretbox_MACBYTES;
    std::vector<unsigned char> plain(plainSize + 1); // never empty, so data() is a real buffer
    if (crypto_secretbox_open_easy(plain.data(), bytes + HeaderSize, cipherSize, bytes + 1,
                                   key.Bytes.data()) != 0)
        error = "the stored value is damaged or was protected with another key";
    else
        password.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plainSize));
    sodium_memzero(plain.data(), plain.size());
    return error;
}
