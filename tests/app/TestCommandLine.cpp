// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "SqliteUsageStore.h"
#include "UsageCalendar.h"
#include "UsageExport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <ctime>

/// The program's commands that need no display, run as a user runs them: without DISPLAY,
/// WAYLAND_DISPLAY or a Qt platform, the usage database in a data folder of the test's own.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void usageFails_data();
    void usageFails();
    void usagePrintsTheStoredDays_data();
    void usagePrintsTheStoredDays();

private:
    struct Run
    {
        // Stays -1 when the program did not finish or crashed. The tests expect 0 or 2, so neither
        // case can pass for a proper exit.
        int Code = -1;
        QByteArray Out;
        QByteArray Err;
    };
    Run Sorvane(const QStringList& arguments);
    /// Stores one hour at 10:00 local today and one yesterday, for the default profile or another.
    void StoreDays(const QString& profile);

    std::unique_ptr<QTemporaryDir> FData;
};

// Qt Test calls this before each test function and again before each data row. Every run thus
// starts with an empty data folder, which the rows without a database need, and the assignment
// deletes the previous folder.
void TestCommandLine::init()
{
    FData = std::make_unique<QTemporaryDir>();
    QVERIFY(FData->isValid());
}

TestCommandLine::Run TestCommandLine::Sorvane(const QStringList& arguments)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform variable goes too: a value such as "offscreen" inherited from the test run
    // would hide that a command needs a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    // The same folder that StoreDays writes to, so the program finds the database prepared for it.
    env.insert("XDG_DATA_HOME", FData->path());
    env.insert("TZ", "Europe/Berlin");
    // Keeps the language and number format of the machine out of the output that is compared word
    // for word.
    env.insert("LC_ALL", "C");
    program.setProcessEnvironment(env);
    program.start(SORVANE_PROGRAM, arguments);
    Run run;
    // False after 20 seconds, and also when the program could not be started; in both cases the
    // result keeps its -1.
    if (!program.waitForFinished(20000)) {
        program.kill(); // this test's own child
        program.waitForFinished();
        return run;
    }
    run.Code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Out = program.readAllStandardOutput();
    run.Err = program.readAllStandardError();
    return run;
}

void TestCommandLine::StoreDays(const QString& profile)
{
    // Set in the test's own process, because DefaultPath is worked out here and has to name the
    // file that the child will look for.
    qputenv("XDG_DATA_HOME", QFile::encodeName(FData->path()));
    SqliteUsageStore store(SqliteUsageStore::DefaultPath(profile));
    QCOMPARE(store.Open(), std::string());
    const int today = UsageCalendar::DayOf(std::time(nullptr));
    const int yesterday = UsageCalendar::AddDays(today, -1);
    // Ten hours after the day's start lies well inside the day, so the hour cannot fall into a
    // neighbouring one even when the clocks change.
    const std::int64_t todayTen = UsageCalendar::DayStart(today) + 10 * 3600;
    const std::int64_t yesterdayTen = UsageCalendar::DayStart(yesterday) + 10 * 3600;
    UsageWrite write;
    // The quote and the comma in the interface name force quoting in CSV and escaping in JSON.
    // Yesterday's hour is half watched and half filled in, 1800 seconds each; today's is watched
    // in full.
    write.Keys.push_back({{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth\"0,x"},
                          {{yesterdayTen, yesterday, 5000, 700, 1800, 1800, FillOrigin::Counters},
                           {todayTen, today, 1'500'000, 20'000, 3600, 0, FillOrigin::None}}});
    QCOMPARE(store.Write(write), std::string());
}

void TestCommandLine::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray("--usage");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("--profile <NAME>");
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray("sorvane 1.");
    // Checks that the version is printed even when another option with a value comes first.
    QTest::newRow("-v after --profile") << QStringList{"--profile", "work", "-v"} << QByteArray("sorvane 1.");
}

void TestCommandLine::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    const Run run = Sorvane(arguments);
    QCOMPARE(run.Code, 0);
    QVERIFY2(run.Out.contains(expected), run.Out.constData());
}

void TestCommandLine::usageFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<QByteArray>("message");
    // The one row without a stored database; in the others it exists, so the failure has to come
    // from the arguments.
    QTest::newRow("no database") << QStringList{"--usage"} << false
                                 << QByteArray("there is no usage database");
    // The default profile's database is there, yet the message must name the file of the profile
    // asked for: one profile never falls back to another.
    QTest::newRow("no database of the profile")
        << QStringList{"--usage", "--profile", "work"} << true << QByteArray("Sorvane-work.db");
    QTest::newRow("unknown format") << QStringList{"--usage", "--format", "xml"} << true
                                    << QByteArray("--format takes csv or json");
    QTest::newRow("no days") << QStringList{"--usage", "--days", "0"} << true << QByteArray("--days takes");
    QTest::newRow("days not a number")
        << QStringList{"--usage", "--days", "x"} << true << QByteArray("--days takes");
    // A profile name becomes part of a file name, so one that contains a path is refused.
    QTest::newRow("invalid profile") << QStringList{"--usage", "--profile", "../x"} << true
                                     << QByteArray("invalid profile name");
    QTest::newRow("unknown option") << QStringList{"--usage", "--colour"} << true << QByteArray("colour");
}

void TestCommandLine::usageFails()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDatabase);
    QFETCH(QByteArray, message);
    if (withDatabase)
        StoreDays({});
    const Run run = Sorvane(arguments);
    // All these failures share exit code 2 and leave standard output empty, so a script reading
    // the output never takes an error for data.
    QCOMPARE(run.Code, 2);
    QVERIFY2(run.Err.contains(message), run.Err.constData());
    QVERIFY(run.Out.isEmpty());
}

