// SPDX-License-Identifier: GPL-3.0-or-later
// The allowance's notices as a desktop's notification service receives them, on a bus of the test's
// own with a stand-in service; and the status bar's text where no service takes them.
#include "AllowanceAlerts.h"
#include "SorvaneForm.h"
#include "TrayIcon.h"

#include "Fakes.h"
#include "Printing.h"
#include "PrivateBus.h"

#include <DesktopNotifications.h>
#include <SqliteUsageStore.h>
#include <UsageCalendar.h>

#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace {

constexpr std::uint64_t GB = 1'000'000'000;
// A month is named by the text of its first day. The mark is that text, a space and the threshold
// told, such as "2026-12-01 80".
const std::string Dec = "2026-12-01";
const std::string Jan = "2027-01-01";

QByteArray Notice(const char* summary, const char* body)
{
    return QByteArray("notify Sorvane|") + summary + '|' + body;
}

} // namespace

class TestAllowanceAlerts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachThresholdOncePerMonthAcrossRestarts();
    void withoutServiceTheTextGoesToTheStatusBar();
    void useTextFollowsTheAllowance_data();
    void useTextFollowsTheAllowance();
    void windowShowsTheUseAndTheUntoldNotice();
    void windowChecksTheStoredAllowanceAtStart();

private:
    std::unique_ptr<PrivateBus> FBus;
};

void TestAllowanceAlerts::initTestCase()
{
    // One bus serves all tests. If it fails to start, the failure here keeps Qt Test from running
    // the others.
    FBus = std::make_unique<PrivateBus>();
    QVERIFY2(!FBus->Address().isEmpty(), "dbus-daemon did not start");
}

void TestAllowanceAlerts::eachThresholdOncePerMonthAcrossRestarts()
{
    NotificationServer server;
    QVERIFY(server.Start(FBus->Address()));
    DesktopNotifications notices(FBus->Address());
    // Declared outside both blocks because it plays the stored value: it must outlive the first
    // instance to be given to the second.
    std::string mark;
    {
        AllowanceAlerts alerts(notices, mark);
        connect(&alerts, &AllowanceAlerts::MarkChanged, this, [&mark](const std::string& m) { mark = m; });
        // With both directions counted, the thresholds lie at 80 GB and 100 GB of received plus
        // sent. In the loop below 10 and 79 GB stay under the first, 80 GB meets it exactly and is
        // told, and the later totals find it already marked.
        alerts.SetAllowance(Allowance{100 * GB, AllowanceDirection::Both});
        alerts.SetFormat(NumberSeparators{}, UnitSystem::BytesDecimal);
        // Checked every minute: the same threshold is crossed many times over, told once.
        for (const std::uint64_t received : {10 * GB, 79 * GB, 80 * GB, 81 * GB, 85 * GB, 85 * GB})
            alerts.MonthTotals(Dec, received, 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 1, 10000); // the event loop sends them
        QCOMPARE(mark, Dec + " 80");
    }
    {
        AllowanceAlerts alerts(notices, mark); // the next start
        connect(&alerts, &AllowanceAlerts::MarkChanged, this, [&mark](const std::string& m) { mark = m; });
        alerts.SetAllowance(Allowance{100 * GB, AllowanceDirection::Both});
        alerts.SetFormat(NumberSeparators{}, UnitSystem::BytesDecimal);
        // 86 GB is past 80 %, but the mark handed over says that December's 80 % was told, so this
        // stays silent.
        alerts.MonthTotals(Dec, 86 * GB, 0);
        // 90 + 10 = 100 GB reaches the allowance exactly and gives the second notice; the 130 GB
        // of the next call add nothing.
        alerts.MonthTotals(Dec, 90 * GB, 10 * GB);
        alerts.MonthTotals(Dec, 120 * GB, 10 * GB);
        // A new month starts afresh: 2 GB is below its 80 %, then 40 + 41 = 81 GB crosses it and
        // is told although December's was.
        alerts.MonthTotals(Jan, 2 * GB, 0);
        alerts.MonthTotals(Jan, 40 * GB, 41 * GB);
    }
    // The notices of one connection arrive in order: a notice told twice would show up before the last.
    QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 3, 10000);
    // The wait above ends as soon as the third notice is in; this gives a surplus fourth time to
    // arrive before the exact comparison.
    QTest::qWait(200);
    QCOMPARE(server.Notices(), (QList<QByteArray>{
                                   Notice("Sorvane: 80 % of the monthly allowance used",
                                          "80.00 GB of 100.00 GB received and sent this month (80 %)"),
                                   Notice("Sorvane: monthly allowance used up",
                                          "100.00 GB of 100.00 GB received and sent this month (100 %)"),
                                   Notice("Sorvane: 80 % of the monthly allowance used",
                                          "81.00 GB of 100.00 GB received and sent this month (81 %)"),
                               }));
    // The mark holds one month only: January has taken December's place.
    QCOMPARE(mark, Jan + " 80");
}

