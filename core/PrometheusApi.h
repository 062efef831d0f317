// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The HTTP API of a Prometheus server (or one that speaks it) as the monitor uses it: the queries
/// it asks, the paths it asks them at, and the reading of the JSON answers.
namespace Prometheus {

inline constexpr std::uint16_t DefaultPort = 9090;
/// An answer above this size is not read to its end.
inline constexpr std::size_t MaxAnswerBytes = 4 * 1024 * 1024;
/// The byte counters node_exporter exports, as the server keeps them.
inline constexpr std::string_view ReceiveMetric = "node_network_receive_bytes_total";
inline constexpr std::string_view TransmitMetric = "node_network_transmit_bytes_total";
/// The window over which the scrape interval is measured, in seconds.
inline constexpr int IntervalWindowSeconds = 120;
/// How many of the fleet's busiest interfaces are listed.
inline constexpr int BusiestCount = 5;

/// Which series are watched. An empty Instance watches every instance, summed; an empty Device
/// then means every device but the loopback one.
struct Selection
{
    std::string Instance;
    std::string Device;
    std::string Job;         // optional
    std::string LabelFilter; // further matchers as PromQL writes them: job="routers",site=~"eu.*"

    friend bool operator==(const Selection&, const Selection&) = default;
};

/// Why LabelFilter cannot be used (empty when it can): it must be a comma-separated list of
/// matchers `name op "value"` with op one of = != =~ !~.
std::string FilterProblem(std::string_view filter);

/// A PromQL string literal of text: quoted, with backslash, quote and line ends escaped.
std::string Quoted(std::string_view text);

/// The label matchers of the selection, without braces: instance="a:9100",device="eth0",...
std::string Matchers(const Selection& selection);

/// The interface part of the usage record's key for the selection, so that the record keeps each
/// selection's figures apart: the device, followed in braces by the instance, the job and the label
/// filter as label matchers when any is set (eth0{instance="db-2:9100",job="node",site=~"eu.*"}), the
/// device alone when none is. A filter the queries leave out (FilterProblem) is left out here too.
/// The device is quoted when it holds a brace or begins with a quote, so that equal texts always
/// name the same series; a job and the same matcher written in the filter name the same series and
/// give the same text.
std::string UsageInterface(const Selection& selection);

/// One query giving both directions' rates in bytes per second, summed over the matching series,
/// from the last two samples within rangeSeconds: two series labelled direction="receive" and
/// direction="transmit".
std::string RateQuery(const Selection& selection, int rangeSeconds);

/// The BusiestCount busiest interfaces of the fleet: every instance, with the selection's device
/// (every one but the loopback device when it names none), job and filter (receive plus transmit,
/// bytes per second); each series carries instance and device.
std::string BusiestQuery(const Selection& selection, int rangeSeconds);

/// The matching receive series with the most samples within IntervalWindowSeconds (one series,
/// its labels and the count); the first step of measuring the scrape interval.
std::string DensestSeriesQuery(const Selection& selection);

struct Series;

/// The raw samples of that one series within IntervalWindowSeconds (a matrix), whose times give
/// the scrape interval.
std::string SampleTimesQuery(const Series& series);

/// The scrape interval, in whole seconds, of samples taken at `times` (seconds, ascending): the
/// median step between two, at least 1. 0 when fewer than two samples.
int ScrapeIntervalSeconds(const std::vector<double>& times);

/// The range of the rate queries for a scrape interval: four intervals, so that a missed scrape
/// still leaves two samples.
int RateRangeSeconds(int scrapeIntervalSeconds);

/// text with every byte outside RFC 3986's unreserved characters percent-encoded.
std::string PercentEncoded(std::string_view text);

/// The path of an instant query, under pathPrefix ("" or "/prometheus").
std::string QueryPath(std::string_view pathPrefix, std::string_view query);

/// The path of a series listing of the receive counters matching the selection's Job and
/// LabelFilter, over the hour before nowSeconds (Unix time), at most `limit` series (servers that
/// know the parameter). A non-empty `typed` keeps instances whose name holds it.
std::string SeriesPath(std::string_view pathPrefix, const Selection& selection, std::string_view typed,
                       std::size_t limit, std::int64_t nowSeconds);

/// A path prefix as typed, made into "" or "/a/b" (no trailing slash).
std::string NormalPathPrefix(std::string_view prefix);

/// One series of an answer: its labels and, for a query, its value at the query's time.
struct Series
{
    std::vector<std::pair<std::string, std::string>> Labels;
    double Value = 0;
    double Time = 0; // of the value, in seconds since the epoch (the instant the query was asked for)

    /// The value of label name, empty when it has none.
    std::string_view Label(std::string_view name) const;
};

/// What an answer came to.
struct Answer
{
    enum class Result
    {
        Success,    // Series holds the result
        QueryError, // the server refused the query: Problem is its "errorType: error"
        Unreadable, // not an answer of the expected form: Problem says why
    };

    Result Outcome = Result::Unreadable;
    std::string Problem;
    std::vector<Prometheus::Series> Series;
};

/// Reads the answer to an instant query, which must be a vector of finite, non-negative values.
Answer ReadVector(std::string_view body);

/// Reads the answer to a series listing; at most maxSeries series are kept.
Answer ReadSeriesList(std::string_view body, std::size_t maxSeries);

/// Reads the answer to a range query of one series (a matrix): the times of its samples, in
/// seconds, into times; Series stays empty.
Answer ReadSampleTimes(std::string_view body, std::vector<double>& times);

/// One series of a range query's answer: its labels and its points (time in seconds, value).
struct RangeSeries
{
    std::vector<std::pair<std::string, std::string>> Labels;
    std::vector<std::pair<double, double>> Points;
};

/// Reads the answer to a range query (a matrix) into series; values must be finite and
/// non-negative, times ascending.
Answer ReadRange(std::string_view body, std::vector<RangeSeries>& series);

/// The instances and devices of a series listing, sorted and without repeats.
struct Catalog
{
    std::vector<std::string> Instances;
    std::vector<std::string> Devices; // of the instance asked for, or of all when none was
};

/// The catalog of answer's series; devices only of `instance` when it is not empty.
Catalog CatalogOf(const Answer& answer, std::string_view instance);

} // namespace Prometheus
