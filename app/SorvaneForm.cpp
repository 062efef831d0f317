// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneForm.h"

#include "AboutForm.h"
#include "BringBack.h"
#include "FormFont.h"
#include "GraphLayout.h"
#include "PaintBox.h"
#include "PanelStatusBar.h"
#include "SorvaneConfigForm.h"
#include "UsageTab.h"
#include "ValueLabel.h"
#include "WindowDrag.h"

#include <ErrorExplanations.h>
#include <FleetTexts.h>
#include <MonitorWiring.h>
#include <StatusPresenter.h>
#include <Version.h>

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QStyleHints>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace {

constexpr int BoxRightMargin = 9;   // the group boxes keep this distance to the tab's right edge
constexpr int ValueLabelInset = 11; // right edge of the value labels inside their box
constexpr int StatusLabelGap = 8;   // the status label keeps this distance to "Status:"

template <typename T> T* Make(QWidget* parent, const char* name)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

template <typename Label = QLabel>
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* label = Make<Label>(parent, name);
    label->setText(text);
    label->move(left, top); // sized when the window is first shown: measuring loads the fonts
    return label;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& title, QRect rect)
{
    auto* box = Make<QGroupBox>(parent, name);
    box->setTitle(title);
    box->setGeometry(rect);
    return box;
}

TTrayIcon::Options TrayOptions(const FormEnvironment& environment)
{
    TTrayIcon::Options options;
    options.StatusNotifier = environment.StatusNotifierTray;
    options.XEmbed = environment.XEmbedTray;
    options.StandardSize = environment.IconWidth;
    if (!environment.Profile.isEmpty()) {
        options.Id = QStringLiteral("sorvane-") + environment.Profile;
        options.Title = QStringLiteral("Sorvane (") + environment.Profile + u')';
    }
    return options;
}

/// Keeps the timer running again when the configuration dialog ends, however it ends.
struct TimerRestart
{
    QTimer& Timer;
    ~TimerRestart() { Timer.start(); }
};

} // namespace

// Outside any namespace, as the resource macro requires; the library is static, so the
// resources are registered by hand.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

/// The status presenter of this window: texts go to its labels, captions and tray hint, pictures to
/// its drawing boxes and the tray icon, errors to its message box.
class TSorvaneForm::WindowPresenter : public StatusPresenter
{
public:
    WindowPresenter(TSorvaneForm& form, Monitor& monitor)
        : StatusPresenter(monitor, QLocale())
        , FForm(form)
    {}

    void DisplayChanged(DisplayField field, const std::string& text) override
    {
        FForm.DisplayChanged(field, text);
    }
    /// A refresh sets a value label more than once ("?", then the graph's value): the labels take
    /// only the last text of the refresh, once it is over.
    void RefreshStatus() override
    {
        {
            QScopedValueRollback<bool> refreshing(FForm.FRefreshing, true);
            StatusPresenter::RefreshStatus();
        }
        FForm.ApplyPendingValues();
        FForm.Refreshed();
    }
    void ShowError(const std::string& message) override { FForm.ShowError(message); }

protected:
    void ImageChanged(Picture which) override { FForm.PictureChanged(which); }
    bool PictureShown(Picture which) const override { return FForm.PictureShown(which); }

private:
    TSorvaneForm& FForm;
};

