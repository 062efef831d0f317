// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AllowanceAlerts.h"
#include "CertificateQuestion.h"
#include "ErrorBox.h"
#include "FormEnvironment.h"
#include "FormUsage.h"
#include "StatusMessages.h"
#include "TrayIcon.h"
#include "WindowFrame.h"

#include <DesktopNotifications.h>
#include <Monitor.h>
#include <MonitorWiring.h>
#include <QtClock.h>
#include <TrayIconPainter.h>
#include <UsageStore.h>
#include <UsageSummary.h>

#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PaintBox;
class WindowDrag;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class PanelStatusBar;
class QTabWidget;
class SettingsStore;
class StatusPresenter;
class UsageTab;
enum class Picture;

/// The main window `SorvaneForm`. It owns the monitor (`FMonitor`) with its connection `csSV`, the
/// 10-second watchdog `Timer1` and the tray icon `tiSV`, and wires them; the presentation draws into
/// its controls through the monitor's hooks. It starts hidden with a red tray icon; a tray click shows
/// it, minimising hides it again (where the desktop has a tray). Closing it ends the program.
///
/// Sizes in the layout rules are outer sizes: title bar and frame included (OuterSize).
class TSorvaneForm : public QMainWindow
{
    Q_OBJECT

public:
    /// Height of the status bar `sbSV`, pixels.
    static constexpr int StatusBarHeight = 19;

    /// Creates the window and runs FormCreate: tray icon, timer, first connection, view set-up.
    TSorvaneForm(SettingsStore& store, const FormEnvironment& environment, QWidget* parent = nullptr);
    /// FormDestroy: the tray icon leaves the notification area.
    ~TSorvaneForm() override;

    Monitor& Core() { return FMonitor; }
    StatusPresenter& Presenter();
    TTrayIcon& Tray() { return tiSV; }
    QTimer& Timer() { return Timer1; }
    LineProtocol& Lines() { return FSources.Lines; }
    QtLineSocket& Socket() { return FSources.csSV; }
    QtTlsLineSocket& TlsSocket() { return FSources.csSVTls; }
    CertificateQuestion& Certificates() { return FCertificates; }
    QtPageFetcher& Fetcher() { return FSources.Fetcher; }
    /// The monitor's sources with their clients; the settings choose the one in use at each reset.
    MonitorSources& Sources() { return FSources; }
    const ErrorBox& Errors() const { return FErrors; }
    const FormEnvironment& Environment() const { return FEnvironment; }
    /// A tray shows the icon, or is there to show it: the window may hide itself.
    bool TrayAvailable() const;
    /// Shows an error in the window's message box (one at a time).
    void ShowErrorText(const QString& message) { FErrors.Show(message); }
    /// Shows a message in the status bar in place of its panels, for a minute once the window is in
    /// view (until then it waits there).
    void ShowStatusMessage(const QString& message);
    /// The monthly allowance's notices and the month's use shown in the tray tooltip and the usage tab.
    AllowanceAlerts& Alerts() { return FUsage.Alerts(); }
    /// What the usage record counts the current settings under.
    UsageKey CurrentUsageKey() const;
    /// The usage record's database file.
    const std::string& UsageDatabase() const { return FUsage.Database(); }
    /// Reads the usage tab's figures from the database (what the tab does when it comes into view).
    UsageSummary ReadUsage() const;
    /// Reads the billing month's totals and hands them to the allowance's notices; does nothing
    /// without an allowance. Runs at start, after the configuration dialog and once a minute.
    void CheckAllowance();
    /// Meta name of what the allowance's notices told ("2026-12-01 80"), in the usage database.
    static constexpr const char* AllowanceMarkName = FormUsage::AllowanceMarkName;

    /// When counter lines have stopped coming for three of their intervals, says so in the status bar
    /// ("no data for 12 s") and greys the current rates; undoes that once a line arrives. Runs every
    /// second while the window is shown, and after each refresh.
    void CheckStale();

    /// True in the full view (menu, title bar, status bar), false in the compact view.
    bool FullView() const { return FFullView; }

    /// The window's size with title bar and frame; without them in the compact view.
    QSize OuterSize() const { return FWindowFrame.OuterSize(); }
    /// Sets the outer size (see WindowFrame::SetOuterSize).
    void SetOuterSize(QSize size) { FWindowFrame.SetOuterSize(size); }
    /// Height of the title bar that the compact view removes.
    int TitleBarHeight() const { return FWindowFrame.TitleBarHeight(); }

    /// Makes the controls before the window is first shown, where the environment defers them.
    void setVisible(bool visible) override;

    // Handlers.
    /// Places the graphs and the icon box for the current outer size and view.
    void FormResize();
    /// Switches between the full and the compact view.
    void pnlOnlyClick();
    /// Removes (true) or restores (false) the title bar, making the window shorter or taller by its
    /// height; nothing happens when it is already in the requested state.
    void HideTitleBar(bool hide);
    /// A button went down on the window's contents: for the left button, moving the pointer beyond the
    /// drag distance then moves the window (the window manager's move where there is one). Other
    /// buttons do nothing.
    void BeginWindowDrag(Qt::MouseButton button, QPoint globalPosition);
    /// Hides the window and its task-bar entry (on minimise, where there is a tray).
    void HideToTray();
    /// Shows the window restored and brings it to the front.
    void tiSVClick();
    void Configuration1Click();
    void Exit1Click();
    void Showhelp1Click();
    void About1Click();

signals:
    /// The window was closed: the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class WindowPresenter;