void TestAllowanceAlerts::withoutServiceTheTextGoesToTheStatusBar()
{
    DesktopNotifications notices(FBus->Address()); // nobody serves notices on this bus
    AllowanceAlerts alerts(notices, std::string());
    QSignalSpy status(&alerts, &AllowanceAlerts::StatusText);
    // Only sent bytes count, so the 5 GB received are ignored. Half a GB is 50 % and silent; the
    // next total jumps to 100 %, crossing both thresholds at once, and only the higher one is
    // told.
    alerts.SetAllowance(Allowance{GB, AllowanceDirection::Sent});
    alerts.SetFormat(NumberSeparators{}, UnitSystem::BytesDecimal);
    alerts.MonthTotals(Dec, 5 * GB, GB / 2);
    alerts.MonthTotals(Dec, 5 * GB, GB);
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 500); // the 100 % notice only: 80 % was never reached alone
    // The status bar has a single line, so the notice's summary and body are joined with a colon.
    QCOMPARE(
        status.first().first().toString(),
        QStringLiteral("Sorvane: monthly allowance used up: 1.00 GB of 1.00 GB sent this month (100 %)"));
}

void TestAllowanceAlerts::useTextFollowsTheAllowance_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // The test reports 3 GB received and 1 GB sent for every row: 3 of 10 GB is 30 %, 1 of 10 GB
    // is 10 %, and 3 + 1 of 8 GB is 50 %.
    QTest::newRow("received") << int(AllowanceDirection::Received) << quint64(10 * GB)
                              << QStringLiteral("3.00 GB of 10.00 GB received this month (30 %)");
    QTest::newRow("sent") << int(AllowanceDirection::Sent) << quint64(10 * GB)
                          << QStringLiteral("1.00 GB of 10.00 GB sent this month (10 %)");
    QTest::newRow("both") << int(AllowanceDirection::Both) << quint64(8 * GB)
                          << QStringLiteral("4.00 GB of 8.00 GB received and sent this month (50 %)");
    // An allowance of 0 bytes means that none is set, so there is no text at all.
    QTest::newRow("no allowance") << int(AllowanceDirection::Both) << quint64(0) << QString();
}

void TestAllowanceAlerts::useTextFollowsTheAllowance()
{
    QFETCH(int, direction);
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    DesktopNotifications notices(FBus->Address());
    AllowanceAlerts alerts(notices, std::string());
    QSignalSpy changed(&alerts, &AllowanceAlerts::UseTextChanged);
    alerts.SetFormat(NumberSeparators{}, UnitSystem::BytesDecimal);
    alerts.SetAllowance(Allowance{bytes, AllowanceDirection(direction)});
    QCOMPARE(alerts.UseText(), QString()); // nothing to say before the first totals
    alerts.MonthTotals(Dec, 3 * GB, 1 * GB);
    QCOMPARE(alerts.UseText(), text);
    // The signal must come once, with the totals. Setting the format and the allowance before them
    // emits nothing, and without an allowance the text stays empty and never changes.
    QCOMPARE(changed.size(), text.isEmpty() ? 0 : 1);
}