TSorvaneForm::TSorvaneForm(SettingsStore& store, const FormEnvironment& environment, QWidget* parent)
    : QMainWindow(parent, WindowFrame::Style(false, false))
    , FEnvironment(environment)
    , FStore(store)
    , FMonitor(store, FClock)
    , FSources(FMonitor)
    , FPresenter(std::make_unique<WindowPresenter>(*this, FMonitor))
    , tiSV(TrayOptions(environment), this)
    , FErrors(this)
    , FNotices(environment.NotificationBus)
    , FUsage(environment, FNotices, [this] { return CurrentUsageKey(); })
    , FStatusMessages(*this, [this] { return NowMs(); })
    , FCertificates(*this, FMonitor, store, FSources.TrafficSocket, FSources.csSVTls, FNotices)
    , FWindowFrame(*this, environment.TitleBarHeight, [this] { FormResize(); })
{
    InitResources();
    if (!FEnvironment.TrayAvailable) // the desktop's answer is the tray icon's
        FEnvironment.TrayAvailable = [this] { return tiSV.OnTray(); };
    setObjectName(QStringLiteral("SorvaneForm"));
    tiSV.setObjectName(QStringLiteral("tiSV"));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    setWindowTitle(QString::fromUtf8(Version::Caption.data(), Version::Caption.size()));
    setWindowIconText(QString::fromStdString(FMonitor.Display()[DisplayField::ApplicationTitle]));
    if (!FEnvironment.WindowAtFirstShow)
        CreateControls();

    FPresenter->SetIconSize(QSize(FEnvironment.IconWidth, FEnvironment.IconWidth));
    FPresenter->SetButtonFace(palette().color(QPalette::Window).rgb());
    FMonitor.SetHooks(FPresenter.get());
    FPresenter->SetHostInCaption(!environment.Profile.isEmpty());
    FUsage.Alerts().SetFormat(FPresenter->Separators(), FAppliedUnits);
    FStatusMessages.OnStale = [this](bool stale) { FPresenter->SetStale(stale); };
    FCertificates.SetErrorHandler([this](const QString& message) { FErrors.Show(message); });
    connect(&Timer1, &QTimer::timeout, this, [this] {
        if (FCertificates.Asking())
            return; // the held connection waits for the answer
        FMonitor.Timer1Timer();
        ApplyUnits(); // a reset reloads the settings
    });
    connect(&tiSV, &TTrayIcon::Click, this, &TSorvaneForm::tiSVClick);
    connect(&FCertificates, &CertificateQuestion::AskingChanged, &tiSV, &TTrayIcon::SetNeedsAttention);
    connect(&FUsage.Alerts(), &AllowanceAlerts::StatusText, this, &TSorvaneForm::ShowStatusMessage);
    connect(&FUsage.Alerts(), &AllowanceAlerts::UseTextChanged, this, [this](const QString& text) {
        tiSV.SetNote(text);
        FAllowanceText = text;
        if (tabUsage)
            tabUsage->SetAllowanceText(text);
    });

    SetOuterSize(QSize(513, 313)); // the window definition's size, kept when the start-up fails
    FormCreate();
}

TSorvaneForm::~TSorvaneForm()
{
    // FormDestroy: the icon leaves the notification area; the histories go with the monitor.
    tiSV.SetActive(false);
    FMonitor.SetHooks(nullptr);
}

StatusPresenter& TSorvaneForm::Presenter()
{
    return *FPresenter;
}

void TSorvaneForm::setVisible(bool visible)
{
    if (visible && !pagemain)
        CreateControls(); // before the first show: the hidden monitor needs no fonts and no widgets
    QMainWindow::setVisible(visible);
}

