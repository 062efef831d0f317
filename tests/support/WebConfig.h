// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QString>

/// The web configuration file that node_exporter and the Prometheus server share: TLS with a
/// certificate for 127.0.0.1 made by the openssl tool, and basic authentication of one user.
struct WebConfig
{
    static constexpr const char* User = "prom";
    static constexpr const char* Password = "s3cret";

    QString Certificate; // PEM
    QString File;        // the web configuration

    /// Writes the certificate, its key and the configuration into folder; false with problem set
    /// when openssl is missing or fails.
    bool Make(const QString& folder, QByteArray& problem)
    {
        Certificate = folder + "/web-cert.pem";
        const QString key = folder + "/web-key.pem";
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", key, "-out", Certificate, "-days", "2", "-subj",
                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!make.waitForFinished(30000) || make.exitStatus() != QProcess::NormalExit ||
            make.exitCode() != 0) {
            problem = "openssl: " + make.readAll() + make.errorString().toUtf8();
            return false;
        }
        QFile config(folder + "/web.yml");
        if (!config.open(QIODevice::WriteOnly)) {
            problem = "cannot write " + config.fileName().toUtf8();
            return false;
        }
        // The password "s3cret" as both servers want it: a bcrypt hash (cost 4, quick to check).
        config.write("tls_server_config:\n  cert_file: " + Certificate.toUtf8() +
                     "\n  key_file: " + key.toUtf8() + "\nbasic_auth_users:\n  " + QByteArray(User) +
                     ": $2b$04$VoeN7JKDHDPv13W8fv/zQe7fJLs4fVgaEQt.0en5IrKu32.dZNA8K\n");
        File = config.fileName();
        return true;
    }

    /// The certificate, for a client that trusts it besides the system's.
    QList<QSslCertificate> Trusted() const { return QSslCertificate::fromPath(Certificate); }
};