void TestCommandLine::usagePrintsTheStoredDays_data()
{
    const int today = UsageCalendar::DayOf(std::time(nullptr));
    const int yesterday = UsageCalendar::AddDays(today, -1);
    auto day = [](int d) { return QByteArray::fromStdString(UsageDayText(d)); };
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray header = "kind,host,port,interface,day,received,sent,total,seconds_watched,seconds_"
                              "filled,seconds_not_watched\n";
    // The quote inside the name is doubled and the field is quoted. Yesterday's total is 5000 +
    // 700 = 5700, and its unwatched time is the day's length less the 1800 + 1800 seconds covered:
    // 82800 on a day of 24 hours. The length is asked for because a day with a clock change has 23
    // or 25 hours. TODAY stands in for a number that depends on when the test runs.
    const QByteArray csv =
        header + "sorvaned,10.0.0.2,4664,\"eth\"\"0,x\"," + day(yesterday) + ",5000,700,5700,1800,1800," +
        QByteArray::number(UsageCalendar::SecondsInDay(yesterday) - 3600) + "\n" +
        "sorvaned,10.0.0.2,4664,\"eth\"\"0,x\"," + day(today) + ",1500000,20000,1520000,3600,0,TODAY\n";
    QTest::newRow("csv") << QStringList{"--usage", "--days", "2", "--format", "csv"} << QString() << csv;
    QTest::newRow("csv of a profile")
        << QStringList{"--profile", "work", "--usage", "--days=2", "--format=csv"} << QString("work") << csv;
    // One day means today alone, so the expected text is the header and the last row of the longer
    // output.
    QTest::newRow("one day") << QStringList{"--usage", "--days", "1", "--format", "csv"} << QString()
                             << header + csv.mid(csv.lastIndexOf("sorvaned,"));
    // In JSON the quote in the name is escaped with a backslash. TODAY has no quotes because it
    // takes the place of a number.
    const QByteArray json =
        "[\n {\"kind\": \"sorvaned\", \"host\": \"10.0.0.2\", \"port\": 4664, \"interface\": \"eth\\\"0,x\", "
        "\"days\": [\n  {\"day\": \"" +
        day(today) +
        "\", \"received\": 1500000, \"sent\": 20000, \"total\": 1520000, \"seconds_watched\": 3600, "
        "\"seconds_filled\": 0, \"seconds_not_watched\": TODAY}\n ]}\n]\n";
    QTest::newRow("json") << QStringList{"--usage", "--days", "1", "--format", "json"} << QString() << json;
    // The table is made for reading, so only a part is looked for: today's 1,520,000 bytes as 1.52
    // MB.
    QTest::newRow("table") << QStringList{"--usage", "--days", "2"} << QString() << QByteArray("1.52 MB");
}

void TestCommandLine::usagePrintsTheStoredDays()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, profile);
    QFETCH(QByteArray, expected);
    StoreDays(profile);
    const int today = UsageCalendar::DayOf(std::time(nullptr));
    // The seconds of today gone by are taken before and after the run. The program reads the clock
    // somewhere between, so its figure has to lie between the two.
    const std::int64_t before = std::time(nullptr) - UsageCalendar::DayStart(today);
    const Run run = Sorvane(arguments);
    const std::int64_t after = std::time(nullptr) - UsageCalendar::DayStart(today);
    QVERIFY2(run.Code == 0, run.Err.constData());
    // The remark about filling comes from yesterday's hour, half of which was filled in from
    // counters.
    if (QByteArray(QTest::currentDataTag()) == "table") {
        QVERIFY2(run.Out.contains(expected) && run.Out.contains("(filled in part)"), run.Out.constData());
        return;
    }
    // Today counts only the seconds gone by: its stored hour is watched, the rest of the day so far
    // not, and what is still to come not at all.
    static const QRegularExpression todayNotWatched(
        QStringLiteral("(%1[^\\n]*(?:,|\"seconds_not_watched\": ))(\\d+)")
            .arg(QString::fromStdString(UsageDayText(today))));
    QString out = QString::fromUtf8(run.Out);
    // The pattern starts at today's date and runs greedily along that line, so the second group
    // catches the last number: the final CSV column, or the value after the JSON key.
    const QRegularExpressionMatch match = todayNotWatched.match(out);
    QVERIFY2(match.hasMatch(), run.Out.constData());
    const std::int64_t notWatched = match.captured(2).toLongLong();
    // The stored hour is taken off the time gone by: at 15:00 that is 54000 - 3600 = 50400
    // seconds. Before 01:00 the difference would be negative, at 00:30 for example 1800 - 3600, so
    // the bounds stop at 0.
    QVERIFY2(
        notWatched >= std::max<std::int64_t>(before - 3600, 0) &&
            notWatched <= std::max<std::int64_t>(after - 3600, 0),
        qPrintable(
            QString("%1 s not watched, %2 to %3 s of today gone").arg(notWatched).arg(before).arg(after)));
    // Only the checked digits are replaced, so everything else in the output can be compared
    // exactly.
    out.replace(match.capturedStart(2), match.capturedLength(2), QStringLiteral("TODAY"));
    QCOMPARE(out.toUtf8(), expected);
}

// Runs with a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
