// SPDX-License-Identifier: GPL-3.0-or-later
// The usage record on its SQLite store: the CPU of one minute's write, the size of a year of one
// interface, and reading a year as the usage tab does. Run in a folder of its own under /tmp.
#include "SqliteUsageStore.h"
#include "UsageCalendar.h"
#include "UsageRecord.h"
#include "UsageTotals.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

const UsageKey Eth0{UsageKinds::Sorvaned, "10.0.0.2", 4664, "eth0"};

/// Clocks the benchmark moves: a minute per write.
class StepClock : public UsageClock
{
public:
    std::int64_t WallSeconds() const override { return Wall; }
    std::int64_t MonotonicMilliseconds() const override { return Monotonic; }
    std::int64_t Wall = std::time(nullptr) - 366LL * 86400;
    std::int64_t Monotonic = 0;
};

std::int64_t FileBytes(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

/// `days` of one interface watched all the time, one sample every 10 s, written once an hour (the
/// rows are those of one write a minute; a write a minute for a year would take the disk an hour).
void FillYear(SqliteUsageStore& store, StepClock& clock, int days)
{
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    for (std::int64_t hour = 0; hour < days * 24LL; ++hour) {
        for (int tick = 0; tick < 360; ++tick) {
            clock.Wall += 10;
            clock.Monotonic += 10000;
            record.Samples(10'000'000 + static_cast<std::uint64_t>(hour % 977), 1'000'000);
        }
        record.Flush();
    }
}

void BM_MinuteWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    SqliteUsageStore store((dir.path() + "/Sorvane.db").toStdString());
    if (!store.Open().empty())
        state.SkipWithError("cannot open the database");
    StepClock clock;
    UsageRecord record(&store, clock);
    record.Watching(Eth0);
    for (auto _ : state) {
        state.PauseTiming();
        for (int tick = 0; tick < 60; ++tick) { // a minute of samples, counted in memory
            clock.Wall += 1;
            clock.Monotonic += 1000;
            record.Samples(1'000'000, 100'000);
        }
        state.ResumeTiming();
        if (!record.Flush().empty())
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_MinuteWrite)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_YearOfOneInterface(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/Sorvane.db").toStdString();
        {
            SqliteUsageStore store(path);
            if (!store.Open().empty())
                state.SkipWithError("cannot open the database");
            StepClock clock;
            FillYear(store, clock, 365);
        } // closing checkpoints the journal into the file
        state.counters["db_bytes"] = static_cast<double>(FileBytes(path));
        state.counters["wal_bytes"] = static_cast<double>(FileBytes(path + "-wal"));
    }
}
BENCHMARK(BM_YearOfOneInterface)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReadYearForTheTab(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Sorvane.db").toStdString();
    StepClock clock;
    {
        SqliteUsageStore store(path);
        if (!store.Open().empty())
            state.SkipWithError("cannot open the database");
        FillYear(store, clock, 365);
    }
    const int today = UsageCalendar::DayOf(clock.Wall);
    for (auto _ : state) {
        // What the tab needs when it is shown: a fresh connection, 31 days, 12 months, the last hours.
        SqliteUsageStore store(path);
        if (!store.Open(SqliteUsageStore::Mode::ReadOnly).empty())
            state.SkipWithError("cannot open the database");
        std::vector<UsageTotal> days;
        std::vector<UsageTotal> months;
        UsageByDay(store, Eth0, UsageCalendar::AddDays(today, -30), today, days);
        UsageByMonth(store, Eth0, 1, today, 12, months);
        benchmark::DoNotOptimize(days.data());
        benchmark::DoNotOptimize(months.data());
    }
}
BENCHMARK(BM_ReadYearForTheTab)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
