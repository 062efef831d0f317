// SPDX-License-Identifier: GPL-3.0-or-later
#include "Printing.h"
#include "SqliteUsageStore.h"
#include "UsageCalendar.h"
#include "UsagePrinting.h"
#include "UsageTotals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

/// The usage record's SQLite store on real files: rows adding up, totals, the meta table, the
/// file's place and mode, and the faults a database meets (damaged, read-only, full, not ours).
class TestSqliteUsageStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so it is not a test
    // itself. Each case therefore begins with an empty folder.
    void init();
    void hoursAddUpIntoDays();
    // Qt Test pairs this with the slot below by its _data suffix; the slot then runs once per row.
    void secondsOfAnHourAreCapped_data();
    void secondsOfAnHourAreCapped();
    void totalsPerDayAndMonth();
    void metaAndKeys();
    void placeAndMode();
    void damagedFileIsKeptAside();
    void readOnlyFolder();
    void fullDisk();
    void folderOfAnotherUser();
    void readOnlyModeNeedsAFile();

private:
    // Nothing in init() creates the Dalvor folder. Tests that open a store for writing rely on
    // Open() to make it, and those that need it earlier create it themselves.
    std::string DbPath() const { return (FDir->path() + "/Dalvor/Sorvane.db").toStdString(); }
    // Assigning a new folder in init() deletes the previous one with its files, so no database
    // outlives the case that made it.
    std::unique_ptr<QTemporaryDir> FDir;
};

namespace {

// The two keys differ in kind, port and interface but share the host, so rows of one that leaked
// into the other would show up in the sums.
const UsageKey Eth0{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth0"};
const UsageKey Wlan0{UsageKinds::NodeExporter, "10.0.0.2", 9100, "wlan0"};

// Local midnight of 2026-12-15 in Europe/Berlin (UTC+1).
constexpr std::int64_t Dec15 = 1797289200;

// The day is derived from start, so the two cannot disagree. It is a local date: the dates
// expected below hold only in a time zone where Dec15 is midnight.
UsageHour Hour(std::int64_t start, std::uint64_t rx, std::uint64_t tx, int watched, int filled = 0,
               FillOrigin origin = FillOrigin::None)
{
    return {start, UsageCalendar::DayOf(start), rx, tx, watched, filled, origin};
}

UsageWrite Rows(const UsageKey& key, std::vector<UsageHour> hours)
{
    UsageWrite write;
    write.Keys.push_back({key, std::move(hours)});
    return write;
}

// Permission bits do not stop root, so the tests about refused access have to take another way, or
// skip, when this is true.
bool IsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

void TestSqliteUsageStore::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    // When this fails, Qt Test does not run the test function, so no test works on an invalid
    // folder.
    QVERIFY(FDir->isValid());
}

void TestSqliteUsageStore::hoursAddUpIntoDays()
{
    SqliteUsageStore store(DbPath());
    QCOMPARE(store.Open(), std::string());
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 100, 10, 600), Hour(Dec15 + 3600, 5, 1, 3600)})),
             std::string());
    // Added onto the same hour, a day later in another write, and under another key.
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 2, 60), Hour(Dec15 + 86400, 7, 8, 30)})), std::string());
    QCOMPARE(store.Write(Rows(Wlan0, {Hour(Dec15, 1000, 1000, 3600)})), std::string());

    std::vector<UsageHour> hours;
    // Both ends of the range are included: the hour that begins exactly at Dec15 + 86400 is
    // expected back.
    QCOMPARE(store.ReadHours(Eth0, Dec15, Dec15 + 86400, hours), std::string());
    QCOMPARE(hours, (std::vector<UsageHour>{Hour(Dec15, 101, 12, 660), Hour(Dec15 + 3600, 5, 1, 3600),
                                            Hour(Dec15 + 86400, 7, 8, 30)}));
    std::vector<UsageDay> days;
    QCOMPARE(store.ReadDays(Eth0, 20261201, 20261231, days), std::string());
    // The 15th sums three additions in two hour rows: 100 + 5 + 1 = 106 received, 10 + 1 + 2 = 13
    // sent, 600 + 3600 + 60 = 4260 seconds watched.
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 106, 13, 4260, 0}, {20261216, 7, 8, 30, 0}}));
    // The vector still holds Eth0's two days here. The single day expected next shows that a read
    // replaces the contents and does not append to them.
    QCOMPARE(store.ReadDays(Wlan0, 20261215, 20261215, days), std::string());
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 1000, 1000, 3600, 0}}));
    // Bytes beyond 32 bits survive.
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15 + 7200, 5'000'000'000'000ULL, 1, 1)})), std::string());
    QCOMPARE(store.ReadDays(Eth0, 20261215, 20261215, days), std::string());
    // The new hour comes on top of the 106 bytes already stored for that day.
    QCOMPARE(days.at(0).Received, 5'000'000'000'106ULL);
}

