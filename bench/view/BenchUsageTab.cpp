// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the usage tab with a year of one interface's record: reading the last 31 days and 12 months
// from the SQLite database and drawing both charts at the size they have in a 400 by 299 window
// (183 by 110 pixels each). Reports time per opening, with the database open already (as the running
// monitor keeps it) and with the database opened first.
#include "UsageChartPainter.h"
#include "UsageSummary.h"

#include <SqliteUsageStore.h>
#include <UsageCalendar.h>

#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

const UsageKey Key{UsageKinds::Sorvaned, "192.168.1.20", 4664, "eth0"};
constexpr int Today = 20261215;
const QSize ChartSize(183, 110);

/// A database with every hour of the year up to today, watched, a few hundred megabytes a day.
struct YearOfRecord
{
    QTemporaryDir Folder;
    std::string Path;
    std::int64_t Now = 0;

    YearOfRecord()
    {
        Path = (Folder.path() + QStringLiteral("/Sorvane.db")).toStdString();
        SqliteUsageStore store(Path);
        if (const std::string error = store.Open(); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        UsageWrite write;
        write.Keys.push_back({Key, {}});
        for (int day = UsageCalendar::AddDays(Today, -365); day <= Today;
             day = UsageCalendar::AddDays(day, 1)) {
            const std::int64_t start = UsageCalendar::DayStart(day);
            const std::int64_t end = start + UsageCalendar::SecondsInDay(day);
            for (std::int64_t hour = start; hour < end; hour += 3600)
                write.Keys.back().Hours.push_back(
                    UsageHour{hour, day, 15'000'000u + std::uint64_t(hour % 7) * 1'000'000u, 2'000'000u, 3600,
                              0, FillOrigin::None});
        }
        if (const std::string error = store.Write(write); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        Now = UsageCalendar::DayStart(Today) + 14 * 3600;
    }
};

YearOfRecord& Record()
{
    static YearOfRecord record;
    return record;
}

void Draw(UsageChartPainter& painter, const UsageSummary& summary)
{
    benchmark::DoNotOptimize(painter.Paint(ChartSize, summary.Days));
    benchmark::DoNotOptimize(painter.Paint(ChartSize, summary.Months));
}

void BM_OpenUsageTab(benchmark::State& state)
{
    YearOfRecord& record = Record();
    SqliteUsageStore store(record.Path);
    store.Open(SqliteUsageStore::Mode::ReadOnly);
    UsageChartPainter painter;
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    for (auto _ : state) {
        const UsageSummary summary = ReadUsageSummary(store, Key, 1, record.Now, locale);
        if (!summary.Error.empty() || summary.Days.size() != 31) {
            state.SkipWithError(summary.Error.c_str());
            break;
        }
        Draw(painter, summary);
    }
}
BENCHMARK(BM_OpenUsageTab)->Unit(benchmark::kMillisecond);

void BM_OpenUsageTabAndDatabase(benchmark::State& state)
{
    YearOfRecord& record = Record();
    UsageChartPainter painter;
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    for (auto _ : state) {
        SqliteUsageStore store(record.Path);
        if (const std::string error = store.Open(SqliteUsageStore::Mode::ReadOnly); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        Draw(painter, ReadUsageSummary(store, Key, 1, record.Now, locale));
    }
}
BENCHMARK(BM_OpenUsageTabAndDatabase)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
