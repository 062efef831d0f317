#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSslSocket>
#include <QString>
#include <QtTest/QTest>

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

/// A TLS client that takes any certificate (the tests compare its fingerprint themselves) and
/// collects everything the server sends.
class TlsClient
{
public:
    explicit TlsClient(quint16 port)
    {
        QSslConfiguration configuration = FSocket.sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        FSocket.setSslConfiguration(configuration);
        QObject::connect(&FSocket, &QSslSocket::readyRead, [this] { FReceived += FSocket.readAll(); });
        QObject::connect(&FSocket, &QSslSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) { FErrors << error; });
        FSocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    bool WaitEncrypted() { return FSocket.isEncrypted() || FSocket.waitForEncrypted(10000); }
    void Send(const QByteArray& text) { FSocket.write(text); }

    QSslSocket& Socket() { return FSocket; }
    const QByteArray& Received() const { return FReceived; }
    const QList<QAbstractSocket::SocketError>& Errors() const { return FErrors; }
    bool Closed() const { return FSocket.state() == QAbstractSocket::UnconnectedState; }
    QByteArray PeerFingerprint() const
    {
        return FSocket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    }

private:
    QSslSocket FSocket;
    QByteArray FReceived;
    QList<QAbstractSocket::SocketError> FErrors;
};
