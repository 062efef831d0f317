// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/// The user's local calendar as the usage record counts it, from the C library's time zone (TZ).
/// A day is written as the number yyyymmdd (20261215); a time is seconds since the epoch (UTC).
/// A day at a daylight-saving change has 23 or 25 hours and is still one day; an hour is the span
/// between two changes of the local clock's hour, so the repeated hour of an autumn change gives two
/// hours that both belong to that day.
namespace UsageCalendar {

/// The local day that holds time t.
int DayOf(std::int64_t t);
/// The time at which the local hour holding t began (t minus the local minutes and seconds).
std::int64_t HourStart(std::int64_t t);
/// The time of the first second of a local day (its midnight, or the first time that exists after it).
std::int64_t DayStart(int day);
/// Seconds from the start of a day to the start of the next: 86400, or 82800 / 90000 at a change.
std::int64_t SecondsInDay(int day);

/// day plus n days (n may be negative), by the civil calendar alone.
int AddDays(int day, int n);
/// True when day is a real date (month 1..12, day within its month).
bool ValidDay(int day);
int YearOf(int day);
int MonthOf(int day);
int DayOfMonth(int day);
int MakeDay(int year, int month, int dayOfMonth);

inline constexpr int MinBillingDay = 1;
inline constexpr int MaxBillingDay = 28;
inline constexpr int DefaultBillingDay = 1;

/// First day of the billing month that holds day, when months begin on billingDay (1..28; other
/// values count as 1): the latest date on or before day whose day of the month is billingDay.
int BillingMonthStart(int day, int billingDay);
/// First day of the billing month after the one that begins on monthStart.
int NextBillingMonthStart(int monthStart, int billingDay);

} // namespace UsageCalendar
