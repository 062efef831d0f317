// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusPresenter.h"

#include "LocaleFormats.h"

#include <cmath>

// Turns the monitor's state into display texts, set at once through the monitor, and into pictures
// that are only marked in FOwed and announced with ImageChanged. Image draws an owed picture when
// it is asked for. RefreshStatus runs the whole update: texts first, then UpdateTrayIcon, pbPaint
// for both graphs and pbIconPaint, which copies the look UpdateTrayIcon has just stored. A setter
// that changes an input of the drawing calls RenderPending before it stores the new value, so that
// shown pictures still owed come out with the old one.
StatusPresenter::StatusPresenter(Monitor& monitor, const QLocale& locale)
    : FMonitor(monitor)
{
    SetLocale(locale);
}

void StatusPresenter::SetLocale(const QLocale& locale)
{
    // Called from the constructor this draws nothing, as no flag in FOwed is set yet.
    RenderPending();
    FLocale = locale;
    FSeparators = SeparatorsFromLocale(locale);
    FTimeFormat = TimeFormatWithSeconds(locale);
    FPainter.SetSeparators(FSeparators);
}

void StatusPresenter::SetGraphSize(GraphBox box, QSize size)
{
    RenderPending();
    FGraphSizes[Index(box)] = size;
}

void StatusPresenter::SetIconBoxSize(QSize size)
{
    RenderPending();
    FIconBoxSize = size;
}

void StatusPresenter::SetIconSize(QSize size)
{
    RenderPending();
    FIconSize = size;
}

void StatusPresenter::SetDevicePixelRatio(qreal ratio)
{
    // An unchanged ratio costs no drawing, and one of 0 or below is dropped because pixel sizes
    // are multiplied by it. A new ratio marks nothing as owed; it shows in whatever is drawn
    // afterwards.
    if (ratio == FRatio || ratio <= 0)
        return;
    RenderPending();
    FRatio = ratio;
}

void StatusPresenter::SetButtonFace(QRgb colour)
{
    RenderPending();
    FButtonFace = colour;
}

void StatusPresenter::SetShowHelp(bool checked)
{
    RenderPending();
    FShowHelp = checked;
}

void StatusPresenter::SetStale(bool stale)
{
    if (stale == FPainter.CurrentStale())
        return;
    RenderPending();
    FPainter.SetCurrentStale(stale);
    // Only the two graph pictures depend on the flag, so they are marked directly; pbPaint would
    // also set the labels, the title and the tray hint again.
    for (Picture which : {Picture::SendGraph, Picture::ReceiveGraph}) {
        FOwed[Index(which)] = true;
        ImageChanged(which);
    }
}

QSize StatusPresenter::GraphSize(GraphBox box) const
{
    return FGraphSizes[Index(box)];
}