    void CreateControls();
    void CreateMenu();
    void FormCreate();
    void FormClose();
    /// Gives the units of the settings to what shows amounts besides the presenter.
    void ApplyUnits();

    // From the presentation.
    void DisplayChanged(DisplayField field, const std::string& text);
    void ShowError(const std::string& message);
    void PictureChanged(Picture which);
    /// Whether the picture's box is on the screen (the tray icon's: the icon box, which draws it).
    bool PictureShown(Picture which) const;

    /// Shows a value label's text; it is placed again only when its size changes.
    void SetValueLabel(QLabel* label, const QString& value);
    /// Shows a label's or a status-bar panel's text.
    void ShowValue(DisplayField field, const QString& value);
    /// Shows the last text each label got during a refresh or before the controls were made.
    void ApplyPendingValues();
    /// Menu entries and status bar as the view has them.
    void ShowViewControls();
    /// Takes the allowance and the billing day from the settings, and checks the allowance.
    void ApplyUsageSettings();

    void PlaceGeneralTab();
    void PlaceValueLabels(QGroupBox* box);
    void PlaceValueLabel(QLabel* label);
    /// The status label's text: whole in its tooltip, with the explanation of an error, which the
    /// status bar shows too; the label itself shows it cut where it would reach "Status:".
    void ShowStatusText(const QString& text);
    /// The status text cut to the room the status label has.
    QString StatusShown(const QString& text) const;
    /// After each refresh: a counted sample is a counter line for the stale watch.
    void Refreshed();
    /// The fleet's busiest interfaces under the activity, for the Prometheus source while the
    /// window is shown (asked with each update only then).
    void ShowBusiest();
    std::int64_t NowMs() const;
    /// The error of the current state with its explanation, empty when there is no error.
    QString ErrorWithExplanation() const;

    FormEnvironment FEnvironment;
    SettingsStore& FStore;
    QtClock FClock;
    Monitor FMonitor;
    MonitorSources FSources; // csSV and the other sources, the one the settings choose under FMonitor
    std::unique_ptr<WindowPresenter> FPresenter;
    QTimer Timer1;
    TTrayIcon tiSV;
    ErrorBox FErrors;
    DesktopNotifications FNotices;
    FormUsage FUsage;
    StatusMessages FStatusMessages;
    CertificateQuestion FCertificates; // asks before the TLS connection trusts a certificate
    QString FStatusText;               // the status label's whole text

    bool FFullView = false;                         // false until FormCreate switches to the full view
    bool FCreating = false;                         // inside FormCreate
    bool FCreateFailed = false;                     // the settings could not be read during FormCreate
    bool FShownBefore = false;                      // the window has been shown once
    UnitSystem FAppliedUnits = UnitSystem::Classic; // of the usage tab and the allowance texts
    bool FValueLabelsOwed =
        true; // value labels are placed at the next show: measured first, or changed while hidden
    bool FLabelsSized = false;              // the fixed labels are measured when the window is first shown
    bool FRefreshing = false;               // inside a refresh: value labels wait for its last text
    std::optional<TrayLook> FTrayLookShown; // the look of the tray icon's pictures
    std::vector<std::pair<DisplayField, QString>> FPendingValues;
    bool FViewSwitched = false;        // pnlOnlyClick has chosen a view
    QString FAllowanceText;            // the month's use against the allowance
    WindowFrame FWindowFrame;          // adopts the window manager's frame: sizes are outer sizes
    std::unique_ptr<WindowDrag> FDrag; // moves the window by its contents

    // Controls.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Configuration1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Showhelp1 = nullptr;
    QAction* About1 = nullptr;
    QFrame* Bevel1 = nullptr;
    PanelStatusBar* sbSV = nullptr;
    QLabel* sbSVPanels[3] = {};
    QTabWidget* pagemain = nullptr;
    QWidget* tabGeneral = nullptr;
    QWidget* Panel1 = nullptr;
    QGroupBox* grpcon = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* status = nullptr;
    QLabel* lblTls = nullptr; // "TLS" left of the status while the link to the server is encrypted
    QLabel* ipaddress = nullptr;
    QLabel* lxinterface = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* sent = nullptr;
    QLabel* received = nullptr;
    QWidget* pnlBusiest = nullptr; // "Busiest now:" and the five busiest, two to a row
    QLabel* lblBusiest[6] = {};    // the caption, then the busiest first
    QWidget* TabSheet1 = nullptr;
    QWidget* pnlOnly = nullptr;
    QLabel* lblSent = nullptr;
    QLabel* lblReceived = nullptr;
    PaintBox* pbSend = nullptr;
    PaintBox* pbIcon = nullptr;
    PaintBox* pbReceive = nullptr;
    UsageTab* tabUsage = nullptr;
};
