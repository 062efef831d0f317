// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteUsageStore.h"

#include <QDir>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

/// The steps that bring a file of version i to version i + 1, in order. A new version appends one
/// step and never changes an earlier one.
constexpr const char* UpgradeSteps[] = {
    // 0 -> 1: the first schema.
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, host TEXT NOT NULL,"
    " port INTEGER NOT NULL, interface TEXT NOT NULL, UNIQUE(kind, host, port, interface));"
    "CREATE TABLE hours(key INTEGER NOT NULL, start INTEGER NOT NULL, day INTEGER NOT NULL,"
    " rx INTEGER NOT NULL, tx INTEGER NOT NULL, watched INTEGER NOT NULL, filled INTEGER NOT NULL,"
    " origin INTEGER NOT NULL, PRIMARY KEY(key, start)) WITHOUT ROWID;"
    "CREATE INDEX hours_by_start ON hours(start);"
    "CREATE TABLE days(key INTEGER NOT NULL, day INTEGER NOT NULL, rx INTEGER NOT NULL,"
    " tx INTEGER NOT NULL, watched INTEGER NOT NULL, filled INTEGER NOT NULL,"
    " PRIMARY KEY(key, day)) WITHOUT ROWID;"
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;",
};
// Raising SchemaVersion without adding a step, or the reverse, stops the build. OpenFile indexes
// the list by the file's version, so a file of version 0 runs entry 0 and becomes version 1.
static_assert(std::size(UpgradeSteps) == SqliteUsageStore::SchemaVersion);

