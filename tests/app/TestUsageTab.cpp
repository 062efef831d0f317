// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneForm.h"
#include "UsageChartBox.h"
#include "UsageTab.h"

#include "Fakes.h"
#include "Printing.h"

#include <SqliteUsageStore.h>
#include <UsageCalendar.h>

#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace {

// Amounts come first and the rest has defaults, so a test that looks only at numbers can write
// Bar(5, 6).
UsageBar Bar(std::uint64_t received, std::uint64_t sent, UsageCoverage coverage = UsageCoverage::Watched,
             std::string title = "day")
{
    return UsageBar{"", std::move(title), received, sent, coverage};
}

/// 31 days and 12 months, each bar's amounts telling which it is.
UsageSummary Summary()
{
    UsageSummary summary;
    // The last day, i = 30, has 31000 bytes received and 31 sent. The expected table cells are
    // worked out from these.
    for (int i = 0; i < 31; ++i)
        summary.Days.push_back(Bar(1000 * std::uint64_t(i + 1), std::uint64_t(i + 1), UsageCoverage::Watched,
                                   "day " + std::to_string(i)));
    // The last month has 12 GB received and 12 MB sent. The cast comes before the shift because 2
    // << 30 already overflows an int.
    for (int i = 0; i < 12; ++i)
        summary.Months.push_back(Bar(std::uint64_t(i + 1) << 30, std::uint64_t(i + 1) << 20,
                                     UsageCoverage::Watched, "month " + std::to_string(i)));
    return summary;
}

} // namespace

// Lets a whole summary be a column in a data table. The tests below put their own function into
// Load, except windowReadsTheRecordOfItsSettings, where the main window's tab reads a real
// database.
Q_DECLARE_METATYPE(UsageSummary)

class TestUsageTab : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyWhileInView();
    void tableShowsTheLastBars_data();
    void tableShowsTheLastBars();
    void chartToolTipGivesTheBarUnderThePointer();
    void errorAndAllowanceLines();
    void windowReadsTheRecordOfItsSettings();
};

void TestUsageTab::readsOnlyWhileInView()
{
    QTabWidget window;
    auto* general = new QWidget;
    window.addTab(general, QStringLiteral("General"));
    // The tab widget becomes the parent of both pages and deletes them with itself.
    auto* tab = new UsageTab;
    window.addTab(tab, QStringLiteral("Usage"));
    int reads = 0;
    tab->Load = [&reads] {
        ++reads;
        return Summary();
    };
    window.setCurrentWidget(tab); // the window is hidden: nothing is read
    QCoreApplication::processEvents();
    QCOMPARE(reads, 0);
    window.setCurrentWidget(general);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(reads, 0); // shown, but another tab is in view
    window.setCurrentWidget(tab);
    // Read during the switch itself, with no trip through the event loop.
    QCOMPARE(reads, 1);
    // The last day's 31000 bytes: 31000 / 1024 = 30.27.
    QCOMPARE(tab->Cell(UsageTab::Today, 0), QStringLiteral("30.27KB"));
    window.setCurrentWidget(general);
    window.setCurrentWidget(tab);
    QCOMPARE(reads, 2); // every time it comes into view
    window.hide();
    // Hiding the window must not cause another read.
    QCOMPARE(reads, 2);
}

