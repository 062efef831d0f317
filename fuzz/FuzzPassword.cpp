// SPDX-License-Identifier: GPL-3.0-or-later
// The stored-password decoding: any bytes under `Password` either fail with a reason, leaving the
// password as it was, or open to a password that protects and opens again to the same text.
//
// The key file is fixed (the 32 bytes of FuzzKey, in a folder of its own made at start), so the
// seeds in fuzz/corpus/password/ are protected forms made with PasswordProtector::Protect under
// that key ("pw", an empty password, one with NUL and high bytes, one of 300 bytes) and damaged
// copies of them (cut short, another version byte, a flipped tag byte, empty).
#include "PasswordProtector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr char FuzzKey[] = "Sorvane password fuzzing key 32b";
static_assert(sizeof FuzzKey - 1 == 32, "a libsodium secretbox key has 32 bytes");

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

/// The protector over the fixed key file; the folder goes when the process ends.
PasswordProtector& Protector()
{
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        auto dir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fuzz_password-XXXXXX"));
        Check(dir->isValid(), "a temporary folder for the key file");
        QFile key(dir->filePath(QStringLiteral("Sorvane.key")));
        Check(key.open(QIODevice::WriteOnly) && key.write(FuzzKey, 32) == 32, "the key file is written");
        return dir;
    }();
    static PasswordProtector protector(folder->filePath(QStringLiteral("Sorvane.key")));
    return protector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PasswordProtector& protector = Protector();
    const QByteArray stored(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const std::string untouched = "\x01untouched";
    std::string password = untouched;
    const std::string error = protector.Unprotect(stored, password);
    if (!error.empty()) {
        Check(password == untouched, "a failed decoding leaves the password as it was");
        return 0;
    }
    Check(size >= 1 + 24 + 16 && data[0] == PasswordProtector::FormatVersion,
          "only a whole protected form opens");
    Check(password.size() == size - (1 + 24 + 16), "the password is as long as the encrypted text");

    // What opened protects again (a fresh nonce, so other bytes) and opens to the same text.
    QByteArray again;
    Check(protector.Protect(password, again).empty(), "protecting succeeds");
    Check(again != stored, "each protection has a nonce of its own");
    std::string reopened;
    Check(protector.Unprotect(again, reopened).empty(), "a fresh protected form opens");
    Check(reopened == password, "the password round-trips");
    return 0;
}
