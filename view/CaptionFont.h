// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

class QPainter;

/// A font for one-line captions that are redrawn at every refresh. Glyphs and their advances are
/// looked up once per character and kept, and a caption is drawn as a run of glyphs at whole-pixel
/// advances, without kerning and without shaping, as a window's plain text output places them.
/// Text with a character the face lacks is drawn through the regular text layout instead, which
/// finds it in a fallback font.
class CaptionFont
{
public:
    /// family at points, converted to whole pixels at 96 dots per inch (rounded: 7 points are
    /// 9 pixels, 10 points 13 pixels). Needs a QGuiApplication. The face is looked up at the first
    /// measuring or drawing, so that a program that draws no caption yet does not load the font
    /// database for it.
    CaptionFont(const QString& family, int points);

    const QFont& Font() const { return FFont; }
    int Ascent() const { return Face().Ascent; }
    /// Line height: ascent plus descent.
    int Height() const { return Face().Height; }

    /// Advance width of UTF-8 text in pixels.
    int Width(std::string_view text);

    /// Draws UTF-8 text with its top-left corner at (left, top), with a transparent background in
    /// the painter's pen colour.
    void Draw(QPainter& painter, int left, int top, std::string_view text);

private:
    struct Glyph
    {
        quint32 Index = 0; // 0: not in the face
        int Advance = 0;
        bool Known = false;
    };

    /// What is known of the face once it has been looked up.
    struct Loaded
    {
        explicit Loaded(const QFont& font);
        QRawFont Raw;
        QFontMetrics Metrics;
        int Ascent = 0;
        int Height = 0;
    };

    const Loaded& Face() const;
    const Glyph& GlyphOf(char32_t c);
    /// Glyphs of text into FIndexes and FPositions; false when one is missing from the face.
    bool Layout(std::string_view text, int& width);

    QFont FFont;
    mutable std::optional<Loaded> FFace;
    std::array<Glyph, 128> FAscii{};
    std::unordered_map<char32_t, Glyph> FOthers;
    QList<quint32> FIndexes;
    QList<QPointF> FPositions;
    mutable QGlyphRun FRun; // given the face when it is looked up
};
