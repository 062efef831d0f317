// SPDX-License-Identifier: GPL-3.0-or-later
#include "GraphLayout.h"

// Works outward from the middle of the window: the received graph starts half an icon right of it,
// and the icon box follows the sent graph after 8 pixels, which leaves 6 before the received graph
// at width 400.
GraphLayout GraphLayout::Compute(QSize outer, int iconWidth, bool fullView, int statusBarHeight)
{
    constexpr int Left = 6;
    constexpr int Top = 20;
    const int half = iconWidth / 2;
    const int width = outer.width() / 2 - half - 20;
    int height = outer.height() - Top - 50;
    if (fullView)
        height -= statusBarHeight + 30;

    GraphLayout layout;
    layout.ReceivedLabelLeft = outer.width() / 2 + half;
    layout.Send = QRect(Left, Top, width, height);
    layout.Receive = QRect(layout.ReceivedLabelLeft, Top, width, height);
    layout.Icon = QRect(Left + width + 8, Top, iconWidth, height);
    return layout;
}
