// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayIconPainter.h"

#include <algorithm>
#include <cmath>

namespace {

// Draws the tray icon as two overlapping framed squares, one per traffic direction, copies such an
// icon into the icon box, and shortens the tray hint. DrawTrayIcon gets the squares from
// TrayIconSquares and their colours from LedColor, then lets DrawLed paint each one, in the new
// style with a level bar. The pixels are written straight into 32-bit images through Fill, which
// clips to the picture, so small sizes need no special handling. The functions share no state;
// everything a drawing depends on comes in as arguments.
__extension__ typedef unsigned __int128 UInt128;

/// Fills the rectangle, clipped to the picture; an empty rectangle draws nothing.
void Fill(QImage& picture, int left, int top, int right, int bottom, QRgb colour)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, picture.width());
    bottom = std::min(bottom, picture.height());
    // A colour passed in may lack its alpha bits, and in an ARGB32 icon the pixel would then be
    // transparent.
    colour |= 0xFF000000u;
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // The larger of left and right ends the range, so a rectangle whose right edge lies before
        // its left gives an empty range instead of a reversed one.
        std::fill(row + left, row + std::max(left, right), colour);
    }
}

} // namespace

TraySquares TrayIconSquares(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    // Multiplying before dividing keeps the fraction, as 3 / 5 alone is 0 in integers. A 16 by 16
    // icon gets (0, 0, 9, 9) and (6, 6, 15, 15).
    return {{0, 0, w * 3 / 5, h * 3 / 5}, {w * 2 / 5, h * 2 / 5, w - 1, h - 1}};
}

namespace {

/// What the pixels of a look depend on; the rest is set to fixed values.
TrayLook PixelKey(const TrayLook& look)
{
    if (look.Error)
        return TrayLook{true, false, 0, 0, 1}; // red squares, no meter
    // Only whether a sample is above 0 counts here, so samples of 5 and 900 both become 1 and
    // compare equal.
    if (!look.NewStyle)
        return TrayLook{false, false, look.Sent > 0, look.Received > 0, 1}; // bright or dark green
    // Samples of 0 or below all draw an idle square, so they are brought to one value.
    const std::int64_t sent = std::max<std::int64_t>(look.Sent, 0);
    const std::int64_t received = std::max<std::int64_t>(look.Received, 0);
    // While both squares are idle no bar is drawn, and a change of the maximum must not count as a
    // change of the picture.
    return TrayLook{false, true, sent, received, sent > 0 || received > 0 ? look.Maximum : 1};
}

} // namespace

bool SamePixels(const TrayLook& a, const TrayLook& b)
{
    return PixelKey(a) == PixelKey(b);
}

QRgb LedColor(const TrayLook& look, std::int64_t value, QRgb buttonFace)
{
    // The error is tested first so that it wins over a sample above 0.
    if (look.Error)
        return TrayColours::ErrorRed;
    if (value > 0)
        return TrayColours::BusyGreen;
    return look.NewStyle ? buttonFace : TrayColours::IdleGreen;
}

void DrawLed(QImage& picture, IconRect rect, QRgb colour, std::int64_t value, const TrayLook& look)
{
    const auto [l, t, r, b] = rect;
    Fill(picture, l + 1, t + 1, l + 2, b, TrayColours::FrameSilver);
    Fill(picture, r - 1, t + 1, r, b, TrayColours::FrameSilver);
    Fill(picture, l + 1, t + 1, r, t + 2, TrayColours::FrameSilver);
    Fill(picture, l + 1, b - 1, r, b, TrayColours::FrameSilver);
    Fill(picture, l, t, l + 1, b, TrayColours::FrameBlack);
    Fill(picture, l + 1, t, r, t + 1, TrayColours::FrameBlack);

    // For the square (0, 0, 19, 19) this is (2, 2, 18, 18), 16 rows high.
    IconRect inner{l + 2, t + 2, r - 1, b - 1};
    if (value > 0 && !look.Error && look.NewStyle) {
        Fill(picture, inner.Left, inner.Top, inner.Right, inner.Bottom, TrayColours::FrameBlack);
        const std::int64_t height = inner.Bottom - inner.Top;
        // In a very small icon the inner rectangle can be empty or inverted; a negative height
        // would turn into a huge number in the unsigned arithmetic below.
        if (height <= 0)
            return;
        // |value / maximum - 1| * height = |value - maximum| * height / maximum, exactly.
        const std::uint64_t m = static_cast<std::uint64_t>(std::max<std::int64_t>(look.Maximum, 1));
        const std::uint64_t v = static_cast<std::uint64_t>(value);
        // The smaller is taken from the larger because an unsigned difference below 0 would wrap
        // around.
        const std::uint64_t distance = v > m ? v - m : m - v;
        // The product can exceed 64 bits, hence the wider type. With 16 rows and a maximum of 100,
        // a value of 25 gives 75 * 16 / 100 = 12 and leaves 4 rows; 150 gives 8 and leaves 8; 200
        // gives 16 and leaves none.
        const UInt128 shift = static_cast<UInt128>(distance) * static_cast<std::uint64_t>(height) / m;
        // Compared before narrowing, since a value far above the maximum gives a shift that does
        // not fit an int.
        if (shift >= static_cast<UInt128>(height))
            return; // the top passed the bottom: nothing of the colour is left
        inner.Top += static_cast<int>(shift);
    }
    Fill(picture, inner.Left, inner.Top, inner.Right, inner.Bottom, colour);
}

