// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

/// What the tray icon shows: the error look, the new icon style (a level meter per square), the two
/// current samples and the maximum the meter is scaled to (below 1 counts as 1).
struct TrayLook
{
    bool Error = false;
    bool NewStyle = false;
    std::int64_t Sent = 0;
    std::int64_t Received = 0;
    std::int64_t Maximum = 1;

    friend bool operator==(const TrayLook&, const TrayLook&) = default;
};

/// True when the two looks draw the same pixels at every size (for one button face): the error
/// look whatever its values, the classic style by which values are above 0, the meter style by its
/// values above 0 and, while one is, the maximum.
bool SamePixels(const TrayLook& a, const TrayLook& b);

/// A rectangle of pixels given by its edges; Right and Bottom are exclusive.
struct IconRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    friend bool operator==(const IconRect&, const IconRect&) = default;
};

/// The two framed squares of the tray icon.
struct TraySquares
{
    IconRect Sent;     // top left
    IconRect Received; // bottom right, drawn over the sent square where they overlap
};

namespace TrayColours {
inline constexpr QRgb ErrorRed = qRgb(240, 0, 0);
inline constexpr QRgb BusyGreen = qRgb(0, 240, 0);
inline constexpr QRgb IdleGreen = qRgb(0, 100, 0);
inline constexpr QRgb FrameSilver = qRgb(192, 192, 192);
inline constexpr QRgb FrameBlack = qRgb(0, 0, 0);
} // namespace TrayColours

/// The squares for an icon of size: sent (0, 0, 3w/5, 3h/5), received (2w/5, 2h/5, w - 1, h - 1),
/// quotients truncated; (0, 0, 19, 19) and (12, 12, 31, 31) for 32 by 32.
TraySquares TrayIconSquares(QSize size);

/// Colour of a square for value: error red in the error state; otherwise bright green when the
/// value is above 0, else buttonFace in the new icon style and dark green in the classic one.
QRgb LedColor(const TrayLook& look, std::int64_t value, QRgb buttonFace);

/// Draws one framed square into the colour picture (Format_RGB32 or ARGB32; fills are opaque and
/// clipped to the picture): silver inner frame on the left, right, top and bottom, black outer frame
/// on the left and top, and the inner rectangle (L + 2, T + 2, Rt - 1, B - 1) in colour. In the new
/// style, for a value above 0 outside the error state, the inner rectangle is first filled black and
/// its top moved down by |value / look.Maximum - 1| of its height (exact quotient, truncated), which
/// leaves a bar of value / maximum of the height; from twice the maximum on no colour is left.
void DrawLed(QImage& picture, IconRect rect, QRgb colour, std::int64_t value, const TrayLook& look);

/// Draws the tray icon of look into icon, made a Format_ARGB32 picture of size, any width and height
/// (the buffer is kept when it has that size and is not shared). Outside the two squares the icon is
/// fully transparent (the mask); inside it is opaque, showing the colour picture with both squares
/// drawn by DrawLed, the received one second.
void DrawTrayIcon(QImage& icon, QSize size, const TrayLook& look, QRgb buttonFace);
QImage DrawTrayIcon(QSize size, const TrayLook& look, QRgb buttonFace);

/// Paints the icon box `pbIcon`: box becomes a Format_RGB32 picture of size in the button-face
/// colour, with icon drawn at x = 0, y = height / 2 - icon height / 2 (both halves truncated).
/// The icon's transparent pixels leave the background; its alpha is either 0 or 255.
/// With a device pixel ratio r other than 1, box has size x r pixels and that ratio, and icon is
/// the icon drawn at its logical size x r: it lands at the device row round(y x r), y computed from
/// the logical sizes as above.
void PaintIconBox(QImage& box, QSize size, const QImage& icon, QRgb buttonFace, qreal ratio = 1.0);

/// What the notification area shows of a hint: the text before the first "|", cut to 63
/// characters (UTF-8 code points), with each carriage return turned into a line feed so that the
/// desktop breaks the lines there.
std::string TrayTooltipText(const std::string& hint);
