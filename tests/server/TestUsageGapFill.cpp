// SPDX-License-Identifier: GPL-3.0-or-later
// The usage record of a monitor against the real daemon over loopback: the counters asked on a
// connection of their own fill the time between two runs of the monitor, unless the server's
// machine booted again.
#include "DaemonFixture.h"

#include "Monitor.h"
#include "Printing.h"
#include "UsageKeeper.h"
#include "WiredMonitor.h"

#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>

class TestUsageGapFill : public QObject
{
    Q_OBJECT

private slots:
    void gapBetweenTwoRuns_data();
    void gapBetweenTwoRuns();
};

namespace {

SettingsRecord Settings(quint16 port)
{
    SettingsRecord record;
    record.Host = "127.0.0.1";
    record.Port = port;
    record.Interface = "eth0";
    record.Password = Daemon::Password;
    return record;
}

/// One run of the monitor with its usage record: connects, waits for the counters' answer and for
/// samples, lets `during` change the counters and waits for their sample, then ends as the program
/// ends.
struct MonitorRun
{
    explicit MonitorRun(quint16 port)
        : wired(Settings(port))
        , usage(wired.monitor, QString())
    {
        usage.Start();
        wired.monitor.SetUsage(&usage);
    }
    ~MonitorRun()
    {
        wired.monitor.SetUsage(nullptr);
        usage.Flush();
    }
    WiredMonitor wired;
    UsageKeeper usage;
};

} // namespace

void TestUsageGapFill::gapBetweenTwoRuns_data()
{
    QTest::addColumn<bool>("sameBoot");
    QTest::newRow("same boot: filled") << true;
    QTest::newRow("another boot: not watched") << false;
}

void TestUsageGapFill::gapBetweenTwoRuns()
{
    QFETCH(bool, sameBoot);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    Daemon daemon;
    const QString bootId = daemon.Path("boot_id");
    Daemon::WriteFile(bootId, "0b6a1f38-5a4e-4d0c-9f3c-1b2d3e4f5a6b\n");
    daemon.WriteCounters({{"eth0", 1000, 2000}});
    QVERIFY(daemon.Start({"--boot-id-file", bootId}));
    {
        MonitorRun run(daemon.Port());
        run.wired.monitor.ResetAndConnect();
        QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().contains("read the counters of eth0"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run.wired.State().FRecvHistory.size() >= 2, 10000);
        daemon.WriteCounters({{"eth0", 1500, 2100}});
        QTRY_VERIFY_WITH_TIMEOUT(run.wired.State().FCurRecv == 500, 10000);
    }
    // Between the runs: 8000 bytes received and 3000 sent that no monitor saw.
    daemon.WriteCounters({{"eth0", 9500, 5100}});
    if (!sameBoot)
        Daemon::WriteFile(bootId, "7f00aa11-0000-4000-8000-123456789abc\n");
    QTest::qWait(1500); // a gap of whole seconds
    {
        MonitorRun run(daemon.Port());
        run.wired.monitor.ResetAndConnect();
        QTRY_VERIFY_WITH_TIMEOUT(daemon.Log().count("read the counters of eth0") >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run.wired.State().FRecvHistory.size() >= 2, 10000);
    }

    SqliteUsageStore store(SqliteUsageStore::DefaultPath());
    QCOMPARE(store.Open(SqliteUsageStore::Mode::ReadOnly), std::string());
    const UsageKey key{UsageKinds::Sorvaned, "127.0.0.1", daemon.Port(), "eth0"};
    std::vector<UsageHour> hours;
    QCOMPARE(store.ReadHours(key, 0, INT64_MAX, hours), std::string());
    QVERIFY(!hours.empty());
    UsageHour sum;
    for (const UsageHour& h : hours) {
        sum.Received += h.Received;
        sum.Sent += h.Sent;
        sum.SecondsWatched += h.SecondsWatched;
        sum.SecondsFilled += h.SecondsFilled;
    }
    QCOMPARE(sum.Received, std::uint64_t(sameBoot ? 500 + 8000 : 500));
    QCOMPARE(sum.Sent, std::uint64_t(sameBoot ? 100 + 3000 : 100));
    if (sameBoot)
        QVERIFY2(sum.SecondsFilled >= 1 && sum.SecondsFilled <= 30,
                 qPrintable(QString::number(sum.SecondsFilled)));
    else
        QCOMPARE(sum.SecondsFilled, 0);
}

QTEST_GUILESS_MAIN(TestUsageGapFill)
#include "TestUsageGapFill.moc"