void TestUsageTab::tableShowsTheLastBars_data()
{
    QTest::addColumn<UsageSummary>("summary");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("cells");
    const UsageSummary full = Summary();
    // The last bar of Days is today. The third cell is the sum: 31031 / 1024 = 30.30.
    QTest::newRow("today") << full << int(UsageTab::Today)
                           << QStringList{"30.27KB", "31.00 bytes", "30.30KB"};
    // The bar before the last: 30000 / 1024 = 29.30, and 30030 / 1024 = 29.33 for the sum.
    QTest::newRow("yesterday") << full << int(UsageTab::Yesterday)
                               << QStringList{"29.30KB", "30.00 bytes", "29.33KB"};
    // The 12 MB sent add 12 / 1024 = 0.01 to the 12 GB received.
    QTest::newRow("this month") << full << int(UsageTab::ThisMonth)
                                << QStringList{"12.00GB", "12.00MB", "12.01GB"};
    QTest::newRow("last month") << full << int(UsageTab::LastMonth)
                                << QStringList{"11.00GB", "11.00MB", "11.01GB"};
    UsageSummary unwatched = full;
    // A day that was not watched shows dashes, since zeros would claim that nothing was
    // transferred.
    unwatched.Days.back() = Bar(0, 0, UsageCoverage::NotWatched);
    QTest::newRow("today not watched") << unwatched << int(UsageTab::Today) << QStringList{"–", "–", "–"};
    UsageSummary first;
    // With a single bar, that bar is today and there is none before it to show as yesterday.
    first.Days = {Bar(5, 6)};
    first.Months = {Bar(5, 6)};
    QTest::newRow("no yesterday yet") << first << int(UsageTab::Yesterday) << QStringList{"–", "–", "–"};
    QTest::newRow("first day") << first << int(UsageTab::Today)
                               << QStringList{"5.00 bytes", "6.00 bytes", "11.00 bytes"};
    QTest::newRow("nothing read") << UsageSummary{{}, {}, "Usage record: locked"} << int(UsageTab::LastMonth)
                                  << QStringList{"–", "–", "–"};
}

void TestUsageTab::tableShowsTheLastBars()
{
    QFETCH(UsageSummary, summary);
    QFETCH(int, row);
    QFETCH(QStringList, cells);
    UsageTab tab;
    tab.Load = [summary] { return summary; };
    // The tab is never shown here, so the read has to be asked for.
    tab.Reload();
    for (int c = 0; c < 3; ++c)
        QCOMPARE(tab.Cell(UsageTab::Row(row), c), cells[c]);
}

void TestUsageTab::chartToolTipGivesTheBarUnderThePointer()
{
    UsageTab tab;
    tab.Load = [] { return Summary(); };
    tab.resize(400, 220);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto* days = tab.findChild<UsageChartBox*>(QStringLiteral("pbDays"));
    auto* months = tab.findChild<UsageChartBox*>(QStringLiteral("pbMonths"));
    QVERIFY(days && months);
    // Makes sure that the layout has given the chart real room before points inside it are worked
    // out.
    QVERIFY(days->width() > 100 && days->height() > 40);
    QCOMPARE(days->Picture().size(), days->size());
    UsageChartPainter painter;
    // The first bar, one in the middle and the last, so that a drift in the column positions would
    // show.
    for (const std::size_t bar : {std::size_t(0), std::size_t(17), std::size_t(30)}) {
        // Asks the painter for the bar's left and right edges, so the test points at the middle of
        // the column without repeating the layout sums.
        const auto [left, right] = UsageChartPainter::Columns(days->size(), 31, bar);
        const QString text = days->ToolTipAt(QPoint((left + right) / 2, days->height() / 2));
        QCOMPARE(text, QString::fromStdString(painter.ToolTip(Summary().Days[bar])));
        QVERIFY(text.startsWith(QStringLiteral("day %1\n").arg(bar)));
    }
    // Two pixels from the right edge lies the last of the 12 months, which is number 11.
    QVERIFY(months->ToolTipAt(QPoint(months->width() - 2, 5)).startsWith(QStringLiteral("month 11\n")));
    // Left of the chart there is no bar, and so no text.
    QCOMPARE(months->ToolTipAt(QPoint(-1, 5)), QString());
}