void TSorvaneForm::CreateControls()
{
    setWindowIcon(QIcon(QStringLiteral(":/sorvane.png")));
    setFont(FormFont());
    CreateMenu();

    auto* central = Make<QWidget>(this, "Client");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Bevel1 = Make<QFrame>(central, "Bevel1");
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    layout->addWidget(Bevel1);
    pagemain = Make<QTabWidget>(central, "pagemain");
    layout->addWidget(pagemain, 1);
    setCentralWidget(central);

    sbSV = new PanelStatusBar(this);
    sbSV->setObjectName(QStringLiteral("sbSV"));
    sbSV->setFixedHeight(StatusBarHeight);
    for (int i = 0; i < 3; ++i)
        sbSVPanels[i] = sbSV->Panel(i);
    setStatusBar(sbSV);

    // "General": connection and activity.
    tabGeneral = Make<QWidget>(pagemain, "tabGeneral");
    pagemain->addTab(tabGeneral, QStringLiteral("General"));
    auto* generalLayout = new QVBoxLayout(tabGeneral);
    generalLayout->setContentsMargins(0, 0, 0, 0);
    Panel1 = Make<QWidget>(tabGeneral, "Panel1");
    generalLayout->addWidget(Panel1);
    grpcon = MakeGroupBox(Panel1, "grpcon", QStringLiteral("Connection"), QRect(8, 8, 480, 81));
    Label5 = MakeLabel(grpcon, "Label5", QStringLiteral("Status:"), 16, 20);
    lblTls = MakeLabel(grpcon, "lblTls", QStringLiteral("TLS"), 0, 20);
    lblTls->setToolTip(QStringLiteral("The connection to the server is encrypted (TLS)"));
    lblTls->hide();
    Label1 = MakeLabel(grpcon, "Label1", QStringLiteral("IP-Address:"), 16, 36);
    Label2 = MakeLabel(grpcon, "Label2", QStringLiteral("Interface:"), 16, 51);
    status = MakeLabel<ValueLabel>(grpcon, "status", QStringLiteral("status"), 0, 20);
    if (FStatusText.isEmpty())
        FStatusText = status->text(); // the placeholder, unless a status came before the controls
    ipaddress = MakeLabel<ValueLabel>(grpcon, "ipaddress", QStringLiteral("ipaddress"), 0, 36);
    lxinterface = MakeLabel<ValueLabel>(grpcon, "lxinterface", QStringLiteral("interface"), 0, 51);
    GroupBox1 = MakeGroupBox(Panel1, "GroupBox1", QStringLiteral("Activity"), QRect(8, 96, 480, 65));
    Label3 = MakeLabel(GroupBox1, "Label3", QStringLiteral("Current Sent:"), 16, 20);
    Label4 = MakeLabel(GroupBox1, "Label4", QStringLiteral("Current Received:"), 16, 35);
    sent = MakeLabel<ValueLabel>(GroupBox1, "sent", QStringLiteral("?"), 0, 20);
    received = MakeLabel<ValueLabel>(GroupBox1, "received", QStringLiteral("?"), 0, 35);
    for (QLabel* value : {status, ipaddress, lxinterface, sent, received})
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pnlBusiest = Make<QWidget>(Panel1, "pnlBusiest");
    auto* busiestGrid = new QGridLayout(pnlBusiest);
    busiestGrid->setContentsMargins(8, 0, 8, 0);
    busiestGrid->setVerticalSpacing(0);
    for (int i = 0; i < int(std::size(lblBusiest)); ++i) {
        lblBusiest[i] = Make<QLabel>(pnlBusiest, qPrintable(QStringLiteral("lblBusiest%1").arg(i)));
        lblBusiest[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // two even columns
        busiestGrid->addWidget(lblBusiest[i], i / 2, i % 2);
    }
    lblBusiest[0]->setText(QStringLiteral("Busiest now:"));
    lblBusiest[0]->setToolTip(QStringLiteral("The busiest interfaces of the fleet, received and sent"));
    pnlBusiest->hide();

    // "Graph": the two graphs with the icon box between them.
    TabSheet1 = Make<QWidget>(pagemain, "TabSheet1");
    pagemain->addTab(TabSheet1, QStringLiteral("Graph"));
    auto* graphLayout = new QVBoxLayout(TabSheet1);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    pnlOnly = Make<QWidget>(TabSheet1, "pnlOnly");
    graphLayout->addWidget(pnlOnly);
    lblSent = MakeLabel(pnlOnly, "lblSent", QStringLiteral("Sent"), 4, 4);
    lblReceived = MakeLabel(pnlOnly, "lblReceived", QStringLiteral("Received"), 172, 4);
    pbSend = Make<PaintBox>(pnlOnly, "pbSend");
    pbSend->setGeometry(6, 20, 113, 65);
    pbIcon = Make<PaintBox>(pnlOnly, "pbIcon");
    pbIcon->setGeometry(118, 20, 37, 65);
    pbReceive = Make<PaintBox>(pnlOnly, "pbReceive");
    pbReceive->setGeometry(155, 20, 110, 66);
    pbSend->OnPaint = [this] { FPresenter->pbPaint(GraphBox::Send); };
    pbSend->Picture = [this]() -> const QImage& { return FPresenter->Image(Picture::SendGraph); };
    pbReceive->OnPaint = [this] { FPresenter->pbPaint(GraphBox::Receive); };
    pbReceive->Picture = [this]() -> const QImage& { return FPresenter->Image(Picture::ReceiveGraph); };
    pbIcon->OnPaint = [this] { FPresenter->pbIconPaint(); };
    pbIcon->Picture = [this]() -> const QImage& { return FPresenter->Image(Picture::IconBox); };

    // "Usage": the usage record, read only while the tab is in view.
    tabUsage = new UsageTab(pagemain);
    pagemain->addTab(tabUsage, QStringLiteral("Usage"));
    tabUsage->SetFormat(FPresenter->Separators(), FAppliedUnits);
    tabUsage->Load = [this] { return ReadUsage(); };
    pagemain->setCurrentWidget(tabGeneral);

    Panel1->installEventFilter(this); // its resize places the group boxes
    grpcon->installEventFilter(this);
    GroupBox1->installEventFilter(this);
    // A single click on the empty part of the graph tab switches views, a double-click anywhere else.
    FDrag = std::make_unique<WindowDrag>(*this, FWindowFrame, pnlOnly, [this] { pnlOnlyClick(); });
    for (QWidget* target :
         std::initializer_list<QWidget*>{Panel1, grpcon, GroupBox1, pnlOnly, pbSend, pbReceive, pbIcon})
        FDrag->Watch(target);

    // What happened before the controls existed.
    tabUsage->SetAllowanceText(FAllowanceText);
    FStatusMessages.SetControls(sbSV, sent, received);
    Showhelp1->setChecked(FPresenter->ShowHelp());
    ShowViewControls();
    if (!FStatusText.isEmpty())
        ShowStatusText(FStatusText);
    ApplyPendingValues();
    FormResize();
}

void TSorvaneForm::CreateMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Configuration1 = File1->addAction(QStringLiteral("&Configuration..."));
    Configuration1->setObjectName(QStringLiteral("Configuration1"));
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("&Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Showhelp1 = Help1->addAction(QStringLiteral("&Show help"));
    Showhelp1->setObjectName(QStringLiteral("Showhelp1"));
    Showhelp1->setCheckable(true);
    Help1->addSeparator();
    About1 = Help1->addAction(QStringLiteral("&About..."));
    About1->setObjectName(QStringLiteral("About1"));

    connect(Configuration1, &QAction::triggered, this, &TSorvaneForm::Configuration1Click);
    connect(Exit1, &QAction::triggered, this, &TSorvaneForm::Exit1Click);
    connect(Showhelp1, &QAction::toggled, this, [this](bool checked) { FPresenter->SetShowHelp(checked); });
    connect(About1, &QAction::triggered, this, &TSorvaneForm::About1Click);
}

void TSorvaneForm::FormCreate()
{
    FCreating = true;
    FPresenter->SetBaseCaption(windowTitle().toStdString());
    FPresenter->ShowErrorIcon(); // the first icon, before anything is known
    tiSV.SetActive(true);
    Timer1.setInterval(10000);
    Timer1.start();
    FMonitor.ResetAndConnect();
    ApplyUnits();
    FCreating = false;
    if (FCreateFailed)
        return; // the window keeps its defined size and view; icon and timer work on
    SetOuterSize(QSize(400, 280));
    pnlOnlyClick();
    ApplyUsageSettings();
}

void TSorvaneForm::ApplyUsageSettings()
{
    const SettingsRecord& settings = FMonitor.Settings(); // as the last reset loaded them
    FUsage.ApplySettings(settings);
}

void TSorvaneForm::FormClose()
{
    Timer1.stop();
    FSources.CloseAll(); // a connected server's disconnect event runs ConnectionLost, with its last refresh
}

void TSorvaneForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
    emit Closed();
}

