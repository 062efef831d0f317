// SPDX-License-Identifier: GPL-3.0-or-later
// Writes months of a plausible usage record into a database through the program's own store, for
// the desktop scripts that show the usage tab:
//
//   usage_sample DATABASE HOST PORT INTERFACE [DAYS]
//
// The key is that of a sorvaned source. Every local hour from DAYS days ago (default 130) up to now
// is written, busier in the evening and at weekends, with three days not watched 18 to 20 days ago,
// a day watched only from 14:00 nine days ago, and the night 25 days ago filled from the source's
// counters. The amounts follow from the day alone, so a run on the same day writes the same rows.
#include "SqliteUsageStore.h"
#include "UsageCalendar.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

/// Share of a day's bytes in each local hour (sums to 1000).
constexpr int HourShare[24] = {18, 12, 8,  6,  6,  8,  14, 30, 40, 45, 46, 46,
                               48, 46, 45, 46, 48, 55, 66, 80, 92, 90, 72, 33};

/// A number from 0 to 999 that depends on day and salt only.
std::uint64_t Noise(int day, std::uint64_t salt)
{
    std::uint64_t x =
        static_cast<std::uint64_t>(day) * 6364136223846793005ULL + salt * 1442695040888963407ULL;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 32;
    return x % 1000;
}

/// Bytes received in a whole day: about 2.2 GB on weekdays and 3.4 GB at weekends.
std::uint64_t DayReceived(int day)
{
    std::tm date{};
    date.tm_year = UsageCalendar::YearOf(day) - 1900;
    date.tm_mon = UsageCalendar::MonthOf(day) - 1;
    date.tm_mday = UsageCalendar::DayOfMonth(day);
    date.tm_hour = 12;
    date.tm_isdst = -1;
    std::mktime(&date);
    const bool weekend = date.tm_wday == 0 || date.tm_wday == 6;
    const std::uint64_t base = weekend ? 3'400'000'000ULL : 2'200'000'000ULL;
    return base / 1000 * (600 + Noise(day, 1) * 9 / 10);
}

int Usage(const char* message)
{
    std::fprintf(stderr, "usage_sample: %s\nusage: usage_sample DATABASE HOST PORT INTERFACE [DAYS]\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6)
        return Usage("wrong number of arguments");
    const long port = std::strtol(argv[3], nullptr, 10);
    const long days = argc == 6 ? std::strtol(argv[5], nullptr, 10) : 130;
    if (port < 1 || port > 65535)
        return Usage("the port is 1 to 65535");
    if (days < 1 || days > 800)
        return Usage("DAYS is 1 to 800");

    const std::int64_t now = std::time(nullptr);
    const int today = UsageCalendar::DayOf(now);
    UsageWrite write;
    UsageWrite::KeyHours& rows = write.Keys.emplace_back();
    rows.Key = {UsageKinds::Sorvaned, argv[2], static_cast<std::uint16_t>(port), argv[4]};
    for (long back = days; back >= 0; --back) {
        const int day = UsageCalendar::AddDays(today, int(-back));
        if (back >= 18 && back <= 20)
            continue; // away: the monitor did not run
        const std::int64_t dayEnd = std::min(UsageCalendar::DayStart(UsageCalendar::AddDays(day, 1)), now);
        for (std::int64_t t = UsageCalendar::DayStart(day); t < dayEnd;
             t = UsageCalendar::HourStart(t + 3600)) {
            std::tm local{};
            const auto start = static_cast<std::time_t>(t);
            localtime_r(&start, &local);
            const int hour = local.tm_hour;
            if (back == 9 && hour < 14)
                continue; // started late that day
            const auto seconds =
                static_cast<std::int32_t>(std::min(UsageCalendar::HourStart(t + 3600), now) - t);
            UsageHour row;
            row.Start = t;
            row.Day = day;
            const std::uint64_t received = DayReceived(day) / 1000 * HourShare[hour];
            const std::uint64_t sentShare = 110 + Noise(day * 24 + hour, 2) / 10; // 11 % to 21 %
            row.Received = received * static_cast<std::uint64_t>(seconds) / 3600;
            row.Sent = row.Received / 1000 * sentShare;
            if (back == 25 && hour < 7) {
                row.SecondsFilled = seconds; // the monitor was off; the server's counters told the amount
                row.Origin = FillOrigin::Counters;
            } else {
                row.SecondsWatched = seconds;
            }
            rows.Hours.push_back(row);
        }
    }

    SqliteUsageStore store(argv[1]);
    if (const std::string error = store.Open(); !error.empty()) {
        std::fprintf(stderr, "usage_sample: %s\n", error.c_str());
        return 1;
    }
    if (const std::string error = store.Write(write); !error.empty()) {
        std::fprintf(stderr, "usage_sample: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu hours written to %s\n", rows.Hours.size(), argv[1]);
    return 0;
}
