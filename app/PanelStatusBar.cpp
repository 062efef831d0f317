// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int PanelGap = 2;      // pixels between two panels
constexpr int TopBorder = 2;     // pixels above the panels
constexpr int FirstWidths = 100; // of the first two panels, unless their text needs more

} // namespace

PanelStatusBar::PanelStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , FRow(new QWidget(this))
{
    setSizeGripEnabled(false);
    // The row is placed by resizeEvent, not by the status bar's own layout, which keeps a margin
    // at the left and between its items that the three panels cannot spare at the start width.
    FRow->setObjectName(QStringLiteral("sbSVPanels"));
    // A message (showMessage) is drawn by the status bar itself: the panels make room for it.
    connect(this, &QStatusBar::messageChanged, FRow, [this](const QString& message) {
        FRow->setVisible(message.isEmpty());
        if (!message.isEmpty())
            FRow->layout()->activate(); // the panels keep growing with their texts while hidden
    });
    auto* row = new QHBoxLayout(FRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(PanelGap);
    for (int i = 0; i < 3; ++i) {
        QLabel* panel = FPanels[i] = new QLabel(FRow);
        panel->setObjectName(QStringLiteral("sbSVPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setIndent(1); // the text starts 2 pixels inside the panel, its frame included
        if (i < 2) {
            panel->setMinimumWidth(FirstWidths);
            panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            row->addWidget(panel);
        } else {
            // Whatever is left, however narrow the window: the panel must not widen the window.
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(panel, 1);
        }
    }
}

void PanelStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    FRow->setGeometry(0, TopBorder, width(), height() - TopBorder);
}