void TSorvaneForm::DisplayChanged(DisplayField field, const std::string& text)
{
    const QString value = QString::fromStdString(text);
    auto setValue = [this, field, &value] {
        if (!FRefreshing && pagemain) {
            ShowValue(field, value);
            return;
        }
        for (auto& pending : FPendingValues) {
            if (pending.first == field) {
                pending.second = value;
                return;
            }
        }
        FPendingValues.emplace_back(field, value);
    };
    switch (field) {
    case DisplayField::Caption:
        setWindowTitle(value);
        break;
    case DisplayField::ApplicationTitle:
        setWindowIconText(value); // what task bars and pagers show for the program
        break;
    case DisplayField::Status:
        ShowStatusText(value);
        setValue();
        break;
    case DisplayField::IpAddress:
        setValue();
        break;
    case DisplayField::LxInterface:
        setValue();
        break;
    case DisplayField::Sent:
        setValue();
        break;
    case DisplayField::Received:
        setValue();
        break;
    case DisplayField::Panel0:
    case DisplayField::Panel1:
    case DisplayField::Panel2:
        setValue();
        break;
    case DisplayField::TrayHint:
        tiSV.SetError(ErrorWithExplanation());
        tiSV.SetHint(text);
        break;
    case DisplayField::Count:
        break;
    }
}