// Each row gives the seconds of two writes to the same hour, then what must be stored. Watched and
// filled together may not exceed 3600, and watched seconds take precedence.
void TestSqliteUsageStore::secondsOfAnHourAreCapped_data()
{
    QTest::addColumn<int>("watched1");
    QTest::addColumn<int>("filled1");
    QTest::addColumn<int>("watched2");
    QTest::addColumn<int>("filled2");
    QTest::addColumn<int>("watched");
    QTest::addColumn<int>("filled");
    QTest::newRow("fits") << 1000 << 500 << 1000 << 500 << 2000 << 1000;
    QTest::newRow("watched over an hour") << 3000 << 0 << 3000 << 0 << 3600 << 0;
    // Watched becomes 3000 + 300 = 3300, which leaves room for 300, so the 600 filled seconds
    // stored earlier must shrink.
    QTest::newRow("filled gives way to watched") << 3000 << 600 << 300 << 0 << 3300 << 300;
    // Filled would add up to 4000, but 600 watched seconds leave only 3600 - 600 = 3000.
    QTest::newRow("filled over what is left") << 600 << 2000 << 0 << 2000 << 600 << 3000;
    // The limit also holds for values that are too large on their own: watched is cut to 3600 and
    // nothing is left for filled.
    QTest::newRow("one write over an hour") << 4000 << 4000 << 0 << 0 << 3600 << 0;
}

void TestSqliteUsageStore::secondsOfAnHourAreCapped()
{
    QFETCH(int, watched1);
    QFETCH(int, filled1);
    QFETCH(int, watched2);
    QFETCH(int, filled2);
    QFETCH(int, watched);
    QFETCH(int, filled);
    SqliteUsageStore store(DbPath());
    QCOMPARE(store.Open(), std::string());
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, watched1, filled1, FillOrigin::Counters)})),
             std::string());
    // This write carries no origin. The hour must still report FillOrigin::Counters afterwards, so
    // a later write without one does not erase it.
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, watched2, filled2)})), std::string());
    std::vector<UsageHour> hours;
    QCOMPARE(store.ReadHours(Eth0, Dec15, Dec15, hours), std::string());
    QCOMPARE(hours, (std::vector<UsageHour>{Hour(Dec15, 2, 2, watched, filled, FillOrigin::Counters)}));
    std::vector<UsageDay> days;
    QCOMPARE(store.ReadDays(Eth0, 20261215, 20261215, days), std::string());
    // The day has to show the capped seconds, not the sum of what was written.
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 2, 2, watched, filled}}));
}

