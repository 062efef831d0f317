// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptionFont.h"

#include <QPainter>
#include <QString>

#include <cmath>

namespace {

// Measures and draws one-line captions from cached glyphs. Width and Draw both start with Layout,
// which decodes the text, fetches glyphs through GlyphOf and refills the shared index and position
// lists; Draw then hands those lists to the painter as one glyph run. If Layout finds a character
// without a glyph, both switch to Qt's text functions for the whole caption, so measuring and
// drawing take the same route.
constexpr int PixelsPerInch = 96;

QFont FontAt(const QString& family, int points)
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferFullHinting);   // whole-pixel advances
    // Adding 36, half the divisor, rounds to nearest: 8 points give 804 / 72 = 11, where plain
    // division would cut 10.67 to 10.
    font.setPixelSize((points * PixelsPerInch + 36) / 72); // rounded to the nearest pixel
    return font;
}

/// Decodes the next code point of UTF-8 text at i; a malformed byte stands for itself.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A stray continuation byte, or a sequence cut short by the end of the text, yields just this
    // byte; i has already moved past it, so the caller's loop still advances.
    if (extra == 0 || i + extra > text.size())
        return lead;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

} // namespace

CaptionFont::CaptionFont(const QString& family, int points)
    : FFont(FontAt(family, points))
{}

CaptionFont::Loaded::Loaded(const QFont& font)
    : Raw(QRawFont::fromFont(font))
    , Metrics(font)
    , Ascent(Metrics.ascent())
    , Height(Metrics.height())
{}

const CaptionFont::Loaded& CaptionFont::Face() const
{
    if (!FFace) {
        FFace.emplace(FFont);
        FRun.setRawFont(FFace->Raw);
    }
    return *FFace;
}

const CaptionFont::Glyph& CaptionFont::GlyphOf(char32_t c)
{
    Glyph& glyph = c < FAscii.size() ? FAscii[c] : FOthers[c];
    if (glyph.Known)
        return glyph;
    // Set before the lookup, so that a character the face lacks is also remembered, with index 0,
    // and not searched for again.
    glyph.Known = true;
    const QString text = QString::fromUcs4(&c, 1);
    // Two slots, because a code point above 0xFFFF becomes two UTF-16 units.
    quint32 indexes[2] = {0, 0};
    int count = 2;
    const QRawFont& raw = Face().Raw;
    if (raw.isValid() && raw.glyphIndexesForChars(text.constData(), int(text.size()), indexes, &count) &&
        count == 1 && indexes[0] != 0) {
        QPointF advance;
        raw.advancesForGlyphIndexes(indexes, &advance, 1);
        glyph.Index = indexes[0];
        glyph.Advance = static_cast<int>(std::lround(advance.x()));
    }
    return glyph;
}

bool CaptionFont::Layout(std::string_view text, int& width)
{
    FIndexes.clear();
    FPositions.clear();
    width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Glyph& glyph = GlyphOf(NextCodePoint(text, i));
        if (glyph.Index == 0)
            return false;
        FIndexes.append(glyph.Index);
        FPositions.append(QPointF(width, 0));
        width += glyph.Advance;
    }
    return true;
}

int CaptionFont::Width(std::string_view text)
{
    int width = 0;
    if (Layout(text, width))
        return width;
    return Face().Metrics.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void CaptionFont::Draw(QPainter& painter, int left, int top, std::string_view text)
{
    int width = 0;
    if (!Layout(text, width)) {
        painter.setFont(FFont);
        painter.drawText(left, top + Face().Ascent, QString::fromUtf8(text.data(), qsizetype(text.size())));
        return;
    }
    FRun.setGlyphIndexes(FIndexes);
    FRun.setPositions(FPositions);
    painter.drawGlyphRun(QPointF(left, top + Face().Ascent), FRun);
}