void TSorvaneForm::ShowError(const std::string& message)
{
    if (FCreating)
        FCreateFailed = true;
    FErrors.Show(QString::fromStdString(message));
}

void TSorvaneForm::PictureChanged(Picture which)
{
    switch (which) {
    case Picture::SendGraph:
        if (pbSend)
            pbSend->Changed();
        break;
    case Picture::ReceiveGraph:
        if (pbReceive)
            pbReceive->Changed();
        break;
    case Picture::TrayIcon: {
        // Most lines draw the icon of the line before: six sizes drawn and compared, for nothing.
        const TrayLook& look = FPresenter->TrayIconLook();
        if (FTrayLookShown && SamePixels(*FTrayLookShown, look))
            break;
        FTrayLookShown = look;
        tiSV.SetIcon(FPresenter->TrayIconPainter());
        break;
    }
    case Picture::IconBox:
        if (pbIcon)
            pbIcon->Changed();
        break;
    }
}

bool TSorvaneForm::PictureShown(Picture which) const
{
    const PaintBox* box = which == Picture::SendGraph      ? pbSend
                          : which == Picture::ReceiveGraph ? pbReceive
                                                           : pbIcon; // the tray icon's picture is drawn there
    return box && box->isVisible();
}

UsageKey TSorvaneForm::CurrentUsageKey() const
{
    return FMonitor.CurrentUsageKey(); // the key the record counts under
}

UsageSummary TSorvaneForm::ReadUsage() const
{
    return FUsage.Read();
}

void TSorvaneForm::CheckAllowance()
{
    FUsage.CheckAllowance();
}

void TSorvaneForm::ShowStatusMessage(const QString& message)
{
    FStatusMessages.ShowMessage(message);
}

void TSorvaneForm::SetValueLabel(QLabel* label, const QString& value)
{
    const QString shown = label == status && isVisible() ? StatusShown(value) : value;
    if (label->text() == shown)
        return;
    label->setText(shown);
    if (!isVisible())
        FValueLabelsOwed = true; // measuring the text costs more than the rest of a hidden refresh
    else if (label->sizeHint() != label->size())
        PlaceValueLabel(label); // a text of the same size repaints the label where it is
}