// True makes Open move the file aside, so a lock, a full disk or a missing permission must give
// false here.
bool Damaged(int code)
{
    // Extended result codes keep the primary code in their low byte: 779 (SQLITE_CORRUPT_INDEX) &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::int64_t Signed(std::uint64_t value)
{
    return static_cast<std::int64_t>(value); // byte counts stay far below 2^63
}

std::uint64_t Unsigned(std::int64_t value)
{
    // A plain cast would turn a stored -1 into 18446744073709551615 bytes, so a negative count
    // reads as 0.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::string Text(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length because sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then counts the converted form. An SQL NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so text need not outlive this call.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

/// Resets a statement for its next use whatever happens to the step that uses it.
struct StatementUse
{
    explicit StatementUse(sqlite3_stmt* s)
        : statement(s)
    {}
    // Runs at the end of the scope that executes the statement, in loops once per pass. SQLite
    // refuses new bindings on a statement that has been stepped and not reset, and a query left
    // unreset would hold its read lock on the database.
    ~StatementUse()
    {
        if (statement) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    }
    sqlite3_stmt* statement;
};

/// path with the characters a URI gives a meaning escaped.
std::string UriPath(const std::string& path)
{
    std::string uri;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            // Room for the percent sign, two hex digits and the terminating zero: '?' becomes %3F.
            // Escaping '%' as well keeps a path that already contains "%3F" from being decoded
            // into another name.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

std::string Stamp()
{
    // Local time to the second, such as 20240131-235959. Two calls within one second give the same
    // text, so Open adds a number when the name is taken.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

/// A folder or file that exists and belongs to someone else.
bool OthersOwn(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

} // namespace

std::string SqliteUsageStore::DefaultPath(const QString& profile)
{
    // A profile "work" gives Sorvane-work.db, and an empty one gives Sorvane.db, both in the
    // Dalvor folder under the user's generic data location.
    const QString base = profile.isEmpty() ? QStringLiteral("Sorvane") : QStringLiteral("Sorvane-") + profile;
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/Dalvor/") + base + QStringLiteral(".db"))
        .toStdString();
}

SqliteUsageStore::SqliteUsageStore(std::string path)
    : FPath(std::move(path))
{}

SqliteUsageStore::~SqliteUsageStore()
{
    Close();
}

void SqliteUsageStore::Close()
{
    // Each cached statement belongs to the connection, so all are finalized before it closes;
    // otherwise sqlite3_close_v2 would keep the connection alive behind the scenes. A new cached
    // statement must join this list. Unused entries are null, which sqlite3_finalize accepts, so
    // Close can be called repeatedly.
    for (sqlite3_stmt** s : {&FFindKey, &FAddKey, &FAddHour, &FSumDay, &FSetMeta, &FGetMeta, &FReadDays,
                             &FReadHours, &FReadKeys}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    if (FDb)
        sqlite3_close_v2(FDb);
    FDb = nullptr;
}

std::string SqliteUsageStore::Failure(const std::string& what)
{
    // Only builds the text; callers that want it kept assign it to FError themselves.
    return "Usage record: " + what + " (" + FPath + ")";
}

std::string SqliteUsageStore::Open(Mode mode)
{
    // Reopening starts from nothing: statements prepared on the earlier connection cannot serve
    // the new one, and an old error or damaged copy must not be reported for this call.
    Close();
    FDamagedCopy.clear();
    FError.clear();
    FReadOnly = mode == Mode::ReadOnly;
    const std::string folder = QFileInfo(QString::fromStdString(FPath)).absolutePath().toStdString();
    // Reading must leave no trace, so this branch neither creates the folder nor touches the file.
    // The check gives a plain message in place of SQLite's general "unable to open".
    if (mode == Mode::ReadOnly) {
        if (::access(FPath.c_str(), F_OK) != 0)
            return Failure("there is no usage database");
    } else {
        if (!QDir().mkpath(QString::fromStdString(folder)))
            return Failure("cannot create the folder " + folder);
        // Ownership is checked before the file is opened or its mode changed, so another user's
        // data stays as it was.
        if (OthersOwn(folder))
            return Failure("the folder " + folder + " belongs to another user; nothing is recorded");
        if (OthersOwn(FPath))
            return Failure("the database belongs to another user; nothing is recorded");
        // Created here with mode 0600, so the journal files SQLite adds take the same mode.
        const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Failure(std::string("cannot open the database: ") + std::strerror(errno));
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    const OpenResult result = OpenFile(mode);
    if (result == OpenResult::Opened)
        return {};
    // Only a damaged file opened for writing goes on to be replaced. A locked, newer or otherwise
    // unusable file stays in place, and a reader never renames anything.
    if (result == OpenResult::Failed || mode == Mode::ReadOnly)
        return FError;
    // Damaged: kept aside under a name of its own, and a new database begun.
    Close();
    // The copy must not overwrite an earlier one, since rename replaces an existing target
    // silently. A second copy in the same second ends in -2, the next in -3.
    std::string aside = FPath + ".damaged-" + Stamp();
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0 && n < 1000; ++n) // an earlier copy of the same second
        aside = FPath + ".damaged-" + Stamp() + '-' + std::to_string(n);
    // The journal files move with the database: the -wal file may hold commits not yet copied into
    // the main file, and one left behind would lie beside the new database under its name.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string from = FPath + suffix;
        if (::access(from.c_str(), F_OK) == 0 && ::rename(from.c_str(), (aside + suffix).c_str()) != 0)
            return Failure("the database is damaged and cannot be moved aside: " +
                           std::string(std::strerror(errno)));
    }
    // OpenFile never asks SQLite to create a file, so an empty one must exist first. O_EXCL
    // refuses a file that has appeared under the name since the rename.
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    FDamagedCopy = aside;
    if (OpenFile(mode) != OpenResult::Opened)
        return FError;
    // The text is not empty although the store is open and writable, so callers need IsOpen to
    // tell this notice from a failure.
    return Failure("the database was damaged; it was kept as " + aside + " and a new one begun");
}

bool SqliteUsageStore::ReadableNow()
{
    // sqlite3_open_v2 reads hardly anything, so trouble with the journal files shows only at a
    // first real query. Other errors count as readable here and are left to the checks in
    // OpenFile.
    sqlite3_stmt* probe = nullptr;
    int code = sqlite3_prepare_v2(FDb, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_step(probe);
    sqlite3_finalize(probe);
    return (code & 0xff) != SQLITE_CANTOPEN && (code & 0xff) != SQLITE_READONLY;
}

// Runs one or more statements without returning rows. A failure leaves its message in FError,
// which the caller returns or OpenFile's failed keeps; success leaves FError unchanged.
bool SqliteUsageStore::Exec(const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(FDb, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK)
        FError = Failure(message ? message : sqlite3_errstr(code));
    sqlite3_free(message);
    return code == SQLITE_OK;
}

SqliteUsageStore::OpenResult SqliteUsageStore::OpenFile(Mode mode)
{
    // SQLITE_OPEN_CREATE is left out on purpose of the flags: a file that vanished is an error,
    // not a reason to make one without the mode set in Open.
    const int flags =
        (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
    int code = sqlite3_open_v2(FPath.c_str(), &FDb, flags, nullptr);
    if (code == SQLITE_OK && mode == Mode::ReadOnly && !ReadableNow()) {
        // Reading a WAL database needs its shared-memory file, which a read-only folder without
        // one cannot give; there no monitor can write either, so the file is read as it stands.
        Close();
        // immutable=1 tells SQLite that the file cannot change, so it takes no locks and ignores
        // the journal. It works only in a URI, hence the escaped path and the extra flag.
        const std::string uri = "file:" + UriPath(FPath) + "?immutable=1";
        code = sqlite3_open_v2(uri.c_str(), &FDb, flags | SQLITE_OPEN_URI, nullptr);
    }
    // Serves the errors SQLite reports. A message already set by Exec is more exact and is kept.
    // The message and the extended code are read before Close, because both belong to the
    // connection. SQLite usually gives a handle even when opening fails, and Close releases that
    // too.
    auto failed = [&](int c) {
        if (FError.empty())
            FError = Failure(FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(c));
        const bool damaged = Damaged(c) || (FDb && Damaged(sqlite3_extended_errcode(FDb)));
        Close();
        return damaged ? OpenResult::Damaged : OpenResult::Failed;
    };
    // For files that are sound but unsuitable. The result is Failed, never Damaged, so Open does
    // not move them aside.
    auto refuse = [&](const std::string& why) {
        FError = Failure(why);
        Close();
        return OpenResult::Failed;
    };
    if (code != SQLITE_OK)
        return failed(code);
    sqlite3_extended_result_codes(FDb, 1);
    // A statement that meets another process's lock retries for up to 500 ms before it fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(FDb, BusyTimeoutMilliseconds);
    if (mode == Mode::Write && !Exec("PRAGMA journal_mode=WAL"))
        return failed(sqlite3_errcode(FDb));
    // Each commit reaches the disk before it returns: a power cut loses at most the last minute.
    if (!Exec("PRAGMA synchronous=FULL"))
        return failed(sqlite3_errcode(FDb));

    // The argument 1 stops the check at the first problem, since one is enough to condemn the
    // file. A sound database gives a single row, "ok".
    sqlite3_stmt* check = nullptr;
    code = sqlite3_prepare_v2(FDb, "PRAGMA quick_check(1)", -1, &check, nullptr);
    std::string verdict;
    if (code == SQLITE_OK && (code = sqlite3_step(check)) == SQLITE_ROW)
        verdict = Text(check, 0);
    sqlite3_finalize(check);
    // An error from the check itself, such as a lock, goes through failed, which decides whether
    // the code means damage. Only a completed check may judge the file by its verdict.
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return failed(code);
    if (verdict != "ok") {
        FError = Failure("the database is damaged: " + verdict);
        Close();
        return OpenResult::Damaged;
    }

    sqlite3_stmt* versionQuery = nullptr;
    // A new, empty file reports version 0, so -1 can only mean that the query failed.
    int version = -1;
    if (sqlite3_prepare_v2(FDb, "PRAGMA user_version", -1, &versionQuery, nullptr) == SQLITE_OK &&
        sqlite3_step(versionQuery) == SQLITE_ROW)
        version = sqlite3_column_int(versionQuery, 0);
    sqlite3_finalize(versionQuery);
    if (version < 0)
        return failed(sqlite3_errcode(FDb));
    if (version > SchemaVersion)
        return refuse("the database was made by a newer Sorvane (version " + std::to_string(version) + ")");
    // A reader cannot run upgrade steps, so it accepts exactly SchemaVersion. Version 0 is a file
    // whose first schema was never committed.
    if (mode == Mode::ReadOnly) {
        if (version < SchemaVersion)
            return refuse(version == 0 ? "the usage database is empty"
                                       : "the usage database is of an older version");
        return OpenResult::Opened;
    }
    for (; version < SchemaVersion; ++version) {
        // The step and its version number commit together, so an interruption leaves the old
        // version with the old tables and the next opening repeats the step. sqlite3_exec stops at
        // the first failing statement with the transaction still open, hence the ROLLBACK below.
        const std::string step = std::string("BEGIN IMMEDIATE;") + UpgradeSteps[version] +
                                 "PRAGMA user_version=" + std::to_string(version + 1) + ";COMMIT;";
        if (!Exec(step.c_str())) {
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
            return failed(sqlite3_errcode(FDb));
        }
    }
    sqlite3_stmt* prune = nullptr;
    if (sqlite3_prepare_v2(FDb, "DELETE FROM hours WHERE start < ?", -1, &prune, nullptr) == SQLITE_OK) {
        // 410 days are 35424000 seconds: at time 1700000000, rows that start before 1664576000 go
        // and one starting exactly then stays. The days table is not touched, so the daily totals
        // outlive their hours.
        sqlite3_bind_int64(prune, 1, std::int64_t(std::time(nullptr)) - HourRetentionDays * 86400);
        code = sqlite3_step(prune);
    }
    sqlite3_finalize(prune);
    if (code != SQLITE_DONE && Damaged(code))
        return failed(code); // a locked or read-only file prunes at a later start
    return OpenResult::Opened;
}

// Prepares on first use and returns the same statement afterwards without looking at sql again, so
// each cache member must go with one SQL text. After a failure the cache is null and the next call
// tries again.
sqlite3_stmt* SqliteUsageStore::Prepare(sqlite3_stmt*& cache, const char* sql)
{
    if (!cache && sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &cache, nullptr) != SQLITE_OK) {
        sqlite3_finalize(cache);
        cache = nullptr;
    }
    return cache;
}

// Besides the id or 0, it returns -1 when SQLite fails, with the reason left on the connection for
// the caller to read.
std::int64_t SqliteUsageStore::KeyId(const UsageKey& key, bool add)
{
    auto bindKey = [&key](sqlite3_stmt* s) {
        BindText(s, 1, key.Kind);
        BindText(s, 2, key.Host);
        sqlite3_bind_int(s, 3, key.Port);
        BindText(s, 4, key.Interface);
    };
    // Inserting first and then looking the id up works for new and known keys alike: the UNIQUE
    // constraint turns a second insert into nothing, and the SELECT finds the row in both cases.
    if (add) {
        sqlite3_stmt* insert = Prepare(
            FAddKey,
            "INSERT INTO keys(kind, host, port, interface) VALUES(?, ?, ?, ?) ON CONFLICT DO NOTHING");
        if (!insert)
            return -1;
        StatementUse use(insert);
        bindKey(insert);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return -1;
    }
    sqlite3_stmt* find =
        Prepare(FFindKey, "SELECT id FROM keys WHERE kind = ? AND host = ? AND port = ? AND interface = ?");
    if (!find)
        return -1;
    StatementUse use(find);
    bindKey(find);
    const int code = sqlite3_step(find);
    if (code == SQLITE_ROW)
        return sqlite3_column_int64(find, 0);
    return code == SQLITE_DONE ? 0 : -1;
}

// Hours, the day totals made from them and the meta values share one transaction, so a reader sees
// all of a write or none of it. After BEGIN, each way out must end in COMMIT or ROLLBACK, or the
// next BEGIN fails.
std::string SqliteUsageStore::Write(const UsageWrite& write)
{
    if (!FDb)
        return Failure("the database is not open");
    if (FReadOnly)
        return Failure("the database is open for reading only");
    // IMMEDIATE takes the write lock at once, so a busy database is reported before any row is
    // changed.
    if (!Exec("BEGIN IMMEDIATE"))
        return FError;
    auto fail = [this]() {
        // The message is copied first because ROLLBACK replaces the connection's last error.
        std::string error = Failure(sqlite3_errmsg(FDb));
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    };
    for (const UsageWrite::KeyHours& rows : write.Keys) {
        if (rows.Hours.empty())
            continue;
        const std::int64_t key = KeyId(rows.Key, true);
        // After an insert the key must have an id, so 0 is a failure here, unlike in ReadRange.
        if (key <= 0)
            return fail();
        // Traffic adds up on an existing hour, while seconds are capped so that watched and filled
        // never exceed 3600 together, watched taking precedence. With 3000 watched and 300 filled
        // stored, adding 400 and 500 gives 3400 watched and min(200, 800) = 200 filled. The
        // right-hand sides see the old row, so the watched sum is repeated there. A zero origin
        // leaves the stored one.
        sqlite3_stmt* addHour = Prepare(
            FAddHour,
            "INSERT INTO hours(key, start, day, rx, tx, watched, filled, origin) VALUES(?, ?, ?, ?, ?, "
            "min(3600, ?), "
            "min(3600 - min(3600, ?6), ?), ?) ON CONFLICT(key, start) DO UPDATE SET rx = rx + excluded.rx, "
            "tx = tx + excluded.tx, watched = min(3600, watched + excluded.watched), "
            "filled = min(3600 - min(3600, watched + excluded.watched), filled + excluded.filled), "
            "origin = CASE WHEN excluded.origin <> 0 THEN excluded.origin ELSE origin END");
        if (!addHour)
            return fail();
        // A set, so that a day with many changed hours is summed once, after its last hour is
        // written.
        std::set<int> days;
        for (const UsageHour& hour : rows.Hours) {
            StatementUse use(addHour);
            sqlite3_bind_int64(addHour, 1, key);
            sqlite3_bind_int64(addHour, 2, hour.Start);
            sqlite3_bind_int(addHour, 3, hour.Day);
            sqlite3_bind_int64(addHour, 4, Signed(hour.Received));
            sqlite3_bind_int64(addHour, 5, Signed(hour.Sent));
            sqlite3_bind_int(addHour, 6, hour.SecondsWatched);
            sqlite3_bind_int(addHour, 7, hour.SecondsFilled);
            sqlite3_bind_int(addHour, 8, static_cast<int>(hour.Origin));
            if (sqlite3_step(addHour) != SQLITE_DONE)
                return fail();
            days.insert(hour.Day);
        }
        // A day is the sum of its hours; hours are kept longer than any gap a write may fill.
        sqlite3_stmt* sumDay = Prepare(
            FSumDay,
            "INSERT OR REPLACE INTO days(key, day, rx, tx, watched, filled) SELECT key, day, sum(rx), "
            "sum(tx), sum(watched), sum(filled) FROM hours WHERE key = ?1 AND day = ?2");
        if (!sumDay)
            return fail();
        for (int day : days) {
            StatementUse use(sumDay);
            sqlite3_bind_int64(sumDay, 1, key);
            sqlite3_bind_int(sumDay, 2, day);
            if (sqlite3_step(sumDay) != SQLITE_DONE)
                return fail();
        }
    }
    // WriteMeta's own message is dropped, as fail builds one from the connection's error and also
    // rolls back.
    for (const auto& [name, value] : write.Meta)
        if (!WriteMeta(name, value).empty())
            return fail();
    if (!Exec("COMMIT")) {
        std::string error = FError;
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    return {};
}

// Opens no transaction of its own: Write calls it inside one, where a second BEGIN would fail.
// SetMeta is the way in from outside.
std::string SqliteUsageStore::WriteMeta(const std::string& name, const std::string& value)
{
    sqlite3_stmt* set =
        Prepare(FSetMeta, "INSERT INTO meta(name, value) VALUES(?, ?) ON CONFLICT(name) DO UPDATE "
                          "SET value = excluded.value");
    if (!set)
        return Failure(sqlite3_errmsg(FDb));
    StatementUse use(set);
    BindText(set, 1, name);
    BindText(set, 2, value);
    return sqlite3_step(set) == SQLITE_DONE ? std::string() : Failure(sqlite3_errmsg(FDb));
}

std::string SqliteUsageStore::SetMeta(const std::string& name, const std::string& value)
{
    UsageWrite write;
    write.Meta.emplace_back(name, value);
    return Write(write);
}

std::optional<std::string> SqliteUsageStore::Meta(const std::string& name)
{
    // No value covers a closed store, a failed read and an unknown name alike; a stored empty text
    // comes back as an empty string instead.
    if (!FDb)
        return std::nullopt;
    sqlite3_stmt* get = Prepare(FGetMeta, "SELECT value FROM meta WHERE name = ?");
    if (!get)
        return std::nullopt;
    StatementUse use(get);
    BindText(get, 1, name);
    if (sqlite3_step(get) != SQLITE_ROW)
        return std::nullopt;
    return Text(get, 0);
}

// Both bounds are included. Rows reach the callback before the outcome is known, so a caller must
// discard what it collected when an error is returned.
std::string SqliteUsageStore::ReadRange(const UsageKey& key, sqlite3_stmt*& cache, const char* sql,
                                        std::int64_t first, std::int64_t last,
                                        const std::function<void(sqlite3_stmt*)>& row)
{
    if (!FDb)
        return Failure("the database is not open");
    // A read must not add the key. An unknown one gives id 0, which no stored row carries, so the
    // query ends without rows and the result is empty but no error.
    const std::int64_t id = KeyId(key, false);
    if (id < 0)
        return Failure(sqlite3_errmsg(FDb));
    sqlite3_stmt* read = Prepare(cache, sql);
    if (!read)
        return Failure(sqlite3_errmsg(FDb));
    StatementUse use(read);
    sqlite3_bind_int64(read, 1, id);
    sqlite3_bind_int64(read, 2, first);
    sqlite3_bind_int64(read, 3, last);
    int code;
    while ((code = sqlite3_step(read)) == SQLITE_ROW)
        row(read);
    return code == SQLITE_DONE ? std::string() : Failure(sqlite3_errmsg(FDb));
}

std::string SqliteUsageStore::ReadDays(const UsageKey& key, int firstDay, int lastDay,
                                       std::vector<UsageDay>& days)
{
    // Cleared before the read and again after a failure, so the caller gets the complete range or
    // nothing. Days without a row are left out, not given as zeros.
    days.clear();
    std::string error = ReadRange(
        key, FReadDays,
        "SELECT day, rx, tx, watched, filled FROM days WHERE key = ? AND day BETWEEN ? AND ? ORDER BY day",
        firstDay, lastDay, [&days](sqlite3_stmt* read) {
            days.push_back({sqlite3_column_int(read, 0), Unsigned(sqlite3_column_int64(read, 1)),
                            Unsigned(sqlite3_column_int64(read, 2)), sqlite3_column_int64(read, 3),
                            sqlite3_column_int64(read, 4)});
        });
    if (!error.empty())
        days.clear();
    return error;
}

std::string SqliteUsageStore::ReadHours(const UsageKey& key, std::int64_t from, std::int64_t to,
                                        std::vector<UsageHour>& hours)
{
    hours.clear();
    std::string error = ReadRange(
        key, FReadHours,
        "SELECT start, day, rx, tx, watched, filled, origin FROM hours WHERE key = ? AND start BETWEEN ? AND "
        "? "
        "ORDER BY start",
        from, to, [&hours](sqlite3_stmt* read) {
            // The order of the columns in the SELECT must match the order of UsageHour's fields,
            // as the row is built by position.
            hours.push_back({sqlite3_column_int64(read, 0), sqlite3_column_int(read, 1),
                             Unsigned(sqlite3_column_int64(read, 2)), Unsigned(sqlite3_column_int64(read, 3)),
                             sqlite3_column_int(read, 4), sqlite3_column_int(read, 5),
                             static_cast<FillOrigin>(sqlite3_column_int(read, 6))});
        });
    if (!error.empty())
        hours.clear();
    return error;
}

std::string SqliteUsageStore::ReadKeys(std::vector<UsageKey>& keys)
{
    keys.clear();
    if (!FDb)
        return Failure("the database is not open");
    sqlite3_stmt* read = Prepare(FReadKeys, "SELECT kind, host, port, interface FROM keys ORDER BY id");
    if (!read)
        return Failure(sqlite3_errmsg(FDb));
    StatementUse use(read);
    int code;
    // The cached statement is reset by StatementUse even when a step fails, so a later call starts
    // from the first key again.
    while ((code = sqlite3_step(read)) == SQLITE_ROW)
        keys.push_back({Text(read, 0), Text(read, 1), static_cast<std::uint16_t>(sqlite3_column_int(read, 2)),
                        Text(read, 3)});
    if (code != SQLITE_DONE) {
        keys.clear();
        return Failure(sqlite3_errmsg(FDb));
    }
    return {};
}