void TestAllowanceAlerts::windowShowsTheUseAndTheUntoldNotice()
{
    QTemporaryDir folder;
    FakeSettingsStore store;
    FormEnvironment environment;
    environment.TitleBarHeight = 19;
    environment.NotificationBus = FBus->Address(); // nobody serves notices there
    // A database in the temporary folder keeps the test away from the user's own usage data.
    environment.UsageDatabase = folder.filePath(QStringLiteral("usage.db"));
    TSorvaneForm form(store, environment);
    auto* status = form.findChild<QStatusBar*>(QStringLiteral("sbSV"));
    auto* panels = form.findChild<QWidget*>(QStringLiteral("sbSVPanels"));
    auto* allowance = form.findChild<QLabel*>(QStringLiteral("lblAllowance"));
    QVERIFY(status && panels && allowance);

    form.Alerts().SetAllowance(Allowance{10 * GB, AllowanceDirection::Received});
    form.Alerts().MonthTotals(Dec, 8 * GB, 5 * GB); // the window is hidden
    // The window formats in binary units: 8,000,000,000 / 1024³ is 7.45 and 10,000,000,000 / 1024³
    // is 9.31. The percentage comes from the bytes, 8 of 10, and the 5 GB sent do not count.
    const QString use = QStringLiteral("7.45GB of 9.31GB received this month (80 %)");
    QVERIFY(form.Tray().Hint().endsWith(u'\n' + use));
    QCOMPARE(allowance->text(), QStringLiteral("Allowance: ") + use);
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(),
                              QStringLiteral("Sorvane: 80 % of the monthly allowance used: ") + use, 10000);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // QStatusBar hides its ordinary widgets while a temporary message shows, and clearing the
    // message brings them back.
    QVERIFY(panels->isHidden()); // the message in their place
    status->clearMessage();
    QVERIFY(!panels->isHidden());
}

void TestAllowanceAlerts::windowChecksTheStoredAllowanceAtStart()
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("usage.db"));
    const std::int64_t now = std::time(nullptr);
    {
        // The block ends this store's life before the window opens the same database.
        SqliteUsageStore store(database.toStdString());
        QCOMPARE(store.Open(), std::string());
        UsageWrite write;
        // The kind, host, port and interface must match the settings below, or the window would
        // not count this hour. Its 3 + 6 = 9 GB are 90 % of the 10 GB allowance: past 80 % and
        // short of 100 %, so exactly one notice is due.
        write.Keys.push_back({UsageKey{UsageKinds::Sorvaned, "127.0.0.1", 1, "eth7"},
                              {UsageHour{UsageCalendar::HourStart(now), UsageCalendar::DayOf(now), 3 * GB,
                                         6 * GB, 60, 0, FillOrigin::None}}});
        QCOMPARE(store.Write(write), std::string());
    }
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = 1;
    settings.Interface = "eth7";
    // The settings keep the allowance as text, in plain bytes.
    settings.Allowance = std::to_string(10 * GB);
    settings.AllowanceDirection = "both";
    FakeSettingsStore store(settings);
    FormEnvironment environment;
    environment.TitleBarHeight = 19;
    environment.NotificationBus = FBus->Address();
    environment.UsageDatabase = database;
    NotificationServer server;
    // The server outlives both windows, so its list counts the notices of both starts together.
    QVERIFY(server.Start(FBus->Address()));
    {
        // No totals are reported by hand here: the tooltip has to come from the stored hour alone.
        // 9,000,000,000 / 1024³ gives the 8.38.
        TSorvaneForm form(store, environment);
        QVERIFY(form.Tray().Hint().endsWith(
            QStringLiteral("\n8.38GB of 9.31GB received and sent this month (90 %)")));
        QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 1, 10000);
        QVERIFY(server.Notices().first().startsWith(
            "notify Sorvane|Sorvane: 80 % of the monthly allowance used|"));
    }
    // What was told is in the database: the next start tells nothing new.
    SqliteUsageStore kept(database.toStdString());
    QCOMPARE(kept.Open(SqliteUsageStore::Mode::ReadOnly), std::string());
    // Only the end is compared because the month in front depends on today's date. A missing mark
    // becomes an empty string and fails the check.
    QVERIFY(kept.Meta(TSorvaneForm::AllowanceMarkName).value_or("").ends_with(" 80"));
    {
        TSorvaneForm again(store, environment);
        // Leaves time for a wrongly repeated notice to arrive before the count is checked.
        QTest::qWait(300);
    }
    QCOMPARE(server.Notices().size(), 1);
}

QTEST_MAIN(TestAllowanceAlerts)
#include "TestAllowanceAlerts.moc"