void TSorvaneForm::ShowValue(DisplayField field, const QString& value)
{
    switch (field) {
    case DisplayField::Status:
        SetValueLabel(status, value);
        break;
    case DisplayField::IpAddress:
        SetValueLabel(ipaddress, value);
        break;
    case DisplayField::LxInterface:
        SetValueLabel(lxinterface, value);
        break;
    case DisplayField::Sent:
        SetValueLabel(sent, value);
        break;
    case DisplayField::Received:
        SetValueLabel(received, value);
        break;
    case DisplayField::Panel0:
    case DisplayField::Panel1:
    case DisplayField::Panel2:
        sbSVPanels[static_cast<int>(field) - static_cast<int>(DisplayField::Panel0)]->setText(value);
        break;
    default:
        break;
    }
}

void TSorvaneForm::ApplyPendingValues()
{
    if (!pagemain)
        return; // shown when the controls are made
    for (const auto& [field, value] : FPendingValues)
        ShowValue(field, value);
    FPendingValues.clear();
}

void TSorvaneForm::PlaceGeneralTab()
{
    const int width = Panel1->width() - grpcon->x() - BoxRightMargin;
    grpcon->resize(width, grpcon->height());
    GroupBox1->resize(width, GroupBox1->height());
    const int top = GroupBox1->geometry().bottom() + 3;
    pnlBusiest->setGeometry(GroupBox1->x(), top, width, std::max(Panel1->height() - top, 0));
    ShowBusiest(); // elided anew to the width
}

void TSorvaneForm::ShowStatusText(const QString& text)
{
    FStatusText = text;
    if (!pagemain)
        return; // shown when the controls are made
    const ErrorContext context{FMonitor.Host(), FMonitor.Port(), FMonitor.State().FInterfaceName};
    const QString explanation = QString::fromStdString(ExplainError(text.toStdString(), context));
    // Rich text, so that the tooltip wraps a long explanation instead of running off the screen.
    status->setToolTip(
        QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()) +
        (explanation.isEmpty()
             ? QString()
             : QStringLiteral("<p>%1</p>").arg(explanation.toHtmlEscaped().replace(u'\n', "<br>"))));
    FStatusMessages.Explain(explanation);
    const bool tls = FSources.TrafficSocket.UsingTls() && FSources.TrafficSocket.Connected();
    if (tls != !lblTls->isHidden()) {
        lblTls->setVisible(tls);
        if (isVisible())
            PlaceValueLabel(status);
    }
}

QString TSorvaneForm::StatusShown(const QString& text) const
{
    // A long error must not run over "Status:" (or the TLS mark): it is cut, whole in the tooltip.
    int room = grpcon->width() - ValueLabelInset - (Label5->geometry().right() + 1 + StatusLabelGap);
    if (!lblTls->isHidden())
        room -= lblTls->sizeHint().width() + StatusLabelGap;
    return status->fontMetrics().elidedText(text, Qt::ElideRight, std::max(room, 0));
}