void TestSqliteUsageStore::totalsPerDayAndMonth()
{
    SqliteUsageStore store(DbPath());
    QCOMPARE(store.Open(), std::string());
    // 14 and 15 November, 15 December: with months beginning on the 15th, three different months.
    const std::int64_t nov14 = UsageCalendar::DayStart(20261114);
    const std::int64_t nov15 = UsageCalendar::DayStart(20261115);
    QCOMPARE(store.Write(
                 Rows(Eth0, {Hour(nov14, 1, 2, 3600), Hour(nov15, 10, 20, 1800, 1800, FillOrigin::Counters),
                             Hour(Dec15, 100, 200, 60)})),
             std::string());

    std::vector<UsageTotal> totals;
    // Days without rows still get an entry, so the result has one element per day of the range, in
    // order.
    QCOMPARE(UsageByDay(store, Eth0, 20261214, 20261216, totals), std::string());
    QCOMPARE(totals.size(), std::size_t(3));
    QCOMPARE(totals[0], (UsageTotal{20261214, 20261214, 0, 0, 0, 0, 86400}));
    QCOMPARE(totals[1], (UsageTotal{20261215, 20261215, 100, 200, 60, 0, 86400}));
    // 86400 seconds in the day less 60 watched and 0 filled.
    QCOMPARE(totals[1].SecondsNotWatched(), std::int64_t(86340));
    // At 01:00 on the 15th: the 14th is whole, the 15th has had an hour, the 16th nothing yet.
    CountUntil(totals, UsageCalendar::DayStart(20261215) + 3600);
    QCOMPARE(totals[0].SecondsInPeriod, std::int64_t(86400));
    QCOMPARE(totals[1].SecondsInPeriod, std::int64_t(3600));
    QCOMPARE(totals[1].SecondsNotWatched(), std::int64_t(3540));
    // The 16th begins 23 hours after the moment counted to, so a plain difference would be -82800;
    // the period stops at 0 instead.
    QCOMPARE(totals[2].SecondsInPeriod, std::int64_t(0));
    QCOMPARE(totals[2].SecondsNotWatched(), std::int64_t(0));

    // Asks for three months that begin on the 15th, the last being the one that contains 20261215.
    // The periods are whole again, since only CountUntil shortens them.
    QCOMPARE(UsageByMonth(store, Eth0, 15, 20261215, 3, totals), std::string());
    QCOMPARE(totals.size(), std::size_t(3));
    // The row of 14 November belongs here because the last day of a period is included. The extra
    // 3600 seconds come from the end of summer time in October.
    QCOMPARE(totals[0], (UsageTotal{20261015, 20261114, 1, 2, 3600, 0, 31 * 86400 + 3600})); // 25-hour day
    QCOMPARE(totals[1], (UsageTotal{20261115, 20261214, 10, 20, 1800, 1800, 30 * 86400}));
    QCOMPARE(totals[2], (UsageTotal{20261215, 20270114, 100, 200, 60, 0, 31 * 86400}));

    QCOMPARE(UsageByMonth(store, Eth0, 1, 20261215, 2, totals), std::string());
    // With months beginning on the 1st, both November rows fall together: 1 + 10 = 11 received, 2
    // + 20 = 22 sent, 3600 + 1800 = 5400 watched.
    QCOMPARE(totals[0], (UsageTotal{20261101, 20261130, 11, 22, 5400, 1800, 30 * 86400}));
    QCOMPARE(totals[1], (UsageTotal{20261201, 20261231, 100, 200, 60, 0, 31 * 86400}));

    // A key never written has empty days, not an error.
    QCOMPARE(UsageByDay(store, Wlan0, 20261215, 20261215, totals), std::string());
    QCOMPARE(totals, (std::vector<UsageTotal>{{20261215, 20261215, 0, 0, 0, 0, 86400}}));
}

void TestSqliteUsageStore::metaAndKeys()
{
    {
        // The inner scope destroys this store before the second one opens, so everything checked
        // after it must have come from the file.
        SqliteUsageStore store(DbPath());
        QCOMPARE(store.Open(), std::string());
        // A name never set gives no value at all, which callers can tell from an empty text.
        QCOMPARE(store.Meta("allowance 202612"), std::nullopt);
        QCOMPARE(store.SetMeta("allowance 202612", "80"), std::string());
        // Setting a name again replaces its value; the second store must find only this one.
        QCOMPARE(store.SetMeta("allowance 202612", "80 100"), std::string());
        // Text that would break SQL built from it is stored as it is.
        QCOMPARE(store.SetMeta("it's", "'); DROP TABLE hours; --"), std::string());
        QCOMPARE(store.Write(Rows(Wlan0, {Hour(Dec15, 1, 1, 1)})), std::string());
        QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 1)})), std::string());
    }
    SqliteUsageStore store(DbPath());
    QCOMPARE(store.Open(), std::string());
    QCOMPARE(store.Meta("allowance 202612"), std::optional<std::string>("80 100"));
    QCOMPARE(store.Meta("it's"), std::optional<std::string>("'); DROP TABLE hours; --"));
    std::vector<UsageKey> keys;
    QCOMPARE(store.ReadKeys(keys), std::string());
    // The keys come back in the order they were first written here, Wlan0 before Eth0.
    QCOMPARE(keys, (std::vector<UsageKey>{Wlan0, Eth0}));
}

