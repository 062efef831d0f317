// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a metrics server's JSON answer to an instant query, as the Prometheus source does on each
// update: an answer of 1,000 series, each with the labels node_exporter's series carry in the
// server (instance, job, device), as a query over the busiest interfaces of a fleet of 250 machines
// gives before topk cuts it down (about 130 kB), and the five series topk leaves.
#include "PrometheusApi.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Answer(int series)
{
    std::string body = R"({"status":"success","data":{"resultType":"vector","result":[)";
    for (int i = 0; i < series; ++i) {
        body += i ? "," : "";
        body += R"({"metric":{"device":"eth)" + std::to_string(i % 4) + R"(","instance":"host-)" +
                std::to_string(i / 4) + R"(.example.net:9100","job":"node"},"value":[1765800000.123,")" +
                std::to_string(123456.789 + i * 17.5) + R"("]})";
    }
    return body + "]}}";
}

void ReadAnswer(benchmark::State& state)
{
    const std::string body = Answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Prometheus::Answer answer = Prometheus::ReadVector(body);
        benchmark::DoNotOptimize(answer);
        if (answer.Series.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("the answer was not read whole");
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}

} // namespace

BENCHMARK(ReadAnswer)->Arg(1000)->Arg(5)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
