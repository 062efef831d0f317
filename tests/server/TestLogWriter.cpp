// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogWriter.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Everything that can be read from fd (the reading end, which no writer shares) now.
std::string ReadAvailable(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    return text;
}

/// Fills fd (through a non-blocking description of its own) until it takes nothing more.
bool Fill(int fd)
{
    int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0)
        return false;
    const std::string line(100, 'f');
    while (::write(own, line.data(), line.size()) > 0) {
    }
    while (::write(own, "f", 1) > 0) { // the last bytes of room, which a short line would take
    }
    bool full = errno == EAGAIN;
    ::close(own);
    return full;
}

} // namespace

Q_DECLARE_METATYPE(LogWriter::Method)

class TestLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void fullLogDropsAndCounts_data();
    void fullLogDropsAndCounts();
    void sharedPipeStaysBlocking();
    void lineCutShortIsFinishedFirst();
};

void TestLogWriter::fullLogDropsAndCounts_data()
{
    QTest::addColumn<bool>("socket");
    QTest::addColumn<LogWriter::Method>("method");
    QTest::newRow("pipe") << false << LogWriter::Method::Write;
    QTest::newRow("stream socket (the journal)") << true << LogWriter::Method::Send;
}

void TestLogWriter::fullLogDropsAndCounts()
{
    QFETCH(bool, socket);
    QFETCH(LogWriter::Method, method);

    // The writer gets a blocking descriptor whose reader stalls: it must never wait for it.
    int ends[2];
    if (socket) {
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        int size = 4096;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    } else {
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    }
    const int reader = ends[0];
    int log = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 100);
    LogWriter writer(log, "d: ");
    QCOMPARE(writer.UsedMethod(), method);

    QVERIFY(writer.Line("first"));
    QCOMPARE(ReadAvailable(reader), std::string("d: first\n"));
    if (socket) {
        // A socket's buffer holds more than its size says: fill it through the writer itself.
        while (writer.Line(std::string(200, 'x'))) {
        }
        QCOMPARE(writer.Dropped(), std::uint64_t{1});
    } else {
        QVERIFY(Fill(ends[1]));
        QVERIFY(!writer.Line("lost"));
    }
    for (int i = 0; i < 4; ++i)
        QVERIFY(!writer.Line("lost too"));
    QCOMPARE(writer.Dropped(), std::uint64_t{5});

    // The reader drains the log: the next line comes after the count of the lost ones.
    std::string drained = ReadAvailable(reader);
    QVERIFY(!drained.empty());
    QVERIFY(writer.Line("back"));
    QCOMPARE(writer.Dropped(), std::uint64_t{0});
    std::string after = ReadAvailable(reader);
    QVERIFY2(after.find("d: 5 log lines dropped (the log did not take them in time)\nd: back\n") !=
                 std::string::npos,
             after.c_str());
    QVERIFY(after.find("lost") == std::string::npos);
    ::close(reader);
    ::close(ends[1]);
    ::close(log);
}

void TestLogWriter::sharedPipeStaysBlocking()
{
    // The writer's descriptor is a copy of one that others share (the shell's terminal, the
    // parent's pipe): the shared open file description keeps its flags.
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    int log = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 100);
    LogWriter writer(log, "d: ");
    QCOMPARE(writer.UsedMethod(), LogWriter::Method::Write);
    QCOMPARE(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);
    QVERIFY(::fcntl(log, F_GETFL) & O_NONBLOCK);
    QVERIFY(writer.Line("through the same pipe"));
    QCOMPARE(ReadAvailable(ends[0]), std::string("d: through the same pipe\n"));
    for (int fd : {ends[0], ends[1], log})
        ::close(fd);
}

void TestLogWriter::lineCutShortIsFinishedFirst()
{
    // A socket that takes part of a long line: the rest goes out before the next line.
    int ends[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int size = 4096;
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    LogWriter writer(ends[1], "d: ");
    const std::string longLine(60000, 'L');
    QVERIFY(writer.Line(longLine));
    std::string received = ReadAvailable(ends[0]);
    QVERIFY(received.size() < longLine.size()); // cut short by the buffer
    for (int i = 0; i < 100 && received.find("d: next\n") == std::string::npos; ++i) {
        writer.Line("next");
        received += ReadAvailable(ends[0]);
    }
    QVERIFY(received.starts_with("d: " + longLine + "\n"));
    QVERIFY(received.find("d: next\n") != std::string::npos);
    ::close(ends[0]);
    ::close(ends[1]);
}

QTEST_APPLESS_MAIN(TestLogWriter)
#include "TestLogWriter.moc"
