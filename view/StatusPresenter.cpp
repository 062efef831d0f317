#include "StatusPresenter.h"

#include "LocaleFormats.h"
#include "TrayIconPainter.h"

StatusPresenter::StatusPresenter(Monitor& monitor, const QLocale& locale)
    : FMonitor(monitor)
{
    SetLocale(locale);
}

void StatusPresenter::SetLocale(const QLocale& locale)
{
    FLocale = locale;
    FSeparators = SeparatorsFromLocale(locale);
    FTimeFormat = TimeFormatWithSeconds(locale);
    FPainter.SetSeparators(FSeparators);
}

void StatusPresenter::SetGraphSize(GraphBox box, QSize size)
{
    FGraphSizes[Index(box)] = size;
}

QSize StatusPresenter::GraphSize(GraphBox box) const
{
    return FGraphSizes[Index(box)];
}

const QImage& StatusPresenter::Image(Picture which) const
{
    switch (which) {
    case Picture::SendGraph:
        return FGraphs[0];
    case Picture::ReceiveGraph:
        return FGraphs[1];
    case Picture::TrayIcon:
        return FTrayIcon;
    case Picture::IconBox:
        break;
    }
    return FIconBox;
}

void StatusPresenter::RefreshStatus()
{
    MonitorState& s = FMonitor.State();
    if (s.FErrorText.empty())
        s.FErrorText = "Unknown Error";

    // Rebuilt from the base caption every time, so the suffix never repeats.
    std::string caption = s.FBaseCaption;
    if (s.FError) {
        caption += " - ERROR: " + s.FErrorText;
        FMonitor.SetDisplayText(DisplayField::Status, s.FErrorText); // otherwise the label keeps its text
    }
    caption += " - " + s.FInterfaceName;
    FMonitor.SetDisplayText(DisplayField::Caption, caption);

    FMonitor.SetDisplayText(DisplayField::Sent, "?"); // the graphs replace them while they have samples
    FMonitor.SetDisplayText(DisplayField::Received, "?");

    if (!s.FError)
        FMonitor.CountRefresh();

    if (s.FLogData) {
        FMonitor.SetDisplayText(DisplayField::Panel0, "Sent: " + FormatBytes(s.FTotalSent, FSeparators));
        FMonitor.SetDisplayText(DisplayField::Panel1, "Recv: " + FormatBytes(s.FTotalRecv, FSeparators));
        std::string started = "Log started at ";
        if (s.FLogStart)
            started += FormatLogStart(*s.FLogStart, FLocale, FTimeFormat);
        FMonitor.SetDisplayText(DisplayField::Panel2, started);
    }

    UpdateTrayIcon(s.FCurSent, s.FCurRecv);
    pbPaint(GraphBox::Send);
    pbPaint(GraphBox::Receive);
    pbIconPaint();
}

void StatusPresenter::UpdateTrayIcon(std::int64_t sent, std::int64_t received)
{
    DrawTrayIcon(FTrayIcon, FIconSize, FMonitor.State(), sent, received, FButtonFace);
    ImageChanged(Picture::TrayIcon);
}

void StatusPresenter::pbPaint(GraphBox box)
{
    MonitorState& s = FMonitor.State();
    const bool send = box == GraphBox::Send;
    const SampleHistory& history = send ? s.FSentHistory : s.FRecvHistory;

    if (!history.empty()) {
        std::string current = FormatRate(history.back(), FSeparators);
        FMonitor.SetDisplayText(send ? DisplayField::Sent : DisplayField::Received,
                                current + " (~" +
                                    FormatRate(GraphPainter::WholeAverage(s, box), FSeparators) + ")");
        (send ? s.FSentText : s.FRecvText) = std::move(current);
    }

    if (s.FShowTrafficInTitle)
        FMonitor.SetDisplayText(DisplayField::ApplicationTitle,
                                "[S: " + s.FSentText + " - R: " + s.FRecvText + "] - " + s.FBaseCaption);
    else
        FMonitor.SetDisplayText(DisplayField::ApplicationTitle, s.FBaseCaption);

    FPainter.Paint(FGraphs[Index(box)], FGraphSizes[Index(box)], s, box, FShowHelp);
    ImageChanged(send ? Picture::SendGraph : Picture::ReceiveGraph);

    std::int64_t sent = 0;
    std::int64_t received = 0;
    if (!s.FSentHistory.empty()) {
        sent = s.FSentHistory.back();
        received = s.FRecvHistory.empty() ? 0 : s.FRecvHistory.back();
    }
    FMonitor.SetDisplayText(DisplayField::TrayHint, "Sorvane [" + FMonitor.Host() + "] " + s.FInterfaceName +
                                                        "\rSent: " + FormatRate(sent, FSeparators) +
                                                        "\rRecv: " + FormatRate(received, FSeparators));
}

void StatusPresenter::pbIconPaint()
{
    PaintIconBox(FIconBox, FIconBoxSize, FTrayIcon, FButtonFace);
    ImageChanged(Picture::IconBox);
}
