// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PrometheusApi.h"
#include "UsageStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The usage record's hours that nobody watched, filled from a Prometheus server's own history: the
/// increase of both byte counters of the selection over each local hour, as far back as the server
/// keeps them, marked as coming from the server.
namespace PrometheusHistory {

/// How far back a fill reaches: the usage view of a new profile shows these days at once.
inline constexpr int Days = 31;

/// The range query over the local hours that begin from firstHour to lastHour (hour starts,
/// seconds since the epoch): both directions' increase over each hour, one point at each hour's
/// end, the receive series labelled direction="receive" and the transmit one "transmit".
std::string RangePath(std::string_view pathPrefix, const Prometheus::Selection& selection,
                      std::int64_t firstHour, std::int64_t lastHour);

/// The hours to add to the record from the server's answer: each hour of the answer that `stored`
/// (the record's hours of the same span) holds with no watched or filled second, with the server's
/// bytes, all of its seconds filled and FillOrigin::ServerHistory. Hours where the server has neither
/// direction are left out. Returns why the answer cannot be used, or an empty text.
std::string HoursToFill(std::string_view body, const std::vector<UsageHour>& stored,
                        std::vector<UsageHour>& fill);

} // namespace PrometheusHistory
