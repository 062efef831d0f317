// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CaptionFont.h"
#include "ValueFormat.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <string>
#include <vector>

/// How much of a bar's period the monitor saw.
enum class UsageCoverage
{
    Watched,    // all of it
    Partly,     // some of it; the rest was not watched
    NotWatched, // none of it: the amounts are unknown
    Filled,     // all of it, a gap included whose amount the source's own counters proved
};

/// One bar of a usage chart: a day or a month, bytes received and sent in it.
struct UsageBar
{
    std::string Label; // under the bar where there is room: "15", "Dec"
    std::string Title; // first line of the tooltip: "Tue 15 Dec 2026", "December 2026"
    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;
    UsageCoverage Coverage = UsageCoverage::Watched;

    friend bool operator==(const UsageBar&, const UsageBar&) = default;
};

/// Draws a bar chart of usage, oldest bar on the left, received and sent stacked.
///
/// Pixel rules, with W by H the picture size, n the number of bars and T the height of the 7-point
/// caption font:
/// - the picture is filled black; the plot spans rows PlotArea().top() to bottom(): T + 2 rows are
///   left above it for the scale caption and T + 2 below it for the labels;
/// - bar i takes the columns i * W / n to (i + 1) * W / n - 1, the last one left black as a gap
///   when the bar is at least 3 columns wide;
/// - the scale M is the largest received + sent of the bars (1 when all are 0); a bar's received
///   part fills the bottom trunc(received * P / M) rows of the plot (P its height) in Received blue,
///   its sent part the rows above up to trunc((received + sent) * P / M) in Sent red; a filled bar
///   uses the lighter FilledReceived and FilledSent;
/// - a bar not watched has no amounts: its columns are hatched over the whole plot, Unwatched grey
///   on the device pixels (x, y) where (x + y) % 4 < 2, black elsewhere; a bar partly watched has the plot
///   above it in the dim Partly grey;
/// - without bars the picture stays black; otherwise the scale M is written in olive at the top right
/// (FormatBytes); the labels in grey, centred under
///   their bars, each only where it stays inside the picture and keeps 4 pixels clear of the last one
///   written.
class UsageChartPainter
{
public:
    static constexpr QRgb Black = qRgb(0, 0, 0);
    static constexpr QRgb Received = qRgb(0, 0, 220);
    static constexpr QRgb Sent = qRgb(220, 0, 0);
    static constexpr QRgb FilledReceived = qRgb(110, 110, 255);
    static constexpr QRgb FilledSent = qRgb(255, 110, 110);
    static constexpr QRgb Unwatched = qRgb(96, 96, 96);
    static constexpr QRgb Partly = qRgb(40, 40, 40);
    static constexpr QRgb Olive = qRgb(128, 128, 0);
    static constexpr QRgb Grey = qRgb(128, 128, 128);

    /// Needs a QGuiApplication (fonts).
    UsageChartPainter();

    void SetSeparators(const NumberSeparators& separators) { FSeparators = separators; }
    /// The units of the scale and of the tooltip's short amounts (Classic by default).
    void SetUnits(UnitSystem units) { FUnits = units; }

    /// A Format_RGB32 picture of size (times ratio, with that device pixel ratio) holding the chart;
    /// a null picture for a size without pixels.
    QImage Paint(QSize size, const std::vector<UsageBar>& bars, qreal ratio = 1.0);

    /// The rows and columns of the plot in a picture of size, in logical pixels.
    QRect PlotArea(QSize size);
    /// The bar whose columns hold logical column x, or -1 outside every bar.
    static int BarAt(QSize size, std::size_t count, int x);
    /// The first column of bar i and the first column after it.
    static std::pair<int, int> Columns(QSize size, std::size_t count, std::size_t i);

    /// The tooltip of a bar: its title, then received, sent and their sum in the short form with the
    /// exact number of bytes, then what was watched ("Not watched: amounts unknown" and the like).
    std::string ToolTip(const UsageBar& bar) const;

    /// Largest received + sent of the bars, at least 1.
    static std::uint64_t Scale(const std::vector<UsageBar>& bars);

private:
    NumberSeparators FSeparators;
    UnitSystem FUnits = UnitSystem::Classic;
    CaptionFont FFont; // "Arial", 7 points
};

/// value with its digits grouped by three ("1,234,567"), for exact byte counts.
std::string GroupedDigits(std::uint64_t value, const NumberSeparators& separators);
