// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFont.h"

namespace {

constexpr int Points = 8;
constexpr int PixelsPerInch = 96;

} // namespace

QFont FormFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize((Points * PixelsPerInch + 36) / 72); // rounded to the nearest pixel
    return font;
}
