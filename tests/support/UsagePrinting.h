// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsageStore.h"
#include "UsageTotals.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

// Lets QCOMPARE print the usage record's rows and totals on failure.
inline char* toString(const UsageKey& k)
{
    // QTest::toString returns an array made with new[], which whoever calls this must free with
    // delete[]; the same holds for the overloads below.
    return QTest::toString(
        QString::fromStdString(k.Kind + " " + k.Host + ":" + std::to_string(k.Port) + " " + k.Interface));
}

inline char* toString(const UsageHour& h)
{
    // The casts make each argument exactly the type its %lld, %llu or %d expects, since a variadic
    // call converts nothing to fit the format.
    return QTest::toString(QString::asprintf(
        "{start %lld day %d rx %llu tx %llu watched %d filled %d origin %d}", static_cast<long long>(h.Start),
        h.Day, static_cast<unsigned long long>(h.Received), static_cast<unsigned long long>(h.Sent),
        h.SecondsWatched, h.SecondsFilled, static_cast<int>(h.Origin)));
}

inline char* toString(const UsageDay& d)
{
    return QTest::toString(QString::asprintf(
        "{day %d rx %llu tx %llu watched %lld filled %lld}", d.Day,
        static_cast<unsigned long long>(d.Received), static_cast<unsigned long long>(d.Sent),
        static_cast<long long>(d.SecondsWatched), static_cast<long long>(d.SecondsFilled)));
}

inline char* toString(const UsageTotal& t)
{
    return QTest::toString(QString::asprintf(
        "{%d..%d rx %llu tx %llu watched %lld filled %lld of %lld}", t.First, t.Last,
        static_cast<unsigned long long>(t.Received), static_cast<unsigned long long>(t.Sent),
        static_cast<long long>(t.SecondsWatched), static_cast<long long>(t.SecondsFilled),
        static_cast<long long>(t.SecondsInPeriod)));
}

// Formats each row with the overload for its type, so a row type needs a toString of its own. Two
// rows give "[{...} {...} ]", with a space after the last as well, and an empty vector gives "[]".
template <typename T> char* toString(const std::vector<T>& rows)
{
    QString text = "[";
    for (const T& row : rows) {
        char* one = toString(row);
        text += QString::fromUtf8(one) + ' ';
        // The row's text has been copied into the QString by now, so its buffer is released here.
        delete[] one;
    }
    return QTest::toString(text + ']');
}
