#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdint>
#include <utility>
#include <vector>

/// Counter lines in the layout of /proc/net/dev: name, received bytes, sent bytes.
struct FakeInterface
{
    QByteArray Name;
    std::uint64_t Rx = 0;
    std::uint64_t Tx = 0;
};

/// The real sorvaned, started on 127.0.0.1 with a port of its own choosing and counters from a
/// file in a temporary folder, which the test rewrites (atomically) between intervals.
class Daemon
{
public:
    static constexpr const char* Password = "s3cret-pw";

    Daemon()
    {
        FProcess.setProgram(QStringLiteral(SORVANED_PATH));
        QObject::connect(&FProcess, &QProcess::readyReadStandardError,
                         [this] { FLog += QString::fromUtf8(FProcess.readAllStandardError()); });
    }

    ~Daemon()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    QString Path(const QString& name) const { return FDir.filePath(name); }
    QString CountersPath() const { return Path(QStringLiteral("net-dev")); }

    static void WriteFile(const QString& path, const QByteArray& content)
    {
        QSaveFile file(path); // written beside, then renamed: a reading sees the old or the new text
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QVERIFY(file.commit());
    }

    void WriteCounters(const std::vector<FakeInterface>& interfaces)
    {
        QByteArray text =
            "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
            "errs drop fifo colls carrier compressed\n";
        for (const FakeInterface& itf : interfaces)
            text += itf.Name.rightJustified(6) + ": " + QByteArray::number(itf.Rx) + " 1 0 0 0 0 0 0 " +
                    QByteArray::number(itf.Tx) + " 1 0 0 0 0 0 0\n";
        WriteFile(CountersPath(), text);
    }

    /// Starts with the counters file, the password in the environment and extra options;
    /// true once the daemon reported the port it listens on.
    bool Start(const QStringList& options = {}, const QStringList& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORVANED_PASSWORD"), QString::fromLatin1(Password));
        for (const QString& entry : environment) {
            qsizetype equals = entry.indexOf(QLatin1Char('='));
            if (equals < 0)
                env.remove(entry);
            else
                env.insert(entry.left(equals), entry.mid(equals + 1));
        }
        FProcess.setProcessEnvironment(env);
        QStringList arguments{"--port", "0", "--counters-file", CountersPath()};
        if (!options.contains(QStringLiteral("--listen")))
            arguments << "--listen"
                      << "127.0.0.1";
        if (!options.contains(QStringLiteral("--interval")))
            arguments << "--interval"
                      << "0.1";
        FProcess.setArguments(arguments + options);
        FProcess.start();
        if (!FProcess.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on \\S+:(\\d+)\n"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && FProcess.state() == QProcess::Running) {
            QRegularExpressionMatch match = listening.match(FLog);
            if (match.hasMatch()) {
                FPort = match.captured(1).toUShort();
                return FPort != 0;
            }
            QTest::qWait(10);
        }
        return false;
    }

    /// Runs the daemon with these arguments and environment to its end (for start-up failures,
    /// --help and --version); returns its exit code, or -1 when it did not end by itself.
    int RunToEnd(const QStringList& arguments, const QProcessEnvironment& env)
    {
        FProcess.setProcessEnvironment(env);
        FProcess.setArguments(arguments);
        FProcess.start();
        if (!FProcess.waitForFinished(10000))
            return -1;
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        FOutput = FProcess.readAllStandardOutput();
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    /// Sends SIGTERM and waits for the end; true when it stopped cleanly.
    bool Stop()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000))
            return false;
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
    }

    quint16 Port() const { return FPort; }
    const QString& Log() const { return FLog; }
    const QByteArray& Output() const { return FOutput; }
    bool Running() const { return FProcess.state() == QProcess::Running; }

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QString FLog;
    QByteArray FOutput;
    quint16 FPort = 0;
};

/// A monitor-like client: collects everything the server sends.
class Client
{
public:
    /// Connects to port on to (127.0.0.1 unless given) from the local address from (any when null).
    explicit Client(quint16 port, const QHostAddress& from = QHostAddress(),
                    const QHostAddress& to = QHostAddress(QHostAddress::LocalHost))
    {
        QObject::connect(&FSocket, &QTcpSocket::readyRead, [this] { FReceived += FSocket.readAll(); });
        QObject::connect(&FSocket, &QTcpSocket::connected, [this] {
            QHostAddress local = FSocket.localAddress();
            FPeer = (local.protocol() == QAbstractSocket::IPv6Protocol ? "[" + local.toString() + "]"
                                                                       : local.toString()) +
                    QStringLiteral(":%1").arg(FSocket.localPort());
        });
        if (!from.isNull())
            FSocket.bind(from);
        FSocket.connectToHost(to, port);
    }

    bool WaitConnected() { return FSocket.waitForConnected(10000); }

    void Send(const QByteArray& text)
    {
        FSocket.write(text);
        FSocket.flush();
    }

    /// Logs in with the daemon's password and selects an interface ("ITF eth0", "NITF eth0").
    void LogInAndSelect(const QByteArray& selection)
    {
        Send(QByteArray("PASS ") + Daemon::Password + "\r\n" + selection + "\r\n");
    }

    /// The complete lines received so far, without their CR LF.
    QList<QByteArray> Lines() const
    {
        QList<QByteArray> lines = FReceived.split('\n');
        lines.removeLast(); // unfinished, or empty after the last line end
        for (QByteArray& line : lines)
            line.chop(1); // the CR; EveryLineEndsWithCrLf checks that it is there
        return lines;
    }

    bool EveryLineEndsWithCrLf() const
    {
        return FReceived.count('\n') == FReceived.count("\r\n") &&
               FReceived.count('\r') == FReceived.count("\r\n");
    }

    const QByteArray& Received() const { return FReceived; }
    bool Closed() const { return FSocket.state() == QAbstractSocket::UnconnectedState; }
    /// The client's address as the daemon logs it; it stays known after the close.
    QString Peer() const { return FPeer; }
    void Close() { FSocket.abort(); }

private:
    QTcpSocket FSocket;
    QByteArray FReceived;
    QString FPeer;
};