void TestSqliteUsageStore::placeAndMode()
{
    // The variable stays set for the rest of the process. The other tests are not affected because
    // they pass DbPath() explicitly.
    qputenv("XDG_DATA_HOME", QFile::encodeName(FDir->path() + "/data"));
    QCOMPARE(SqliteUsageStore::DefaultPath(), (FDir->path() + "/data/Dalvor/Sorvane.db").toStdString());
    QCOMPARE(SqliteUsageStore::DefaultPath("work"),
             (FDir->path() + "/data/Dalvor/Sorvane-work.db").toStdString());
    const std::string path = SqliteUsageStore::DefaultPath("work");
    ::umask(022);
    // Under the umask just set, files created with ordinary permissions would be readable by
    // everyone, so mode 0600 can only come from the store itself.
    SqliteUsageStore store(path);
    QCOMPARE(store.Open(), std::string());
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 1)})), std::string());
    // The store has to stay open during this loop: SQLite normally removes the -wal and -shm files
    // when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info
        {};
        QVERIFY2(::stat((path + suffix).c_str(), &info) == 0, suffix);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }
    // What other programs see: WAL journal and the schema version.
    QProcess sqlite;
    // Needs the sqlite3 command on the PATH. The journal mode is kept in the database file, so a
    // separate connection sees it too.
    sqlite.start("sqlite3", {QString::fromStdString(path), "PRAGMA journal_mode; PRAGMA user_version;"});
    QVERIFY2(sqlite.waitForFinished(5000) && sqlite.exitCode() == 0, "the sqlite3 command did not run");
    QCOMPARE(sqlite.readAllStandardOutput(), QByteArray("wal\n1\n"));
}

void TestSqliteUsageStore::damagedFileIsKeptAside()
{
    QVERIFY(QDir().mkpath(FDir->path() + "/Dalvor"));
    const QByteArray garbage(8192, 'x');
    {
        // The scope closes the file, which flushes the garbage to disk before a store looks at it.
        QFile file(QString::fromStdString(DbPath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    SqliteUsageStore reader(DbPath());
    const std::string readError = reader.Open(SqliteUsageStore::Mode::ReadOnly);
    QVERIFY2(!readError.empty() && !reader.IsOpen(), readError.c_str());
    QVERIFY(reader.DamagedCopy().empty()); // reading never moves anything

    SqliteUsageStore store(DbPath());
    const std::string message = store.Open();
    // Open() returns a message here although it succeeds with a fresh database. A non-empty result
    // therefore does not mean that the store is closed; IsOpen() tells that.
    QVERIFY2(message.find("damaged") != std::string::npos, message.c_str());
    QVERIFY(store.IsOpen());
    QVERIFY(!store.DamagedCopy().empty());
    QVERIFY2(message.find(store.DamagedCopy()) != std::string::npos, message.c_str());
    QFile aside(QString::fromStdString(store.DamagedCopy()));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), garbage);
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 1)})), std::string());

    // A database damaged inside: a valid header whose pages were overwritten.
    store.Close();
    {
        QFile file(QString::fromStdString(DbPath()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Guards the subtraction below, which would give a negative length for a file shorter than
        // one 4096-byte block.
        QVERIFY(file.size() >= 4096);
        file.seek(4096); // every page after the first, where the tables are
        file.write(QByteArray(file.size() - 4096, '\xff'));
    }
    // A journal left behind could supply intact pages in place of the overwritten ones and hide
    // the damage. The result is ignored because a clean close usually has removed the file
    // already.
    QFile::remove(QString::fromStdString(DbPath() + "-wal"));
    SqliteUsageStore again(DbPath());
    const std::string second = again.Open();
    QVERIFY2(second.find("damaged") != std::string::npos, second.c_str());
    QVERIFY(again.IsOpen());
    // The first copy is still there beside the second.
    QVERIFY(again.DamagedCopy() != store.DamagedCopy());
    QVERIFY(QFileInfo::exists(QString::fromStdString(again.DamagedCopy())));
    QFile first(QString::fromStdString(store.DamagedCopy()));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), garbage);
    QCOMPARE(again.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 1)})), std::string());
}

