// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GraphPainter.h"
#include "Monitor.h"
#include "MonitorHooks.h"
#include "TrayIconPainter.h"
#include "ValueFormat.h"

#include <QImage>
#include <QLocale>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

/// The pictures kept by the status presenter.
enum class Picture
{
    SendGraph,    // `pbSend`
    ReceiveGraph, // `pbReceive`
    TrayIcon,     // icon of `tiSV`
    IconBox       // `pbIcon`
};

/// The presentation of the monitor: brings every display field up to date after each handled
/// server line and draws the two graphs, the tray icon and the icon box into pictures the window
/// shows.
///
/// Texts are set at once. Pictures are drawn when they are first asked for (Image and friends), so a
/// burst of server lines handled in one go costs one drawing of each picture, not one per line:
/// what a paint call owes is drawn from the state as it is when the picture is asked for, which is
/// the state of that paint as long as only further paints change it. Anything else that changes a
/// picture's input (a reset of the state, a new box size, the help check mark, the locale) first
/// draws what is owed from the old input, except a picture the shell does not show (PictureShown):
/// that one stays owed and is drawn when it is asked for, from the input of that moment, as the box
/// draws it when it comes into view. So a window that shows neither graph (hidden, or on another tab)
/// draws none and keeps no graph picture; the graphs are drawn from the kept samples when shown.
///
/// Texts go through Monitor::SetDisplayText, so the shell learns of them in
/// MonitorHooks::DisplayChanged (caption, application title, labels, panels, tray hint). Pictures
/// are kept here and announced through ImageChanged; the shell draws the current picture in the
/// box's paint event (Image(which)) and sets the tray icon from TrayIconImage(). The pictures' buffers
/// are reused from one refresh to the next; a copy the shell keeps stays valid (implicit sharing)
/// but makes the next drawing of that picture allocate a new buffer.
///
/// The shell derives from this class, overriding DisplayChanged, ShowError and ImageChanged (the
/// main window's WindowPresenter), and hands the object to Monitor::SetHooks. When the layout changes a box,
/// it sets the new size here (and the graph widths in the Monitor) and calls pbPaint or pbIconPaint, as the
/// window system's repaint request of that box.
class StatusPresenter : public MonitorHooks
{
public:
    /// Needs a QGuiApplication (fonts). Box sizes start at the window definition's sizes, the icon
    /// at 32 by 32 pixels.
    StatusPresenter(Monitor& monitor, const QLocale& locale);

    /// Number separators and date and time conventions of the texts shown from now on.
    void SetLocale(const QLocale& locale);
    const QLocale& Locale() const { return FLocale; }
    const NumberSeparators& Separators() const { return FSeparators; }
    /// The units of every rate and amount shown: the monitor's setting as last loaded.
    UnitSystem Units() const { return FMonitor.Units(); }

    /// Pixel sizes of the drawing boxes and of the tray icon, used from the next drawing on.
    void SetGraphSize(GraphBox box, QSize size);
    QSize GraphSize(GraphBox box) const;
    void SetIconBoxSize(QSize size);
    QSize IconBoxSize() const { return FIconBoxSize; }
    void SetIconSize(QSize size);
    QSize IconSize() const { return FIconSize; }
    /// Device pixels per logical pixel of the window's screen: the graphs and the icon box are
    /// drawn at that resolution over the same logical sizes (the tray icon keeps its own sizes).
    void SetDevicePixelRatio(qreal ratio);
    qreal DevicePixelRatio() const { return FRatio; }

    /// The button-face colour: background of the icon box and of an idle square in the new style.
    void SetButtonFace(QRgb colour);
    QRgb ButtonFace() const { return FButtonFace; }

    /// The window's caption as its definition gives it, "Sorvane 1.4.0.1": the caption and the
    /// application title are built on it.
    void SetBaseCaption(const std::string& caption) { FBaseCaption = caption; }
    const std::string& BaseCaption() const { return FBaseCaption; }

    /// The last current rates the graphs showed, for the application title; a reset keeps them.
    const std::string& SentText() const { return FSentText; }
    const std::string& RecvText() const { return FRecvText; }

