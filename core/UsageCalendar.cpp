// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageCalendar.h"

#include <ctime>

namespace UsageCalendar {

namespace {

/// Days since 1970-01-01 of a civil date, for any year of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d)
{
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the end of its year.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: -1 gives era -1 and year 399 of it, where plain division
    // would give era 0 and a negative remainder.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int CivilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365, so that the last day of a
    // leap year does not count as the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return MakeDay(static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d));
}

int DaysInMonth(int year, int month)
{
    static constexpr int Lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1..12, as it indexes the table unchecked.
    return month == 2 && leap ? 29 : Lengths[month - 1];
}

std::tm LocalTime(std::int64_t t)
{
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

} // namespace

// The year stands in the highest digits, so comparing two days as numbers compares them as dates.
int MakeDay(int year, int month, int dayOfMonth)
{
    return year * 10000 + month * 100 + dayOfMonth;
}

int YearOf(int day)
{
    return day / 10000;
}

int MonthOf(int day)
{
    return day / 100 % 100;
}

int DayOfMonth(int day)
{
    return day % 100;
}

bool ValidDay(int day)
{
    const int m = MonthOf(day);
    // The month's range is tested before DaysInMonth runs, which would otherwise read outside its
    // table.
    return day > 0 && m >= 1 && m <= 12 && DayOfMonth(day) >= 1 &&
           DayOfMonth(day) <= DaysInMonth(YearOf(day), m);
}

int DayOf(std::int64_t t)
{
    const std::tm local = LocalTime(t);
    return MakeDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::int64_t HourStart(std::int64_t t)
{
    const std::tm local = LocalTime(t);
    // Working from the local minutes keeps this right in zones whose offset is not a whole hour;
    // at 14:37:20 local time it takes off 2240 seconds.
    return t - local.tm_min * 60 - local.tm_sec;
}

std::int64_t DayStart(int day)
{
    std::tm local{};
    local.tm_year = YearOf(day) - 1900;
    local.tm_mon = MonthOf(day) - 1;
    local.tm_mday = DayOfMonth(day);
    local.tm_isdst = -1; // the zone decides; a midnight that does not exist moves to the first hour that does
    return static_cast<std::int64_t>(std::mktime(&local));
}

std::int64_t SecondsInDay(int day)
{
    return DayStart(AddDays(day, 1)) - DayStart(day);
}

int AddDays(int day, int n)
{
    // Going through a day count carries over month and year ends: 20261231 plus 1 gives 20270101.
    return CivilFromDays(DaysFromCivil(YearOf(day), MonthOf(day), DayOfMonth(day)) + n);
}

int BillingMonthStart(int day, int billingDay)
{
    if (billingDay < MinBillingDay || billingDay > MaxBillingDay)
        billingDay = DefaultBillingDay;
    int year = YearOf(day);
    int month = MonthOf(day);
    // The month is decremented only when the billing day is still ahead: 20260110 with billing day
    // 15 turns month 1 into 0 and gives 20251215.
    if (DayOfMonth(day) < billingDay && --month == 0) {
        month = 12;
        --year;
    }
    return MakeDay(year, month, billingDay);
}

int NextBillingMonthStart(int monthStart, int billingDay)
{
    // The same fallback as in BillingMonthStart, so both agree on where months begin.
    if (billingDay < MinBillingDay || billingDay > MaxBillingDay)
        billingDay = DefaultBillingDay;
    int year = YearOf(monthStart);
    int month = MonthOf(monthStart) + 1;
    if (month == 13) {
        month = 1;
        ++year;
    }
    return MakeDay(year, month, billingDay);
}

} // namespace UsageCalendar
