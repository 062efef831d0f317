// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

/// A self-signed certificate made with the openssl tool for one test run.
struct TestCertificate
{
    QString Certificate;    // PEM
    QString Key;            // PEM
    QByteArray Fingerprint; // "AB:CD:...", as openssl prints the SHA-256 fingerprint

    /// Makes dir/name.pem and dir/name.key (ECDSA P-256); false when openssl is missing or fails.
    bool Make(const QString& dir, const QString& name)
    {
        Certificate = dir + "/" + name + ".pem";
        Key = dir + "/" + name + ".key";
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-keyout", Key, "-out", Certificate, "-days", "2", "-subj", "/CN=sorvaned test"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        openssl.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", Certificate});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QByteArray text = openssl.readAllStandardOutput().trimmed(); // "sha256 Fingerprint=AB:..."
        Fingerprint = text.mid(text.indexOf('=') + 1);
        return Fingerprint.size() == 32 * 3 - 1;
    }
};

/// A server's TLS configuration with the certificate and key of certificate; null when they cannot be read.
inline QSslConfiguration ServerTlsConfiguration(const TestCertificate& certificate)
{
    QFile pem(certificate.Certificate);
    QFile key(certificate.Key);
    if (!pem.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return {};
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(&pem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