const QImage& StatusPresenter::Image(Picture which)
{
    if (which == Picture::IconBox && FOwed[Index(Picture::TrayIcon)])
        Render(Picture::TrayIcon); // the icon box may show the tray's picture
    if (FOwed[Index(which)])
        Render(which);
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
    const MonitorState& s = FMonitor.State();
    // Rebuilt from the base caption every time, so the suffix never repeats.
    std::string caption = FBaseCaption;
    if (FHostInCaption)
        caption += " [" + FMonitor.Host() + "]";
    if (s.FError) {
        caption += " - ERROR: " + s.FErrorText;
        FMonitor.SetDisplayText(DisplayField::Status, s.FErrorText); // otherwise the label keeps its text
    }
    caption += " - " + s.FInterfaceName;
    FMonitor.SetDisplayText(DisplayField::Caption, caption);

    FMonitor.SetDisplayText(DisplayField::Sent, "?"); // the graphs replace them while they have samples
    FMonitor.SetDisplayText(DisplayField::Received, "?");

    // Without log data the three panels keep the text they had.
    if (s.FLogData) {
        FMonitor.SetDisplayText(DisplayField::Panel0,
                                "Sent: " + FormatBytes(s.FTotalSent, FSeparators, Units()));
        FMonitor.SetDisplayText(DisplayField::Panel1,
                                "Recv: " + FormatBytes(s.FTotalRecv, FSeparators, Units()));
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

void StatusPresenter::RenderPending()
{
    // The tray icon comes before the icon box, whose drawing may copy FTrayIcon and would
    // otherwise pick up the previous icon.
    for (Picture which : {Picture::TrayIcon, Picture::SendGraph, Picture::ReceiveGraph, Picture::IconBox})
        if (FOwed[Index(which)] && PictureShown(which))
            Render(which);
}

void StatusPresenter::Render(Picture which)
{
    FOwed[Index(which)] = false;
    switch (which) {
    case Picture::SendGraph:
    case Picture::ReceiveGraph: {
        const GraphBox box = which == Picture::SendGraph ? GraphBox::Send : GraphBox::Receive;
        // The units are read from the monitor for each drawing, so a setting loaded since the last
        // one takes effect.
        FPainter.SetUnits(Units());
        FPainter.Paint(FGraphs[Index(box)], FGraphSizes[Index(box)], FMonitor.State(), box, FShowHelp,
                       FRatio);
        break;
    }
    case Picture::TrayIcon:
        DrawIcon(FTrayIcon, FTrayLook);
        break;
    case Picture::IconBox:
        // The tray's picture can be reused only if the box shows the same look and the ratio is 1,
        // since the tray icon is drawn at FIconSize without scaling. The looks differ after an
        // UpdateTrayIcon or ShowErrorIcon that no pbIconPaint has followed.
        if (FBoxLook == FTrayLook && FRatio == 1.0) {
            PaintIconBox(FIconBox, FIconBoxSize, FTrayIcon, FButtonFace);
        } else {
            DrawIcon(FBoxIcon, FBoxLook, FRatio);
            PaintIconBox(FIconBox, FIconBoxSize, FBoxIcon, FButtonFace, FRatio);
        }
        break;
    }
}

void StatusPresenter::DrawIcon(QImage& icon, const TrayLook& look, qreal ratio)
{
    // A 32 by 32 icon becomes 48 by 48 at a ratio of 1.5, drawn anew at that size instead of being
    // stretched.
    const QSize size = ratio == 1.0 ? FIconSize
                                    : QSize(static_cast<int>(std::lround(FIconSize.width() * ratio)),
                                            static_cast<int>(std::lround(FIconSize.height() * ratio)));
    DrawTrayIcon(icon, size, look, FButtonFace); // drawn at that size
}

void StatusPresenter::UpdateTrayIcon(std::int64_t sent, std::int64_t received)
{
    const MonitorState& s = FMonitor.State();
    // The look is stored by value, so samples handled before the drawing do not alter it. Size and
    // button face are read only when drawing, which is why their setters draw owed pictures first.
    FTrayLook = TrayLook{s.FError, s.FNewColor, sent, received, s.FMaximum};
    FOwed[Index(Picture::TrayIcon)] = true;
    ImageChanged(Picture::TrayIcon);
}

std::function<QImage(QSize size)> StatusPresenter::TrayIconPainter() const
{
    // The function holds copies and no pointer to the presenter, so it can outlive it.
    return [look = FTrayLook, face = FButtonFace](QSize size) { return DrawTrayIcon(size, look, face); };
}

void StatusPresenter::ShowErrorIcon()
{
    const MonitorState& s = FMonitor.State();
    // The error flag alone decides the colour; the samples of -1 matter to no pixel. FBoxLook is
    // left as it was until the next pbIconPaint.
    FTrayLook = TrayLook{true, s.FNewColor, -1, -1, s.FMaximum};
    FOwed[Index(Picture::TrayIcon)] = true;
    ImageChanged(Picture::TrayIcon);
}

void StatusPresenter::pbPaint(GraphBox box)
{
    const MonitorState& s = FMonitor.State();
    const bool send = box == GraphBox::Send;
    const SampleHistory& history = send ? s.FSentHistory : s.FRecvHistory;

    // With no sample the value label is left alone and FSentText or FRecvText keeps its last rate,
    // which the title goes on showing.
    if (!history.empty()) {
        std::string current = FormatRate(history.back(), FSeparators, Units());
        FMonitor.SetDisplayText(
            send ? DisplayField::Sent : DisplayField::Received,
            current + " (~" + FormatRate(GraphPainter::WholeAverage(s, box), FSeparators, Units()) + ")");
        (send ? FSentText : FRecvText) = std::move(current);
    }

    // Each call renews only its own rate, so during a refresh the title set for the send box still
    // holds the previous received rate, and the call for the receive box completes it.
    if (s.FShowTrafficInTitle)
        FMonitor.SetDisplayText(DisplayField::ApplicationTitle,
                                "[S: " + FSentText + " - R: " + FRecvText + "] - " + FBaseCaption);
    else
        FMonitor.SetDisplayText(DisplayField::ApplicationTitle, FBaseCaption);

    FOwed[Index(send ? Picture::SendGraph : Picture::ReceiveGraph)] = true;
    ImageChanged(send ? Picture::SendGraph : Picture::ReceiveGraph);

    if (FMonitor.NotConfigured())
        return; // the hint says where to configure a host
    std::int64_t sent = 0;
    std::int64_t received = 0;
    // back() needs a sample, hence the checks; while there is no sent sample, both rates in the
    // hint are 0.
    if (!s.FSentHistory.empty()) {
        sent = s.FSentHistory.back();
        received = s.FRecvHistory.empty() ? 0 : s.FRecvHistory.back();
    }
    FMonitor.SetDisplayText(DisplayField::TrayHint,
                            "Sorvane [" + FMonitor.Host() + "] " + s.FInterfaceName +
                                "\rSent: " + FormatRate(sent, FSeparators, Units()) +
                                "\rRecv: " + FormatRate(received, FSeparators, Units()));
}

void StatusPresenter::pbIconPaint()
{
    // From here on the box keeps this look, even if the tray icon changes, until the next call.
    FBoxLook = FTrayLook;
    FOwed[Index(Picture::IconBox)] = true;
    ImageChanged(Picture::IconBox);
}