void TestUsageTab::errorAndAllowanceLines()
{
    UsageTab tab;
    // A child of a hidden window is never visible, so the tab is shown before the labels are
    // checked. Load is still unset at this point.
    tab.show();
    auto* error = tab.findChild<QLabel*>(QStringLiteral("lblUsageError"));
    auto* allowance = tab.findChild<QLabel*>(QStringLiteral("lblAllowance"));
    QVERIFY(error && allowance);
    tab.Load = [] { return UsageSummary{{}, {}, "Usage record: cannot open the database"}; };
    tab.Reload();
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("Usage record: cannot open the database"));
    tab.Load = [] { return Summary(); };
    // A read that succeeds takes the earlier error away.
    tab.Reload();
    QVERIFY(!error->isVisible());
    QVERIFY(!allowance->isVisible());
    // The caller gives only the amounts; the tab puts "Allowance: " in front.
    tab.SetAllowanceText(QStringLiteral("80.00 GB of 100.00 GB received and sent this month (80 %)"));
    QVERIFY(allowance->isVisible());
    QCOMPARE(allowance->text(),
             QStringLiteral("Allowance: 80.00 GB of 100.00 GB received and sent this month (80 %)"));
    tab.SetAllowanceText(QString());
    QVERIFY(!allowance->isVisible());
}

void TestUsageTab::windowReadsTheRecordOfItsSettings()
{
    QTemporaryDir folder;
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = 1; // nobody answers: the tab reads the record all the same
    settings.Interface = "eth7";
    FakeSettingsStore settingsStore(settings);
    FormEnvironment environment;
    environment.TitleBarHeight = 19;
    // Only the path is set. The file does not exist until the store below opens it, and the
    // temporary folder removes it at the end.
    environment.UsageDatabase = folder.filePath(QStringLiteral("usage.db"));
    TSorvaneForm form(settingsStore, environment);
    // The key under which usage is looked up is built from the host, port and interface in the
    // settings. The records written below have to carry the same key to be found.
    QCOMPARE(form.CurrentUsageKey(), (UsageKey{UsageKinds::Sorvaned, "127.0.0.1", 1, "eth7"}));
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("pagemain"));
    auto* tab = form.findChild<UsageTab*>(QStringLiteral("tabUsage"));
    auto* error = form.findChild<QLabel*>(QStringLiteral("lblUsageError"));
    QVERIFY(pages && tab && error);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    pages->setCurrentWidget(tab); // no database yet
    QCOMPARE(error->text(), QStringLiteral("No usage recorded yet."));
    QCOMPARE(tab->Cell(UsageTab::Today, 2), QStringLiteral("–"));

    {
        // The store lives only in this block, so it is gone before the tab reads the file.
        SqliteUsageStore store(form.UsageDatabase());
        QCOMPARE(store.Open(), std::string());
        // Day and hour are both taken from this one moment, so they cannot disagree when the clock
        // moves on.
        const std::int64_t now = std::time(nullptr);
        const int today = UsageCalendar::DayOf(now);
        const std::int64_t hour = UsageCalendar::HourStart(now);
        UsageWrite write;
        // 3072 bytes received and 1024 sent, 4096 together: these give the three cells checked at
        // the end.
        write.Keys.push_back(
            {form.CurrentUsageKey(), {UsageHour{hour, today, 3072, 1024, 60, 0, FillOrigin::None}}});
        // If the interface were left out of the lookup, today's received amount would be 1003071
        // bytes, or 979.56KB, and not 3.00KB.
        write.Keys.push_back(
            {UsageKey{UsageKinds::Sorvaned, "127.0.0.1", 1, "eth8"},
             {UsageHour{hour, today, 999999, 0, 60, 0, FillOrigin::None}}}); // another interface
        QCOMPARE(store.Write(write), std::string());
    }
    // The tab reads when it comes into view, so it has to be left and opened again to see the new
    // records.
    pages->setCurrentIndex(0);
    pages->setCurrentWidget(tab);
    QVERIFY(!error->isVisible());
    QCOMPARE(tab->Cell(UsageTab::Today, 0), QStringLiteral("3.00KB"));
    // Exactly 1024 is still written in bytes, with a separator for the thousands.
    QCOMPARE(tab->Cell(UsageTab::Today, 1), QStringLiteral("1,024.00 bytes"));
    // The month is summed from the same hour record: 4096 / 1024 = 4.
    QCOMPARE(tab->Cell(UsageTab::ThisMonth, 2), QStringLiteral("4.00KB"));
}

QTEST_MAIN(TestUsageTab)
#include "TestUsageTab.moc"
