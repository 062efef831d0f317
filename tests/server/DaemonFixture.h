// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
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
        FLogNotifier.reset();
        for (int fd : {FLogRead, FLogWrite})
            if (fd >= 0)
                ::close(fd);
    }

    /// Before Start: the daemon's standard error goes to a pipe of 4 KiB instead of QProcess's,
    /// read into Log() until StallLog. With descriptors > 0, the daemon's descriptor limit (soft
    /// and hard) is set to that number.
    bool Prepare(bool logThroughPipe, rlim_t descriptors = 0)
    {
        int write = -1;
        if (logThroughPipe) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return false;
            FLogRead = ends[0];
            FLogWrite = write = ends[1];
            ::fcntl(FLogWrite, F_SETPIPE_SZ, 4096);
            ::fcntl(FLogRead, F_SETFL, O_NONBLOCK); // the read end is this process's alone
            FLogNotifier = std::make_unique<QSocketNotifier>(FLogRead, QSocketNotifier::Read);
            QObject::connect(FLogNotifier.get(), &QSocketNotifier::activated, [this] { ReadLogPipe(); });
        }
        FProcess.setChildProcessModifier([write, descriptors] {
            if (write >= 0)
                ::dup2(write, STDERR_FILENO);
            if (descriptors > 0) {
                rlimit limit{descriptors, descriptors};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
        return true;
    }

    /// Stops reading the log pipe and fills it up, so that it takes nothing more from the daemon.
    /// The filling goes through a non-blocking description of the pipe's own: the daemon shares
    /// the original one, which stays blocking. True when the pipe is full.
    bool StallLog()
    {
        ReadLogPipe();
        FLogNotifier->setEnabled(false);
        int filler = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(FLogWrite)).constData(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (filler < 0)
            return false;
        const QByteArray line("sorvaned-test: filler line standing for a stalled log reader\n");
        ssize_t n = 0;
        while ((n = ::write(filler, line.constData(), line.size())) > 0) {
        }
        const bool full = n < 0 && errno == EAGAIN;
        ::close(filler);
        return full;
    }

    /// Reads the log pipe again.
    void ResumeLog()
    {
        FLogNotifier->setEnabled(true);
        ReadLogPipe();
    }

    qint64 ProcessId() const { return FProcess.processId(); }
    bool Signal(int signal)
    {
        return FProcess.processId() > 0 && ::kill(pid_t(FProcess.processId()), signal) == 0;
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

    /// Before Start: the kernel's counters, addresses and flags instead of the counters file.
    void UseSystemCounters() { FSystemCounters = true; }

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
        QStringList arguments{"--port", "0"};
        if (!FSystemCounters)
            arguments << "--counters-file" << CountersPath();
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
        static const QRegularExpression listeningTls(QStringLiteral("listening for TLS on \\S+:(\\d+)\n"));
        const bool plain = !options.contains(QStringLiteral("--tls-only"));
        const bool tls = options.contains(QStringLiteral("--tls-port"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && FProcess.state() == QProcess::Running) {
            QRegularExpressionMatch match = listening.match(FLog);
            QRegularExpressionMatch tlsMatch = listeningTls.match(FLog);
            if ((match.hasMatch() || !plain) && (tlsMatch.hasMatch() || !tls)) {
                FPort = plain ? match.captured(1).toUShort() : 0;
                FTlsPort = tls ? tlsMatch.captured(1).toUShort() : 0;
                return (FPort != 0 || !plain) && (FTlsPort != 0 || !tls);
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

    /// Sends SIGTERM (or another signal) and waits for the end; true when it stopped cleanly.
    bool Stop(int signal = SIGTERM)
    {
        if (!Signal(signal) || !FProcess.waitForFinished(10000))
            return false;
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        if (FLogRead >= 0 && FLogNotifier->isEnabled())
            ReadLogPipe();
        return FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0;
    }

    quint16 Port() const { return FPort; }
    quint16 TlsPort() const { return FTlsPort; }
    const QString& Log() const { return FLog; }
    const QByteArray& Output() const { return FOutput; }
    bool Running() const { return FProcess.state() == QProcess::Running; }

private:
    void ReadLogPipe()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(FLogRead, buffer, sizeof buffer)) > 0)
            FLog += QString::fromUtf8(buffer, n);
    }

    QTemporaryDir FDir;
    QProcess FProcess;
    int FLogRead = -1;
    int FLogWrite = -1;
    std::unique_ptr<QSocketNotifier> FLogNotifier;
    QString FLog;
    QByteArray FOutput;
    quint16 FPort = 0;
    quint16 FTlsPort = 0;
    bool FSystemCounters = false;
};

/// How often the daemon logged an event: its lines that match pattern, each counting once, plus
/// the counts of the summaries that stand for lines held back ("KEY (N more times in S s)",
/// matched without that ending).
inline int EventCount(const QString& log, const QString& pattern)
{
    static const QRegularExpression summary(QStringLiteral(" \\((\\d+) more times? in [0-9.]+ s\\)$"));
    const QRegularExpression event(pattern);
    int count = 0;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        QRegularExpressionMatch held = summary.match(line);
        if (held.hasMatch()) {
            if (event.match(line.left(held.capturedStart())).hasMatch())
                count += held.captured(1).toInt();
        } else if (event.match(line).hasMatch()) {
            ++count;
        }
    }
    return count;
}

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
