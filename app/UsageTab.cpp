// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsageTab.h"

#include "UsageChartBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Builds the table and the two charts and fills them from one summary. Coming into view and each
// tick of the timer lead to Reload, which calls the Load callback and passes the result to Show.
// Show keeps a copy in FSummary, so SetFormat can rewrite the cells without reading the record
// again. Table and charts use the same Days and Months, whose last entry counts as the current
// period.
struct RowInfo
{
    const char* Name; // of the row's caption; its cells add "Received", "Sent", "Total"
    const char* Caption;
};

// Must stay in the order of UsageTab::Row, whose values index both this array and FCells.
constexpr RowInfo Rows[UsageTab::RowCount] = {
    {"lblToday", "Today"},
    {"lblYesterday", "Yesterday"},
    {"lblThisMonth", "This month"},
    {"lblLastMonth", "Last month"},
};
// Serves as heading and as the end of object names: "lblToday" with "Received" names the cell
// "lblTodayReceived".
constexpr const char* Columns[3] = {"Received", "Sent", "Total"};

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

/// The bar of a row: the last (Today, ThisMonth) or the one before it, if there is one.
const UsageBar* BarOf(const UsageSummary& summary, UsageTab::Row row)
{
    // The result points into the summary's own vector, so it is good only while that summary is
    // unchanged.
    const std::vector<UsageBar>& bars =
        row == UsageTab::Today || row == UsageTab::Yesterday ? summary.Days : summary.Months;
    // Counted from the end: with 31 days Today is bars[30] and Yesterday bars[29]; with a single
    // day Yesterday has no bar.
    const std::size_t back = row == UsageTab::Today || row == UsageTab::ThisMonth ? 1 : 2;
    return bars.size() >= back ? &bars[bars.size() - back] : nullptr;
}

} // namespace

UsageTab::UsageTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tabUsage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(1);
    for (int c = 0; c < 3; ++c) {
        QLabel* head = MakeLabel(this, QStringLiteral("lblUsage%1").arg(QLatin1String(Columns[c])),
                                 QString::fromLatin1(Columns[c]));
        head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Grid row 0 holds the headings and column 0 the captions, hence the offsets of one here
        // and below.
        grid->addWidget(head, 0, c + 1);
    }
    for (int r = 0; r < RowCount; ++r) {
        grid->addWidget(MakeLabel(this, QLatin1String(Rows[r].Name), QString::fromLatin1(Rows[r].Caption)),
                        r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            // The question mark stays until the first Show.
            QLabel* cell = FCells[r][c] =
                MakeLabel(this, QLatin1String(Rows[r].Name) + QLatin1String(Columns[c]), QStringLiteral("?"));
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(cell, r + 1, c + 1);
        }
    }
    // The caption column takes the spare width, which keeps the figures together on the right.
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);

    lblAllowance = MakeLabel(this, QStringLiteral("lblAllowance"), QString());
    // A hidden label takes no room in the layout, so the charts get the space until there is a
    // text.
    lblAllowance->hide();
    layout->addWidget(lblAllowance);
    lblUsageError = MakeLabel(this, QStringLiteral("lblUsageError"), QString());
    lblUsageError->setWordWrap(true);
    lblUsageError->hide();
    layout->addWidget(lblUsageError);

    auto* charts = new QHBoxLayout;
    charts->setSpacing(8);
    // Builds a caption above a chart box; the equal stretch of the columns shares the width
    // between the two charts.
    auto chart = [this, charts](const char* name, const char* captionName, const QString& caption) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(MakeLabel(this, QLatin1String(captionName), caption));
        auto* box = new UsageChartBox(FPainter, this);
        box->setObjectName(QLatin1String(name));
        column->addWidget(box, 1);
        charts->addLayout(column, 1);
        return box;
    };
    pbDays = chart("pbDays", "lblDays", QStringLiteral("Last 31 days"));
    pbMonths = chart("pbMonths", "lblMonths", QStringLiteral("Last 12 months"));
    layout->addLayout(charts, 1);

    // Only set up here: showEvent starts the timer and hideEvent stops it.
    FReload.setInterval(ReloadMs);
    connect(&FReload, &QTimer::timeout, this, &UsageTab::Reload);

    // A tab page that was never shown keeps its first size; lay it out at the size it asks for, so
    // its texts have their room before the tab first comes into view.
    adjustSize();
    layout->activate();
}

void UsageTab::SetFormat(const NumberSeparators& separators, UnitSystem units)
{
    FSeparators = separators;
    FUnits = units;
    FPainter.SetSeparators(separators);
    FPainter.SetUnits(units);
    // Comes after the fields and the painter are set, since the cells are formatted with the
    // former and their tooltips come from the latter.
    Show(FSummary);
    pbDays->update();
    pbMonths->update();
}

void UsageTab::SetAllowanceText(const QString& text)
{
    lblAllowance->setText(text.isEmpty() ? QString() : QStringLiteral("Allowance: ") + text);
    lblAllowance->setVisible(!text.isEmpty());
}

void UsageTab::Reload()
{
    // Without a callback the shown figures and the count stay as they are.
    if (!Load)
        return;
    ++FLoads;
    Show(Load());
}

// There is no range check: row must be below RowCount and column 0 to 2.
QString UsageTab::Cell(Row row, int column) const
{
    return FCells[row][column]->text();
}

void UsageTab::Show(const UsageSummary& summary)
{
    FSummary = summary;
    for (int r = 0; r < RowCount; ++r) {
        const UsageBar* bar = BarOf(summary, Row(r));
        // A period without a bar, or one not watched, gets a dash, so it can be told from a
        // watched period with 0 bytes.
        const bool known = bar && bar->Coverage != UsageCoverage::NotWatched;
        const std::uint64_t values[3] = {known ? bar->Received : 0, known ? bar->Sent : 0,
                                         known ? bar->Received + bar->Sent : 0};
        for (int c = 0; c < 3; ++c) {
            QLabel* cell = FCells[r][c];
            cell->setText(known ? QString::fromStdString(
                                      FormatBytes(static_cast<std::int64_t>(values[c]), FSeparators, FUnits))
                                : QStringLiteral("–"));
            // Depends on the bar alone, so a period not watched still has a tooltip behind its
            // dash.
            cell->setToolTip(bar ? QString::fromStdString(FPainter.ToolTip(*bar)) : QString());
        }
    }
    lblUsageError->setText(QString::fromStdString(summary.Error));
    lblUsageError->setVisible(!summary.Error.empty());
    // Equal bars are ignored by the box, so a reload that brings nothing new does not redraw the
    // chart.
    pbDays->SetBars(summary.Days);
    pbMonths->SetBars(summary.Months);
}

void UsageTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Read at once, as the timer's first tick comes only after a full interval.
    Reload();
    FReload.start();
}

void UsageTab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FReload.stop();
}
