// SPDX-License-Identifier: GPL-3.0-or-later
// The reading of a metrics server's JSON answers, and the check of a typed label filter, on any
// bytes. Besides memory safety: a read answer holds only finite, non-negative values and no more
// series than asked, a refused one says why, and a filter that passes the check cannot end the
// braces of the selector it is put into (no closing brace or line end outside its quoted values).
#include "PrometheusApi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "Prometheus answer: %s\n", what);
        std::abort();
    }
}

void CheckAnswer(const Prometheus::Answer& answer, std::size_t maxSeries)
{
    if (answer.Outcome != Prometheus::Answer::Result::Success) {
        Check(!answer.Problem.empty(), "a refused answer without a reason");
        return;
    }
    Check(answer.Series.size() <= maxSeries, "more series than asked for");
    for (const Prometheus::Series& series : answer.Series)
        Check(std::isfinite(series.Value) && series.Value >= 0, "a value that is not a rate");
}

void CheckFilter(std::string_view filter)
{
    if (!Prometheus::FilterProblem(filter).empty())
        return;
    bool quoted = false;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        Check(quoted || (c != '}' && c != '{' && c != '\n' && c != '\r'),
              "a filter breaks out of its braces");
        Check(c != '\n' && c != '\r', "a filter with a line end");
    }
    Check(!quoted, "a filter leaves a value open");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckAnswer(Prometheus::ReadVector(bytes), static_cast<std::size_t>(-1));
    CheckAnswer(Prometheus::ReadSeriesList(bytes, 3), 3);
    std::vector<Prometheus::RangeSeries> range;
    CheckAnswer(Prometheus::ReadRange(bytes, range), 0);
    for (const Prometheus::RangeSeries& series : range)
        for (std::size_t i = 0; i < series.Points.size(); ++i) {
            Check(std::isfinite(series.Points[i].second) && series.Points[i].second >= 0,
                  "an amount out of range");
            Check(i == 0 || series.Points[i].first > series.Points[i - 1].first, "points out of order");
        }
    CheckFilter(bytes);
    return 0;
}