std::int64_t TSorvaneForm::NowMs() const
{
    if (FEnvironment.MonotonicMs)
        return FEnvironment.MonotonicMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TSorvaneForm::ShowBusiest()
{
    if (!pagemain)
        return; // shown when the controls are made
    const std::vector<PrometheusSource::Busy>& busiest = FSources.Prometheus.Busiest();
    const bool shown =
        FMonitor.Settings().Source == TrafficSource::Prometheus && !busiest.empty() && isVisible();
    pnlBusiest->setVisible(shown);
    if (!shown)
        return;
    const int room = (pnlBusiest->width() - 16 - pnlBusiest->layout()->spacing()) / 2;
    for (std::size_t i = 1; i < std::size(lblBusiest); ++i) {
        const QString text =
            i <= busiest.size() ? QString::fromStdString(BusiestLine(int(i), busiest[i - 1],
                                                                     FPresenter->Separators(), FAppliedUnits))
                                : QString();
        lblBusiest[i]->setToolTip(text);
        lblBusiest[i]->setText(lblBusiest[i]->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    }
}

void TSorvaneForm::Refreshed()
{
    ShowBusiest();
    FStatusMessages.Refreshed(FMonitor.State().FSampleCount);
}

void TSorvaneForm::CheckStale()
{
    FStatusMessages.CheckStale();
}

QString TSorvaneForm::ErrorWithExplanation() const
{
    const MonitorState& state = FMonitor.State();
    if (!state.FError)
        return QString();
    const ErrorContext context{FMonitor.Host(), FMonitor.Port(), state.FInterfaceName};
    const std::string explanation = ExplainError(state.FErrorText, context);
    return QString::fromStdString(explanation.empty() ? state.FErrorText
                                                      : state.FErrorText + "\n" + explanation);
}

void TSorvaneForm::PlaceValueLabels(QGroupBox* box)
{
    for (QObject* child : box->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label && (label->alignment() & Qt::AlignRight))
            PlaceValueLabel(label);
    }
}

void TSorvaneForm::PlaceValueLabel(QLabel* label)
{
    if (label == status)
        label->setText(StatusShown(FStatusText));
    // In one step: a value label keeps its picture of what lies behind it when it only moves
    // along its row.
    const QSize size = label->sizeHint();
    label->setGeometry(
        QRect(QPoint(label->parentWidget()->width() - ValueLabelInset - size.width(), label->y()), size));
    if (label == status && !lblTls->isHidden()) {
        lblTls->adjustSize();
        lblTls->move(status->x() - StatusLabelGap - lblTls->width(), status->y());
    }
}

// Layout and the compact view.

void TSorvaneForm::HideTitleBar(bool hide)
{
    FWindowFrame.HideTitleBar(hide);
}

void TSorvaneForm::pnlOnlyClick()
{
    const bool wasVisible = isVisible();
    const QPoint origin = FWindowFrame.OuterRect().topLeft(); // the window stays where it is
    FViewSwitched = true;
    if (FFullView) {
        FWindowFrame.SetStayOnTop(true);
        FFullView = false;
        ShowViewControls();
        HideTitleBar(true);
    } else {
        FWindowFrame.SetStayOnTop(false);
        FFullView = true;
        ShowViewControls();
        HideTitleBar(false);
        SetOuterSize(OuterSize() + QSize(0, StatusBarHeight)); // the status bar comes back
    }
    if (wasVisible && !isVisible()) {
        // A new window style hides the window. When it is mapped again, Qt may still place it with
        // the frame it had before; once the window manager has settled, the rectangle is applied
        // again, by way of a neighbouring one, as Qt skips a rectangle it believes is already set.
        const QRect target(origin, OuterSize());
        show();
        const int placement = FWindowFrame.Placement();
        QTimer::singleShot(200, this, [this, target, placement] {
            if (placement != FWindowFrame.Placement() || !isVisible())
                return;
            FWindowFrame.PlaceOuter(target.translated(1, 0));
            FWindowFrame.PlaceOuter(target);
        });
    }
    FormResize();
}

void TSorvaneForm::ShowViewControls()
{
    if (!pagemain || !FViewSwitched)
        return; // made for the view of the first show; all shown until a view is chosen
    File1->menuAction()->setVisible(FFullView);
    Help1->menuAction()->setVisible(FFullView);
    MainMenu1->setVisible(FFullView); // a menu bar without entries takes no room
    sbSV->setVisible(FFullView);
}

void TSorvaneForm::FormResize()
{
    const GraphLayout layout =
        GraphLayout::Compute(OuterSize(), FEnvironment.IconWidth, FFullView, StatusBarHeight);
    if (pagemain) {
        lblReceived->move(layout.ReceivedLabelLeft, lblReceived->y());
        pbSend->setGeometry(layout.Send);
        pbReceive->setGeometry(layout.Receive);
        pbIcon->setGeometry(layout.Icon);
    }
    FMonitor.SetGraphWidths(layout.Send.width(), layout.Receive.width());
    FPresenter->SetDevicePixelRatio(devicePixelRatioF()); // a scaled screen: pictures at its resolution
    // The boxes' sizes, as the widgets clamp them (with or without the widgets).
    FPresenter->SetGraphSize(GraphBox::Send, layout.Send.size().expandedTo(QSize(0, 0)));
    FPresenter->SetGraphSize(GraphBox::Receive, layout.Receive.size().expandedTo(QSize(0, 0)));
    FPresenter->SetIconBoxSize(layout.Icon.size().expandedTo(QSize(0, 0)));
}

void TSorvaneForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TSorvaneForm::BeginWindowDrag(Qt::MouseButton button, QPoint globalPosition)
{
    if (FDrag)
        FDrag->Begin(button, globalPosition);
}

bool TSorvaneForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == Panel1)
            PlaceGeneralTab();
        else if (watched == grpcon || watched == GroupBox1)
            PlaceValueLabels(static_cast<QGroupBox*>(watched));
    }
    return false;
}

