// SPDX-License-Identifier: GPL-3.0-or-later
// Counter lines through the line protocol with full histories; display calls do nothing.
#include "Fakes.h"
#include "LineProtocol.h"
#include "Monitor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

/// Reads of `linesPerRead` counter lines each, with cumulative (classic) or per-sample counters.
void HandleCounterLines(benchmark::State& state, bool newItf)
{
    const int linesPerRead = static_cast<int>(state.range(0));
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Interface = "eth0";
    settings.NewItf = newItf;
    settings.LogData = true;
    FakeLineSocket socket;
    socket.SetConnected(true);
    FakeSettingsStore store(settings);
    FakeClock clock;
    FakeOneShotTimer timer;
    Monitor monitor(store, clock); // no presentation: the monitor counts by itself
    LineProtocol lines(monitor, socket, timer);
    monitor.SetSource(&lines);
    monitor.ResetAndConnect();
    monitor.SetGraphWidths(400, 400);

    // Cumulative counters grow by varying amounts so that the maximum moves about.
    std::vector<std::string> reads;
    long long rx = 1'000'000'000, tx = 500'000'000;
    for (int r = 0; r < 64; ++r) {
        std::string text;
        for (int i = 0; i < linesPerRead; ++i) {
            const long long drx = 1000 + (r * 7919 + i * 104729) % 150000;
            const long long dtx = 500 + (r * 15485863 + i * 32452843) % 90000;
            rx = (rx + drx) % 2147483648LL;
            tx = (tx + dtx) % 2147483648LL;
            text += newItf ? "NDATA " + std::to_string(drx) + " " + std::to_string(dtx)
                           : "DATA " + std::to_string(rx) + " " + std::to_string(tx);
            text += "\r\n";
        }
        reads.push_back(std::move(text));
    }
    for (const auto& text : reads) // fill both histories to 400 entries
        for (int k = 0; k < (400 / linesPerRead) + 1; ++k)
            lines.csSVRead(text);

    std::size_t next = 0;
    for (auto _ : state) {
        lines.csSVRead(reads[next]);
        next = (next + 1) % reads.size();
    }
    benchmark::DoNotOptimize(monitor.State().FTotalSent);
    state.SetItemsProcessed(state.iterations() * linesPerRead);
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * linesPerRead, benchmark::Counter::kIsRate);
    state.counters["history"] = double(monitor.State().FSentHistory.size());
}

void BM_ClassicLines(benchmark::State& state)
{
    HandleCounterLines(state, false);
}
void BM_NewLines(benchmark::State& state)
{
    HandleCounterLines(state, true);
}

} // namespace

BENCHMARK(BM_ClassicLines)->Arg(1)->Arg(100);
BENCHMARK(BM_NewLines)->Arg(1)->Arg(100);
BENCHMARK_MAIN();