void DrawTrayIcon(QImage& icon, QSize size, const TrayLook& look, QRgb buttonFace)
{
    if (size.isEmpty()) {
        icon = QImage();
        return;
    }
    if (icon.size() != size || icon.format() != QImage::Format_ARGB32)
        icon = QImage(size, QImage::Format_ARGB32);
    // Mask and colour picture in one: transparent where the mask is clear, the black colour
    // picture where it is set. Every fill of DrawLed lies inside its square, so painting the squares
    // opaque onto this picture gives the same pixels as combining the two pictures afterwards.
    icon.fill(Qt::transparent);
    const TraySquares squares = TrayIconSquares(size);
    for (const IconRect& r : {squares.Sent, squares.Received})
        Fill(icon, r.Left, r.Top, r.Right, r.Bottom, TrayColours::FrameBlack);
    DrawLed(icon, squares.Sent, LedColor(look, look.Sent, buttonFace), look.Sent, look);
    // Drawn last, this square covers the overlap, columns and rows 12 to 18 in a 32 by 32 icon.
    DrawLed(icon, squares.Received, LedColor(look, look.Received, buttonFace), look.Received, look);
}

QImage DrawTrayIcon(QSize size, const TrayLook& look, QRgb buttonFace)
{
    QImage icon;
    DrawTrayIcon(icon, size, look, buttonFace);
    return icon;
}

void PaintIconBox(QImage& box, QSize size, const QImage& icon, QRgb buttonFace, qreal ratio)
{
    if (size.isEmpty() || ratio <= 0) {
        box = QImage();
        return;
    }
    const QSize pixels = ratio == 1.0 ? size
                                      : QSize(static_cast<int>(std::lround(size.width() * ratio)),
                                              static_cast<int>(std::lround(size.height() * ratio)));
    if (box.size() != pixels || box.format() != QImage::Format_RGB32)
        box = QImage(pixels, QImage::Format_RGB32);
    // Set on a reused buffer too, as the same pixel size can come with another ratio.
    box.setDevicePixelRatio(ratio);
    box.fill(buttonFace | 0xFF000000u);
    if (icon.isNull())
        return;
    // The copy loop reads each pixel as a QRgb with plain alpha, which only this format
    // guarantees.
    const QImage source =
        icon.format() == QImage::Format_ARGB32 ? icon : icon.convertToFormat(QImage::Format_ARGB32);
    // A 32-row icon in a 65-row box starts at 32 - 16 = 16. At a ratio of 1.5 the icon has 48
    // rows, which again count as 32 logical ones, and row 16 becomes device row 24.
    const int logicalTop = size.height() / 2 - static_cast<int>(std::lround(source.height() / ratio)) / 2;
    const int top = ratio == 1.0 ? logicalTop : static_cast<int>(std::lround(logicalTop * ratio));
    size = pixels;
    const int width = std::min(source.width(), size.width());
    // An icon taller than the box has a negative top: 80 rows in a box of 65 give 32 - 40 = -8, so
    // copying starts with icon row 8.
    for (int y = std::max(top, 0); y < std::min(top + source.height(), size.height()); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y - top));
        auto* to = reinterpret_cast<QRgb*>(box.scanLine(y));
        for (int x = 0; x < width; ++x)
            if (qAlpha(from[x]) != 0)
                to[x] = from[x] | 0xFF000000u;
    }
}

std::string TrayTooltipText(const std::string& hint)
{
    // Without a "|" find returns npos, and substr then takes the whole hint.
    std::string text = hint.substr(0, hint.find('|'));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // continues a multi-byte character
        // Reached at the first byte of the 64th character, so the cut never splits a multi-byte
        // one.
        if (characters == 63) {
            text.resize(i);
            break;
        }
        ++characters;
    }
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}