bool TSorvaneForm::TrayAvailable() const
{
    return FEnvironment.TrayAvailable();
}

void TSorvaneForm::HideToTray()
{
    hide(); // the task-bar entry goes with the window
}

void TSorvaneForm::tiSVClick()
{
    BringBack(this); // with an open dialog, which would otherwise keep the window from answering
}

void TSorvaneForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable())
        QMetaObject::invokeMethod(this, &TSorvaneForm::HideToTray, Qt::QueuedConnection);
}

void TSorvaneForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!FShownBefore) {
        FShownBefore = true;
        if (FMonitor.NotConfigured()) // a first start: the way to a host opens by itself, over the window
            QTimer::singleShot(0, this, &TSorvaneForm::Configuration1Click);
    }
    FWindowFrame.Shown();
    FPresenter->SetDevicePixelRatio(devicePixelRatioF());
    if (!FLabelsSized) {
        FLabelsSized = true;
        for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, lblSent, lblReceived})
            label->adjustSize();
    }
    if (FValueLabelsOwed) {
        FValueLabelsOwed = false;
        PlaceValueLabels(grpcon);
        PlaceValueLabels(GroupBox1);
    }
    FErrors.OwnerShown(); // an error reported while the window was hidden stays in sight
    FSources.Prometheus.SetBusiestWanted(true); // asked with the next update
    FStatusMessages.Shown();
}

void TSorvaneForm::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    FSources.Prometheus.SetBusiestWanted(false); // a hidden window asks for the rates alone
    ShowBusiest();
}

bool TSorvaneForm::event(QEvent* event)
{
    const bool result = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        FWindowFrame.Update(); // one of them follows the window manager's framing
        break;
    default:
        break;
    }
    return result;
}

// Commands.

void TSorvaneForm::Configuration1Click()
{
    Timer1.stop();
    TimerRestart restart{Timer1};
    bool accepted = false;
    {
        TSorvaneConfigForm dialog(FStore, this);
        dialog.setWindowModality(Qt::WindowModal); // the tray icon stays the way back to it
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (accepted) {
        FCertificates.SettingsChanged();
        FMonitor.ResetAndConnect();
        ApplyUnits();
        ApplyUsageSettings();
    }
}

void TSorvaneForm::ApplyUnits()
{
    const UnitSystem units = FMonitor.Units();
    if (units == FAppliedUnits)
        return;
    FAppliedUnits = units;
    FUsage.Alerts().SetFormat(FPresenter->Separators(), units);
    if (tabUsage) // made at the first show, then with the units applied here
        tabUsage->SetFormat(FPresenter->Separators(), units);
}

void TSorvaneForm::Exit1Click()
{
    close();
}

void TSorvaneForm::Showhelp1Click()
{
    if (Showhelp1)
        Showhelp1->toggle(); // the graphs show it at their next paint
    else
        FPresenter->SetShowHelp(!FPresenter->ShowHelp()); // the menu takes it when it is made
}

void TSorvaneForm::About1Click()
{
    TAboutForm dialog(this);
    dialog.setWindowModality(Qt::WindowModal); // the tray icon stays the way back to it
    dialog.exec();
}
