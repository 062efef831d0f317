// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CaptionFont.h"
#include "MonitorState.h"
#include "ValueFormat.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

/// The two traffic graphs: `pbSend` shows the sent samples, `pbReceive` the received ones.
enum class GraphBox
{
    Send,
    Receive
};

/// Draws one traffic graph from the monitor state into an off-screen picture of the box's size.
///
/// Pixel rules, with W by H the box size, n the history length and M = FMaximum:
/// - the picture is filled black; entry i (0 oldest) is a bar in column i - 1 (the oldest entry
///   falls outside), rows H - v * H / M to H - 1, clipped to the picture, in RGB(shade, 0, 0) for
///   sent or RGB(0, 0, shade) for received, shade = 155 * i / n + 100; both divisions are the exact
///   quotient truncated, so a sample above M fills its whole column;
/// - while n < W, column n is a grey (128, 128, 128) marker over the full height;
/// - while the whole-number average A is below M, row H - A * H / M holds a dotted line: grey
///   three pixels on, three pixels black, starting at column 0 with a grey run (the dotted pen of
///   a window canvas whose background is the black fill); with help on, "Average" in 7-point grey
///   sits on it, its top one text height above the row;
/// - with a non-empty history, four single-line captions: the newest rate (10 points, white,
///   centred), the average (7 points, white, bottom centre), the maximum (7 points, olive, top
///   right) and the rate 0 ("0 bps" in the texts of old; 7 points, olive, bottom right); with help on the
///   first three carry "Current: ", "Average: " and "Max: ". While the data is stale (no counter
///   line for a while: SetCurrentStale) the newest rate is drawn grey (128, 128, 128) instead.
/// Fonts are "Arial" (fontconfig gives a metric-compatible face where it is missing) at the pixel
/// size of the point size at 96 dots per inch, rounded: 13 pixels for 10 points, 9 for 7 points.
/// Text is placed from the font's advance and line height like a single-line window text
/// (horizontal centre (W - width) / 2, right W - width, vertical centre (H - height) / 2,
/// bottom H - height), with a transparent background; see CaptionFont for the glyph placement.
class GraphPainter
{
public:
    static constexpr QRgb Black = qRgb(0, 0, 0);
    static constexpr QRgb White = qRgb(255, 255, 255);
    static constexpr QRgb Grey = qRgb(128, 128, 128);
    static constexpr QRgb Olive = qRgb(128, 128, 0);
    static constexpr int DotRun = 3; // pixels on, then pixels off, of the average line

    /// Needs a QGuiApplication (fonts).
    GraphPainter();

    void SetSeparators(const NumberSeparators& separators) { FSeparators = separators; }
    const NumberSeparators& Separators() const { return FSeparators; }
    /// The units of the captions (FormatRate), from the next drawing on.
    void SetUnits(UnitSystem units) { FUnits = units; }
    UnitSystem Units() const { return FUnits; }
    /// The newest rate is stale: its caption is drawn grey, its words unchanged, from the next drawing on.
    void SetCurrentStale(bool stale) { FCurrentStale = stale; }
    bool CurrentStale() const { return FCurrentStale; }

    /// Draws the graph of box into picture, which is made a Format_RGB32 picture of size first;
    /// its buffer is kept when it already has that size and format and is not shared. Every pixel
    /// is filled black before drawing, so a kept buffer gives the same pixels as a new picture.
    /// A size with no pixels leaves a null picture. Not const: the fonts keep the glyphs they
    /// have looked up.
    ///
    /// With a device pixel ratio r other than 1 (a scaled screen), the picture has size x r pixels
    /// and that ratio, so that it covers the same box: the rules above hold for the box's logical
    /// pixels, each logical pixel of a bar, the marker and the dotted line covering the device
    /// pixels from round(x * r) to round((x + 1) * r), and the captions are drawn at the device's
    /// resolution at the same logical places.
    void Paint(QImage& picture, QSize size, const MonitorState& state, GraphBox box, bool showHelp,
               qreal ratio = 1.0);

    /// The same into a new picture.
    QImage Paint(QSize size, const MonitorState& state, GraphBox box, bool showHelp, qreal ratio = 1.0);

    /// The whole-number average of the direction: the average truncated, or 0 before any count.
    static std::int64_t WholeAverage(const MonitorState& state, GraphBox box);

private:
    static void DrawBars(QImage& picture, QSize size, qreal ratio, const MonitorState& state, GraphBox box);
    void DrawTexts(QImage& picture, QSize size, const MonitorState& state, GraphBox box, bool showHelp,
                   std::int64_t average, int averageRow);

    NumberSeparators FSeparators;
    UnitSystem FUnits = UnitSystem::Classic;
    bool FCurrentStale = false;
    CaptionFont FCurrentFont; // "Arial", 10 points
    CaptionFont FSmallFont;   // "Arial", 7 points
    std::string FText;        // the caption being written, kept to reuse its buffer
};
