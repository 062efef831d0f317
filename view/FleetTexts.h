// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ValueFormat.h"

#include <PrometheusSource.h>
#include <UnitSystem.h>

#include <string>

/// One entry of the fleet's busiest interfaces on the General tab: its rank, the device, the
/// instance and its rate (received and sent) in the chosen units: "2. eth0 on web-1:9100, 1.2 MB/s".
std::string BusiestLine(int rank, const PrometheusSource::Busy& busy, const NumberSeparators& separators,
                        UnitSystem units);