    /// Check mark of the "&Show help" menu item: caption prefixes and the "Average" tag. Takes
    /// effect at the next paint.
    void SetShowHelp(bool checked);
    /// Puts the watched host into the window caption ("Sorvane 1.4.0.1 [host] - eth0"), so that the
    /// windows of several monitors can be told apart. Off by default.
    void SetHostInCaption(bool on) { FHostInCaption = on; }
    bool ShowHelp() const { return FShowHelp; }
    /// The data shown is stale: the graphs draw their current rate grey (GraphPainter::SetCurrentStale)
    /// and are drawn again when this changes.
    void SetStale(bool stale);
    bool Stale() const { return FPainter.CurrentStale(); }

    /// Brings the caption, the status and value labels, the status-bar totals, the tray icon, both
    /// graphs and the icon box up to date. The monitor has counted the statistics before.
    void RefreshStatus() override;

    /// Draws the tray icon for the two samples (-1, -1 with the error flag set draws it red).
    void UpdateTrayIcon(std::int64_t sent, std::int64_t received) override;

    /// Draws the tray icon of the last UpdateTrayIcon at any size; it keeps a copy of what it draws,
    /// so a later refresh does not change it.
    std::function<QImage(QSize size)> TrayIconPainter() const;

    /// What the tray icon shows since the last UpdateTrayIcon or ShowErrorIcon.
    const TrayLook& TrayIconLook() const { return FTrayLook; }

    /// Draws the tray icon in the error look, whatever the state holds: the first icon at start-up.
    void ShowErrorIcon();

    /// Paints one graph box, and updates its value label and text field, the application title and
    /// the tray hint. Also the box's repaint when its size changed or the help check mark moved.
    void pbPaint(GraphBox box);

    /// Paints the icon box with the current tray icon.
    void pbIconPaint();

    /// Draws what the earlier paint calls still owe.
    void BeforeReset() override { RenderPending(); }

    /// The current pictures, drawn first when a paint call still owes them.
    const QImage& Image(Picture which);
    const QImage& GraphImage(GraphBox box)
    {
        return Image(box == GraphBox::Send ? Picture::SendGraph : Picture::ReceiveGraph);
    }
    const QImage& TrayIconImage() { return Image(Picture::TrayIcon); }
    const QImage& IconBoxImage() { return Image(Picture::IconBox); }

    /// Draws every picture that a paint call still owes.
    void RenderPending();

    const GraphPainter& Painter() const { return FPainter; }

protected:
    /// A picture was redrawn; its new content is Image(which). Does nothing by default.
    virtual void ImageChanged(Picture /*which*/) {}
    /// Whether the shell shows the picture now (the tray icon's picture: whether it shows the icon
    /// box, which draws that picture). True by default.
    virtual bool PictureShown(Picture /*which*/) const { return true; }

private:
    static std::size_t Index(GraphBox box) { return box == GraphBox::Send ? 0 : 1; }
    static std::size_t Index(Picture which) { return static_cast<std::size_t>(which); }
    void Render(Picture which);
    void DrawIcon(QImage& icon, const TrayLook& look, qreal ratio = 1.0);

    Monitor& FMonitor;
    QLocale FLocale;
    NumberSeparators FSeparators;
    QString FTimeFormat; // the locale's time with seconds
    GraphPainter FPainter;
    QSize FGraphSizes[2] = {QSize(113, 65), QSize(110, 66)};
    QSize FIconBoxSize{37, 65};
    QSize FIconSize{32, 32};
    qreal FRatio = 1.0;
    QRgb FButtonFace = qRgb(240, 240, 240);
    bool FShowHelp = false;
    std::string FBaseCaption;
    std::string FSentText; // last current rates shown, for the application title
    std::string FRecvText;
    bool FHostInCaption = false;
    QImage FGraphs[2];
    QImage FTrayIcon;
    QImage FIconBox;
    QImage FBoxIcon;    // the icon the icon box shows, when it differs from the tray's
    TrayLook FTrayLook; // what the tray icon shows, captured when its drawing is asked for
    TrayLook FBoxLook;  // what the icon box shows
    bool FOwed[4] = {false, false, false, false}; // by Picture: a paint call waits to be drawn
};
