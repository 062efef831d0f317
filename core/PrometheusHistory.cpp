// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrometheusHistory.h"

#include "UsageCalendar.h"

#include <cmath>
#include <map>

namespace PrometheusHistory {

namespace {

// sum() drops every label, so label_replace puts a direction on the result: the empty source label
// matches the empty pattern, which makes the replacement always apply. Without it both sums would
// carry the same empty label set, and the "or" in RangePath would keep only the receive side.
std::string Increase(std::string_view metric, std::string_view direction,
                     const Prometheus::Selection& selection)
{
    return "label_replace(sum(increase(" + std::string(metric) + "{" + Prometheus::Matchers(selection) +
           "}[1h])),\"direction\",\"" + std::string(direction) + "\",\"\",\"\")";
}

std::uint64_t Bytes(double value)
{
    // Rounds halves up, so 1536.5 becomes 1537. The limit lies a little below 2^64 (about
    // 1.845e19), because converting a double that does not fit the integer is undefined.
    const double rounded = std::floor(value + 0.5);
    return rounded >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(rounded);
}

} // namespace

std::string RangePath(std::string_view pathPrefix, const Prometheus::Selection& selection,
                      std::int64_t firstHour, std::int64_t lastHour)
{
    const std::string query = Increase(Prometheus::ReceiveMetric, "receive", selection) + " or " +
                              Increase(Prometheus::TransmitMetric, "transmit", selection);
    // increase() looks back from the time it is evaluated at, so every hour is asked for at its
    // end. With firstHour 7200 and lastHour 14400 the query runs from 10800 to 18000 and gives
    // three points, one for each hour.
    return Prometheus::NormalPathPrefix(pathPrefix) +
           "/api/v1/query_range?query=" + Prometheus::PercentEncoded(query) +
           "&start=" + std::to_string(firstHour + 3600) + "&end=" + std::to_string(lastHour + 3600) +
           "&step=3600";
}

std::string HoursToFill(std::string_view body, const std::vector<UsageHour>& stored,
                        std::vector<UsageHour>& fill)
{
    fill.clear();
    std::vector<Prometheus::RangeSeries> series;
    const Prometheus::Answer read = Prometheus::ReadRange(body, series);
    if (read.Outcome == Prometheus::Answer::Result::QueryError)
        return "Query Error: " + read.Problem;
    if (read.Outcome == Prometheus::Answer::Result::Unreadable)
        return "Unreadable answer (" + read.Problem + ")";

    // Receive and transmit arrive as separate series; the shared key joins them into one record
    // for the hour, and the map's order makes fill ascending.
    std::map<std::int64_t, UsageHour> hours; // by start
    for (const Prometheus::RangeSeries& one : series) {
        std::string_view direction;
        for (const auto& [name, value] : one.Labels)
            if (name == "direction")
                direction = value;
        if (direction != "receive" && direction != "transmit")
            continue;
        for (const auto& [time, value] : one.Points) {
            // The point at an hour's end holds the increase over that hour.
            const std::int64_t start = static_cast<std::int64_t>(std::llround(time)) - 3600;
            if (UsageCalendar::HourStart(start) != start)
                continue; // not a local hour of the record (a zone whose hours are not whole UTC hours)
            UsageHour& hour = hours[start];
            hour.Start = start;
            hour.Day = UsageCalendar::DayOf(start);
            (direction == "receive" ? hour.Received : hour.Sent) = Bytes(value);
        }
    }
    // A stored hour with any watched or filled second wins over the server's figures. One with
    // neither does not block the fill.
    for (const UsageHour& known : stored)
        if (known.SecondsWatched > 0 || known.SecondsFilled > 0)
            hours.erase(known.Start);
    for (auto& [start, hour] : hours) {
        hour.SecondsFilled = 3600;
        hour.Origin = FillOrigin::ServerHistory;
        fill.push_back(hour);
    }
    return {};
}

} // namespace PrometheusHistory
