// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "SqliteUsageStore.h"
#include "UsageRecord.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/// The usage database under a writer killed with SIGKILL at random moments: after every kill the
/// file opens, passes its check, holds every write the writer saw committed and at most the one
/// write that was on its way besides.
class TestUsageCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesAReadableDatabase();
};

namespace {

const UsageKey Eth0{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth0"};
constexpr std::uint64_t BytesPerMinute = 1000;

/// A minute passes with every call of Minute().
class MinuteClock : public UsageClock
{
public:
    std::int64_t WallSeconds() const override { return FWall; }
    std::int64_t MonotonicMilliseconds() const override { return FMonotonic; }
    void Minute()
    {
        FWall += 60;
        FMonotonic += 60000;
    }

private:
    std::int64_t FWall = 1797289200;
    std::int64_t FMonotonic = 0;
};

/// The writer: one minute's samples and its write, over and over, each committed write told on
/// stdout, until it is killed.
int RunWriter(const char* path)
{
    SqliteUsageStore store(path);
    if (!store.Open().empty())
        return 3;
    MinuteClock clock;
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    for (long minute = 0; minute < 1'000'000; ++minute) {
        clock.Minute();
        record.Samples(BytesPerMinute, 1);
        record.Tick(); // a minute has passed: this writes
        std::printf("%ld\n", minute);
        std::fflush(stdout);
    }
    return 0;
}

std::uint64_t StoredMinutes(const std::string& path, std::string& error)
{
    SqliteUsageStore store(path);
    error = store.Open(SqliteUsageStore::Mode::ReadOnly);
    if (!error.empty())
        return 0;
    std::vector<UsageDay> days;
    error = store.ReadDays(Eth0, 20000101, 21000101, days);
    std::uint64_t bytes = 0;
    for (const UsageDay& d : days)
        bytes += d.Received;
    return bytes / BytesPerMinute;
}

} // namespace

void TestUsageCrash::killedWriterLeavesAReadableDatabase()
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Sorvane.db").toStdString();
    std::uint64_t stored = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {"--writer", QString::fromStdString(path)});
        QVERIFY(writer.waitForStarted(5000));
        QTest::qWait(100 + QRandomGenerator::global()->bounded(400));
        writer.kill(); // SIGKILL to this test's own child
        QVERIFY(writer.waitForFinished(5000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> told = writer.readAllStandardOutput().split('\n');
        std::uint64_t committed = 0; // writes the writer saw committed in this round
        for (const QByteArray& line : told)
            committed += line.isEmpty() ? 0 : 1;

        std::string error;
        const std::uint64_t now = StoredMinutes(path, error);
        QVERIFY2(error.empty(), error.c_str());
        const QByteArray figures = "round " + QByteArray::number(round) + ": stored before " +
                                   QByteArray::number(qulonglong(stored)) + ", committed " +
                                   QByteArray::number(qulonglong(committed)) + ", stored now " +
                                   QByteArray::number(qulonglong(now));
        QVERIFY2(now >= stored + committed, figures.constData());
        QVERIFY2(now <= stored + committed + 1, figures.constData()); // the write on its way, done or not
        stored = now;
    }
    QVERIFY2(stored > 0, "the writer never wrote: the kills came too early");
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(argv[2]);
    QCoreApplication app(argc, argv);
    TestUsageCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestUsageCrash.moc"
