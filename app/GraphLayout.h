// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QSize>

/// Where the two graphs and the icon box between them go on the "Graph" tab.
struct GraphLayout
{
    QRect Send;
    QRect Icon;
    QRect Receive;
    int ReceivedLabelLeft = 0; // left edge of the "Received" caption, that of the received graph

    /// Places them for a window of outer size (title bar and frame included), an icon width and the
    /// view: the graphs share the width around the icon box, Send at left 6, all at top 20, height
    /// outer height - 70, less the status bar's height + 30 in the full view. Integer halves truncate.
    /// 400 by 299, full view, 32-pixel icons, 19-pixel status bar: 164 wide at 6, 32 at 178, 164 at
    /// 216, all 180 high. Sizes may come out negative for tiny windows; widgets clamp them to 0.
    static GraphLayout Compute(QSize outer, int iconWidth, bool fullView, int statusBarHeight);
};
