// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

/// The usage record in an SQLite database (WAL journal, synchronous commits), one file per profile:
/// $XDG_DATA_HOME/Dalvor/Sorvane.db or Sorvane-<profile>.db, in a folder of mode 0700 with the file
/// and its journal of mode 0600. Every statement binds its values; no SQL text is built from data.
///
/// Schema version 1 (PRAGMA user_version): keys(id, kind, host, port, interface), hours(key, start,
/// day, rx, tx, watched, filled, origin), days(key, day, rx, tx, watched, filled), meta(name, value).
/// Bytes are stored as 64-bit integers. Hours older than HourRetentionDays are removed when the
/// database is opened for writing; days are kept for ever.
/// Upgrading: each later version adds one entry to the list of upgrade steps in the source, which
/// Open runs in order from the file's version, each in its own transaction with the new
/// user_version; a file of a newer version than this program knows is not written.
class SqliteUsageStore : public UsageStore
{
public:
    static constexpr int SchemaVersion = 1;
    static constexpr std::int64_t HourRetentionDays = 410; // at least 13 months
    static constexpr int BusyTimeoutMilliseconds = 500;

    /// The database of a profile (empty: the default one); the name must pass
    /// QtSettingsStore::ValidProfileName.
    static std::string DefaultPath(const QString& profile = {});

    explicit SqliteUsageStore(std::string path);
    ~SqliteUsageStore() override;
    SqliteUsageStore(const SqliteUsageStore&) = delete;
    SqliteUsageStore& operator=(const SqliteUsageStore&) = delete;

    enum class Mode
    {
        Write,   // creates the folder and the file when missing, renames a damaged file aside
        ReadOnly // for reading only; a missing or damaged file is an error
    };
    /// Opens the database; returns an empty text or a message for the user. A damaged file is
    /// renamed to <name>.damaged-<yyyymmdd-hhmmss> (its journal files with it) and a new one
    /// begun; the message then says so, and the store is open. A folder or file that belongs to
    /// another user is not used.
    std::string Open(Mode mode = Mode::Write);
    bool IsOpen() const { return FDb != nullptr; }
    void Close();
    const std::string& Path() const { return FPath; }
    /// The file a damaged database was moved to by the last Open; empty if none.
    const std::string& DamagedCopy() const { return FDamagedCopy; }

    std::string Write(const UsageWrite& write) override;
    std::string ReadDays(const UsageKey& key, int firstDay, int lastDay,
                         std::vector<UsageDay>& days) override;
    std::string ReadHours(const UsageKey& key, std::int64_t from, std::int64_t to,
                          std::vector<UsageHour>& hours) override;
    std::string ReadKeys(std::vector<UsageKey>& keys) override;
    std::optional<std::string> Meta(const std::string& name) override;
    std::string SetMeta(const std::string& name, const std::string& value) override;

private:
    enum class OpenResult
    {
        Opened,
        Damaged, // SQLITE_CORRUPT, SQLITE_NOTADB or a failed quick check
        Failed,  // anything else: locked, read-only, no space, a newer version; FError says which
    };
    /// Opens the file, sets up the connection and brings the schema up to date.
    OpenResult OpenFile(Mode mode);
    /// False when a first read fails for want of the journal's files (read-only folder).
    bool ReadableNow();
    bool Exec(const char* sql);
    sqlite3_stmt* Prepare(sqlite3_stmt*& cache, const char* sql);
    /// The id of key, adding it when add is set; 0 when it has none.
    std::int64_t KeyId(const UsageKey& key, bool add);
    std::string Failure(const std::string& what);
    /// Runs the cached query sql (parameters: key id, first, last) and hands each row to row;
    /// returns an empty text or the failure.
    std::string ReadRange(const UsageKey& key, sqlite3_stmt*& cache, const char* sql, std::int64_t first,
                          std::int64_t last, const std::function<void(sqlite3_stmt*)>& row);
    std::string WriteMeta(const std::string& name, const std::string& value);

    std::string FPath;
    std::string FDamagedCopy;
    std::string FError;
    sqlite3* FDb = nullptr;
    bool FReadOnly = false;
    sqlite3_stmt* FFindKey = nullptr;
    sqlite3_stmt* FAddKey = nullptr;
    sqlite3_stmt* FAddHour = nullptr;
    sqlite3_stmt* FSumDay = nullptr;
    sqlite3_stmt* FSetMeta = nullptr;
    sqlite3_stmt* FGetMeta = nullptr;
    sqlite3_stmt* FReadDays = nullptr;
    sqlite3_stmt* FReadHours = nullptr;
    sqlite3_stmt* FReadKeys = nullptr;
};