void TestSqliteUsageStore::readOnlyFolder()
{
    const QString folder = FDir->path() + "/Dalvor";
    QVERIFY(QDir().mkpath(folder));
    if (IsRoot()) {
        // Root writes whatever the modes say: a read-only mount says no to root too.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}) != 0)
            QSKIP("root cannot mount a tmpfs here, and modes do not stop root");
    }
    // Runs on every way out, including a failed check, since QVERIFY and QCOMPARE return from the
    // function. It is declared before the stores and so runs after they are closed; an open file
    // would keep the tmpfs from being unmounted. Without the restored modes the temporary folder
    // could not be emptied.
    auto undo = qScopeGuard([&] {
        if (IsRoot())
            QProcess::execute("umount", {folder});
        else
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    {
        // Closed again before the folder turns read-only, because a remount to read-only is
        // refused while a file on it is open for writing.
        SqliteUsageStore store(DbPath());
        QCOMPARE(store.Open(), std::string());
        QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 5, 6, 60)})), std::string());
    }
    if (IsRoot())
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", folder}), 0);
    else
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    // Either outcome is accepted: the store opens and refuses the write, or Open() itself reports
    // the fault. Both messages must begin with the same prefix.
    SqliteUsageStore store(DbPath());
    const std::string message = store.Open();
    if (message.empty()) {
        // Opened for reading: a write says why it cannot, and what is stored stays readable.
        const std::string writeError = store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 1)}));
        QVERIFY2(writeError.rfind("Usage record: ", 0) == 0, writeError.c_str());
    } else {
        QVERIFY2(message.rfind("Usage record: ", 0) == 0, message.c_str());
        // A folder that cannot be written must not be mistaken for a damaged database.
        QVERIFY(store.DamagedCopy().empty());
    }
    // Whatever the writing store did, read-only mode has to open the file and find the row stored
    // earlier.
    SqliteUsageStore reader(DbPath());
    QCOMPARE(reader.Open(SqliteUsageStore::Mode::ReadOnly), std::string());
    std::vector<UsageDay> days;
    QCOMPARE(reader.ReadDays(Eth0, 20261215, 20261215, days), std::string());
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 5, 6, 60, 0}}));
}

void TestSqliteUsageStore::fullDisk()
{
    SqliteUsageStore store(DbPath());
    QCOMPARE(store.Open(), std::string());
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 60)})), std::string());
    // No file of this process may grow beyond its size now; a write past it fails with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct stat info
    {};
    // The -wal file is where the next write goes first, so its present size is taken as the limit
    // and leaves it no room to grow.
    QCOMPARE(::stat((DbPath() + "-wal").c_str(), &info), 0);
    rlimit tight = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    tight.rlim_cur = static_cast<rlim_t>(info.st_size);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::vector<UsageHour> many;
    // The 2000 hours reach back about 83 days from 15 December. All lie in 2026, so the read of
    // the whole year below would show any row that had stayed.
    for (int i = 0; i < 2000; ++i)
        many.push_back(Hour(Dec15 - 3600 * (i + 1), 1, 1, 60));
    // The message is only kept here and checked after limit and signal handler are restored,
    // because a failed check returns at once and would leave both in force for the tests that
    // follow.
    const std::string message = store.Write(Rows(Eth0, many));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY2(message.rfind("Usage record: ", 0) == 0, message.c_str());

    // Nothing of the failed write is there, and the next write succeeds.
    std::vector<UsageDay> days;
    QCOMPARE(store.ReadDays(Eth0, 20260101, 20261231, days), std::string());
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 1, 1, 60, 0}}));
    QCOMPARE(store.Write(Rows(Eth0, {Hour(Dec15, 1, 1, 60)})), std::string());
    // A second connection, opened while the first is still in use, must see the committed sum of
    // the two good writes: 60 + 60 = 120 seconds.
    SqliteUsageStore reader(DbPath());
    QCOMPARE(reader.Open(SqliteUsageStore::Mode::ReadOnly), std::string());
    QCOMPARE(reader.ReadDays(Eth0, 20261215, 20261215, days), std::string());
    QCOMPARE(days, (std::vector<UsageDay>{{20261215, 2, 2, 120, 0}}));
}

void TestSqliteUsageStore::folderOfAnotherUser()
{
    if (!IsRoot())
        QSKIP("giving a folder to another user needs root");
    const QString folder = FDir->path() + "/Dalvor";
    QVERIFY(QDir().mkpath(folder));
    // Any owner other than root would do; the test runs with user id 0.
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    SqliteUsageStore store(DbPath());
    const std::string message = store.Open();
    QVERIFY2(message.find("belongs to another user") != std::string::npos, message.c_str());
    QVERIFY(!store.IsOpen());
    // The refusal must come before anything is created in the foreign folder.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(DbPath())));
}

void TestSqliteUsageStore::readOnlyModeNeedsAFile()
{
    SqliteUsageStore store(DbPath());
    const std::string message = store.Open(SqliteUsageStore::Mode::ReadOnly);
    QVERIFY2(message.find("no usage database") != std::string::npos, message.c_str());
    QVERIFY(!QFileInfo::exists(QString::fromStdString(DbPath())));
    // Not even the parent folder may appear, since opening for reading must leave the disk as it
    // was.
    QVERIFY(!QFileInfo::exists(FDir->path() + "/Dalvor"));
}

// Generates main(), which runs the private slots in the order of their declaration.
QTEST_MAIN(TestSqliteUsageStore)
#include "TestSqliteUsageStore.moc"
