// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneConfigForm.h"

#include "FormFont.h"
#include "InterfacePicker.h"
#include "PortText.h"
#include "PrometheusSettingsBox.h"
#include "UsageSettingsBox.h"

#include <LocaleFormats.h>
#include <PageFetcher.h>
#include <PrometheusApi.h>
#include <Protocol.h>
#include <UnitSystem.h>
#include <ValueFormat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>

namespace {

/// The sources in the order of the dialog's list and of TrafficSource, with the port each uses when
/// none is given.
struct SourceChoice
{
    TrafficSource Source;
    const char* Caption;
    int DefaultPort;
};
// The position of a row is used as the index in cmbSource and as the value of TrafficSource:
// FormCreate casts a stored source to an index, and DialogSettings turns the index back through
// this table. A row out of order would load one source as another. btnOKClick also relies on row 0
// being the one source that is not reached over HTTP.
constexpr SourceChoice SourceChoices[] = {
    {TrafficSource::Sorvaned, "Sorvane server", Protocol::DefaultPort},
    {TrafficSource::NodeExporter, "node_exporter", NodeExporter::DefaultPort},
    {TrafficSource::Prometheus, "Prometheus", Prometheus::DefaultPort},
};

} // namespace

namespace {

// Makes a child widget, which parent then owns and deletes. A width of 0 means that the widget is
// moved and keeps its own size; height is then ignored.
template <typename T>
T* Place(QWidget* parent, const char* name, int left, int top, int width = 0, int height = 0)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    if (width > 0)
        widget->setGeometry(left, top, width, height);
    else
        widget->move(left, top);
    return widget;
}

// The label is placed without a size because its text is not set yet; adjustSize then fits it to
// the text and the font.
QLabel* Caption(QWidget* parent, const char* name, int left, int top, const QString& text)
{
    auto* label = Place<QLabel>(parent, name, left, top);
    label->setText(text);
    label->adjustSize();
    return label;
}

/// A check box at its place and width, wider where the desktop's font needs more for the caption.
QCheckBox* Check(QWidget* parent, const char* name, int left, int top, int width, const QString& text)
{
    auto* check = Place<QCheckBox>(parent, name, left, top, width, 17);
    check->setText(text);
    // With a width of 133, a size hint of 120 leaves the box at 133, while a hint of 150 widens it
    // to 150 so that the caption is not cut off.
    check->resize(std::max(width, check->sizeHint().width()), check->height());
    return check;
}

/// How a choice of units is offered.
QString UnitsCaption(UnitSystem units)
{
    // There is no default case. Classic leaves the switch for the return below, which also gives a
    // caption for a value outside the enumerators.
    switch (units) {
    case UnitSystem::BytesDecimal:
        return QStringLiteral("Bytes, decimal");
    case UnitSystem::BytesBinary:
        return QStringLiteral("Bytes, binary");
    case UnitSystem::Bits:
        return QStringLiteral("Bits");
    case UnitSystem::Classic:
        break;
    }
    return QStringLiteral("Classic (bps, kb/s)");
}

} // namespace

// Builds the controls at fixed pixel positions, then connects the signals in two stages around
// FormCreate, which fills in the stored values. The order matters: what is connected before
// FormCreate can react to loading, what is connected after it reacts to later changes alone.
TSorvaneConfigForm::TSorvaneConfigForm(SettingsStore& store, QWidget* parent, InterfaceListers* listers)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , FStore(store)
    , FErrors(this)
{
    setObjectName(QStringLiteral("SorvaneConfigForm"));
    setWindowTitle(QStringLiteral("Sorvane - Configuration"));
    setFont(FormFont());
    constexpr int usage = UsageSettingsBox::BoxHeight + 4; // the usage box below the units
    // The height without the Prometheus box: the buttons start at 296 + usage and are 25 high,
    // which leaves 8 pixels below them. ArrangeForSource repeats these figures, so the two must be
    // changed together.
    setFixedSize(285, 329 + usage);

    Bevel1 = Place<QFrame>(this, "Bevel1", 4, 4, 277, 285);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Label1 = Caption(this, "Label1", 12, 12, QStringLiteral("Host"));
    edtHost = Place<QLineEdit>(this, "edtHost", 12, 28, 197, 21);
    Label2 = Caption(this, "Label2", 216, 12, QStringLiteral("Port"));
    edtPort = Place<QLineEdit>(this, "edtPort", 216, 28, 57, 21);
    // The port shown when the store has neither a port nor a source; FormCreate replaces it
    // otherwise.
    edtPort->setText(QString::number(Protocol::DefaultPort));
    Label3 = Caption(this, "Label3", 12, 56, QStringLiteral("Interface name"));
    edtInterface = Place<InterfaceBox>(this, "edtInterface", 12, 72, 121, 21);
    edtInterface->lineEdit()->setObjectName(QStringLiteral("edtInterface"));
    edtInterface->lineEdit()->setFocusPolicy(Qt::NoFocus); // the box takes the focus for it: one tab stop
    edtInterface->setFocusPolicy(Qt::StrongFocus);
    chkNew = Check(this, "chkNew", 140, 73, 133, QStringLiteral("Use the new interface"));
    Label4 = Caption(this, "Label4", 12, 104, QStringLiteral("Password"));
    edtPassword = Place<QLineEdit>(this, "edtPassword", 12, 120, 261, 21);
    edtPassword->setEchoMode(QLineEdit::Password);
    chkNewColor = Check(this, "chkNewColor", 12, 148, 177, QStringLiteral("Use the new taskbar icon style"));
    chkLog = Check(this, "chkLog", 196, 148, 80, QStringLiteral("Log data"));
    chkshowtrafficintitle = Check(this, "chkshowtrafficintitle", 12, 168, 261,
                                  QStringLiteral("Display current Sent/Received in Title"));
    Label5 = Caption(this, "Label5", 12, 194, QStringLiteral("Source"));
    cmbSource = Place<QComboBox>(this, "cmbSource", 56, 190, 133, 21);
    for (const SourceChoice& choice : SourceChoices)
        cmbSource->addItem(QString::fromLatin1(choice.Caption));
    chkHttps = Check(this, "chkHttps", 196, 192, 77, QStringLiteral("Use https"));
    Label6 = Caption(this, "Label6", 12, 218, QStringLiteral("User"));
    edtUser = Place<QLineEdit>(this, "edtUser", 56, 214, 217, 21);
    edtUser->setPlaceholderText(QStringLiteral("basic authentication, over https only"));
    chkTls = Check(this, "chkTls", 12, 242, 48, QStringLiteral("TLS"));
    chkTls->setToolTip(
        QStringLiteral("Sorvane server: connect to its TLS port; the password is never sent in "
                       "clear"));
    edtFingerprint = Place<QLineEdit>(this, "edtFingerprint", 64, 240, 157, 21);
    edtFingerprint->setReadOnly(true);
    edtFingerprint->setPlaceholderText(QStringLiteral("none: the next TLS connection asks"));
    btnForget = Place<QPushButton>(this, "btnForget", 224, 240, 49, 21);
    btnForget->setText(QStringLiteral("&Forget"));
    btnForget->setAutoDefault(false); // Enter after "Forget" still means OK
    btnForget->setToolTip(QStringLiteral("Forget the pinned certificate: the next connection asks whether to "
                                         "trust the one it meets"));
    Label7 = Caption(this, "Label7", 12, 270, QStringLiteral("Units"));
    cmbUnits = Place<QComboBox>(this, "cmbUnits", 56, 266, 133, 21);
    // The stored name goes along as item data. FormCreate finds the item by it and DialogSettings
    // saves it, so a caption can change without touching stored settings.
    for (UnitSystem units : UnitChoices)
        cmbUnits->addItem(UnitsCaption(units), QString::fromUtf8(UnitSystemName(units)));
    lblUnitsExample = Place<QLabel>(this, "lblUnitsExample", 196, 268, 77, 17);
    lblUnitsExample->setToolTip(QStringLiteral("A rate of 1,500,000 bytes per second, as it will be shown"));
    grpUsage = new UsageSettingsBox(this);
    grpUsage->setGeometry(4, 293, 277, UsageSettingsBox::BoxHeight);
    btnOK = Place<QPushButton>(this, "btnOK", 128, 296 + usage, 75, 25);
    btnOK->setText(QStringLiteral("&Ok"));
    btnOK->setDefault(true);
    btnCancel = Place<QPushButton>(this, "btnCancel", 208, 296 + usage, 75, 25);
    btnCancel->setText(QStringLiteral("&Cancel"));
    lblListNote = Place<QLabel>(this, "lblListNote", 8, 300 + usage, 116, 17); // beside the buttons
    // Reads the controls at the time of the call, so a listing uses what is typed now, saved or
    // not. DialogSettings goes through all the controls, grpPrometheus included, so this must not
    // be called before the constructor has made them all.
    auto dialogSettings = [this] { return DialogSettings(ParsePortText(edtPort->text())); };
    FPicker = std::make_unique<InterfacePicker>(*edtInterface, *lblListNote, dialogSettings, listers);
    grpPrometheus = new PrometheusSettingsBox(this, dialogSettings);
    grpPrometheus->setGeometry(4, 293 + usage, 277, PrometheusSettingsBox::BoxHeight);
    grpPrometheus->hide();

    // Tab order as the dialog has always had it: the password and the title option come last.
    QWidget* order[] = {edtHost,   edtPort,  edtInterface, chkNew,       chkNewColor,
                        chkLog,    btnOK,    btnCancel,    edtPassword,  chkshowtrafficintitle,
                        cmbSource, chkHttps, edtUser,      chkTls,       edtFingerprint,
                        btnForget, cmbUnits, grpUsage,     grpPrometheus};
    // Each call puts one widget right after its predecessor, so the pairs must be set from front
    // to back to form one chain.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    edtHost->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &TSorvaneConfigForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TSorvaneConfigForm::btnCancelClick);
    connect(cmbSource, &QComboBox::currentIndexChanged, this, &TSorvaneConfigForm::cmbSourceChange);
    connect(btnForget, &QPushButton::clicked, this, &TSorvaneConfigForm::btnForgetClick);
    connect(cmbUnits, &QComboBox::currentIndexChanged, this, &TSorvaneConfigForm::cmbUnitsChange);

    // Runs before chkTls is connected: a stored TLS tick would otherwise set off chkTlsClick and
    // could change the port while the values are still being loaded. The connections below that
    // discard listings also come later, as nothing has been listed yet.
    FormCreate();
    connect(chkTls, &QCheckBox::toggled, this, &TSorvaneConfigForm::chkTlsClick); // the user's ticks only

    // What was listed belongs to the source the dialog named then.
    auto listedNoLonger = [this] { FPicker->SettingsChanged(); };
    for (QLineEdit* edit : {edtHost, edtPort, edtPassword, edtUser})
        connect(edit, &QLineEdit::textChanged, this, listedNoLonger);
    // Slots run in the order they were connected, so cmbSourceChange has already adjusted the port
    // and the layout when the listing is dropped.
    connect(cmbSource, &QComboBox::currentIndexChanged, this, listedNoLonger);
    for (QCheckBox* check : {chkHttps, chkTls})
        connect(check, &QCheckBox::toggled, this, listedNoLonger);
    connect(edtFingerprint, &QLineEdit::textChanged, this, listedNoLonger);
    connect(grpPrometheus, &PrometheusSettingsBox::SelectionChanged, this, listedNoLonger);
    // The instances listed belong to the server and credentials they were listed with.
    auto instancesNoLonger = [this] { grpPrometheus->SettingsChanged(); };
    // A narrower set than for the interfaces above: the source, the TLS tick and the fingerprint
    // do not discard the listed instances.
    for (QLineEdit* edit : {edtHost, edtPort, edtPassword, edtUser})
        connect(edit, &QLineEdit::textChanged, this, instancesNoLonger);
    connect(chkHttps, &QCheckBox::toggled, this, instancesNoLonger);
}

// Places the lower part of the dialog from the chosen source alone, so it can be called any number
// of times. With the Prometheus box, extra is 136 + 4 = 140 and the buttons move from 296 + usage
// to 436 + usage; without it they return. The positions are computed from constants and not from
// where the buttons are now, so repeated calls do not add up.
void TSorvaneConfigForm::ArrangeForSource()
{
    constexpr int usage = UsageSettingsBox::BoxHeight + 4;
    const bool prometheus = SourceChoices[cmbSource->currentIndex()].Source == TrafficSource::Prometheus;
    const int extra = prometheus ? PrometheusSettingsBox::BoxHeight + 4 : 0;
    grpPrometheus->setVisible(prometheus);
    btnOK->move(btnOK->x(), 296 + usage + extra);
    btnCancel->move(btnCancel->x(), 296 + usage + extra);
    lblListNote->move(lblListNote->x(), 300 + usage + extra);
    setFixedSize(285, 329 + usage + extra);
}

// Defined here, where InterfacePicker is a complete type, as the unique_ptr needs it to delete the
// picker. Members go before the child widgets, so the picker is gone before the controls it was
// given.
TSorvaneConfigForm::~TSorvaneConfigForm() = default;

// Shows the stored values. A value absent from the store leaves its control as the constructor set
// it, apart from the port, which follows a stored source, and the units, which fall back to
// Classic. A load error does not stop this: whatever was read is shown, and the error waits in
// FLoadError for showEvent.
void TSorvaneConfigForm::FormCreate()
{
    const SettingsLoad load = FStore.Load();
    const SettingsRecord& v = load.Values;
    for (const TextField& field : TextFields())
        if (const auto& text = v.*field.Member)
            field.Edit->setText(QString::fromStdString(*text));
    for (const CheckField& field : CheckFields())
        if (const auto& flag = v.*field.Member)
            field.Check->setChecked(*flag);
    if (v.Port)
        edtPort->setText(QString::number(*v.Port));
    if (v.Interface)
        edtInterface->setEditText(QString::fromStdString(*v.Interface));
    if (v.Source) {
        // cmbSourceChange is already connected and would replace a stored port that equals some
        // source's default. As it does not run here, the port is set below when none is stored,
        // and ArrangeForSource is called at the end.
        const QSignalBlocker keepPort(cmbSource); // a stored port stays as it is
        const int index = static_cast<int>(*v.Source);
        cmbSource->setCurrentIndex(index);
        if (!v.Port)
            edtPort->setText(QString::number(SourceChoices[index].DefaultPort));
    }
    edtFingerprint->setToolTip(edtFingerprint->text());
    // setText leaves the cursor at the end; moving it to the start shows the beginning of a
    // fingerprint too long for the field. The tooltip holds the whole text.
    edtFingerprint->setCursorPosition(0);
    // Kept as an optional so that DialogSettings can tell a store without Units from one that
    // holds the classic name.
    FLoadedUnits = v.Units;
    if (v.Units) {
        const int known = cmbUnits->findData(QString::fromStdString(*v.Units));
        if (known >= 0) {
            cmbUnits->setCurrentIndex(known);
        } else {
            // A newer version's choice: shown in the texts of old, and written back as it was.
            cmbUnits->addItem(QStringLiteral("\"%1\" (classic here)").arg(QString::fromStdString(*v.Units)),
                              QString::fromStdString(*v.Units));
            cmbUnits->setCurrentIndex(cmbUnits->count() - 1);
        }
    } else {
        cmbUnits->setCurrentIndex(cmbUnits->findData(QString::fromUtf8(UnitSystemName(UnitSystem::Classic))));
    }
    // Called directly because choosing the index that is already current emits no signal, which
    // would leave the example empty.
    cmbUnitsChange();
    grpUsage->SetUnits(UnitsOf(v.Units)); // its GB are those of the units the settings hold
    grpUsage->Load(v);
    grpPrometheus->Load(v);
    ArrangeForSource();
    FLoadError = QString::fromStdString(load.Error);
}

// FormCreate and DialogSettings both walk these rows, so a setting is loaded into and saved from
// the same control. The rows point to the controls, so the constructor must have made them before
// this is called.
std::vector<TSorvaneConfigForm::TextField> TSorvaneConfigForm::TextFields() const
{
    return {{&SettingsRecord::Host, edtHost},
            {&SettingsRecord::Password, edtPassword},
            {&SettingsRecord::User, edtUser},
            {&SettingsRecord::TlsFingerprint, edtFingerprint}};
}

std::vector<TSorvaneConfigForm::CheckField> TSorvaneConfigForm::CheckFields() const
{
    return {{&SettingsRecord::NewItf, chkNew},  {&SettingsRecord::NewColor, chkNewColor},
            {&SettingsRecord::LogData, chkLog}, {&SettingsRecord::ShowTrafficInTitle, chkshowtrafficintitle},
            {&SettingsRecord::Https, chkHttps}, {&SettingsRecord::Tls, chkTls}};
}

void TSorvaneConfigForm::cmbSourceChange()
{
    // A port that is another source's default follows the choice; one typed by the user stays.
    const std::optional<int> port = ParsePortText(edtPort->text());
    // An empty optional equals no number, so a port text that does not parse is left alone. A port
    // that matches any row is replaced, the new source's own default included, which then just
    // gets the same number again.
    for (const SourceChoice& choice : SourceChoices)
        if (port == choice.DefaultPort) {
            edtPort->setText(QString::number(SourceChoices[cmbSource->currentIndex()].DefaultPort));
            break;
        }
    ArrangeForSource();
}

// A port other than the usual one of the state just left is taken as the user's own and stays.
// Ticking and unticking with a default port therefore ends where it began.
void TSorvaneConfigForm::chkTlsClick(bool checked)
{
    // The usual port of the other kind, when the port is the usual one of this kind.
    const int from = checked ? Protocol::DefaultPort : Protocol::DefaultTlsPort;
    const int to = checked ? Protocol::DefaultTlsPort : Protocol::DefaultPort;
    if (ParsePortText(edtPort->text()) == from)
        edtPort->setText(QString::number(to));
}

void TSorvaneConfigForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The load error is shown over the dialog, which opens as usual with what could be read.
    if (!FLoadError.isEmpty() && !FLoadErrorShown) {
        // Set before the box is shown, and kept, because a dialog that is hidden and shown again
        // gets another show event. FLoadError itself is not cleared, so LoadError still gives it
        // afterwards.
        FLoadErrorShown = true;
        FErrors.Show(FLoadError);
    }
}

// Checks run one after another, and the first that fails shows its message and returns with the
// dialog open and nothing written. Saving comes after all of them, and accept only after the store
// reports no error.
void TSorvaneConfigForm::btnOKClick()
{
    const std::optional<int> port = ParsePortText(edtPort->text());
    if (!port) {
        FErrors.Show(QStringLiteral("'%1' is not a valid port number. Enter a whole number from 1 to 65535.")
                         .arg(edtPort->text()));
        edtPort->setFocus();
        return;
    }
    const bool exporter = cmbSource->currentIndex() != 0; // over HTTP
    const QString user = edtUser->text();
    // Basic authentication joins user and password with a colon and splits at the first one. User
    // "a:b" with password "c" would arrive as user "a" with password "b:c".
    if (exporter && user.contains(u':')) {
        FErrors.Show(QStringLiteral("The user name must not contain ':'."));
        edtUser->setFocus();
        return;
    }
    // An empty user means no basic authentication, so plain HTTP is then accepted.
    if (exporter && !user.isEmpty() && !chkHttps->isChecked()) {
        FErrors.Show(QStringLiteral("Basic authentication needs https, so that the password is not sent in "
                                    "clear: check \"Use https\" or leave the user empty."));
        chkHttps->setFocus();
        return;
    }
    // The box's values are checked for this source alone, although DialogSettings saves them for
    // every source: a value that fails the check while the box is hidden does not block OK.
    if (SourceChoices[cmbSource->currentIndex()].Source == TrafficSource::Prometheus) {
        const QString problem = grpPrometheus->Problem(chkHttps->isChecked());
        if (!problem.isEmpty()) {
            FErrors.Show(problem);
            return;
        }
    }
    const std::string error = FStore.Save(DialogSettings(port));
    if (!error.empty()) {
        FErrors.Show(QString::fromStdString(error));
        return;
    }
    accept();
}

// Starts from an empty record and fills it from the controls. An empty text is stored as an empty
// string and an unticked box as false, not as absent. Port stays absent when port is empty, which
// can happen for a listing but not for btnOKClick, as that has checked it before.
SettingsRecord TSorvaneConfigForm::DialogSettings(std::optional<int> port) const
{
    SettingsRecord record;
    for (const TextField& field : TextFields())
        record.*field.Member = field.Edit->text().toStdString(); // texts are stored exactly as typed
    for (const CheckField& field : CheckFields())
        record.*field.Member = field.Check->isChecked();
    if (port)
        record.Port = *port;
    record.Interface = edtInterface->currentText().toStdString();
    record.Source = SourceChoices[cmbSource->currentIndex()].Source;
    const std::string units = cmbUnits->currentData().toString().toStdString();
    // With no Units in the store and Classic chosen, nothing is written. With "Bits" stored and
    // Classic chosen, the classic name is written, since leaving it out would lose the change. A
    // name this program does not know came from the store, so it is written back too.
    if (FLoadedUnits || UnitSystemFromName(units) != UnitSystem::Classic)
        record.Units = units; // a store without Units that keeps the texts of old stays without
    grpUsage->Save(record);
    grpPrometheus->Save(record);
    return record;
}

void TSorvaneConfigForm::cmbUnitsChange()
{
    // Works from the item data, so an unknown stored name gets its example the same way as the
    // listed choices.
    const UnitSystem units = UnitsOf(cmbUnits->currentData().toString().toStdString());
    lblUnitsExample->setText(
        QString::fromStdString(FormatRate(1500000, SeparatorsFromLocale(QLocale()), units)));
}

// Changes the field alone. The empty fingerprint reaches the store with OK, and Cancel keeps the
// stored one. Clearing a filled field also emits textChanged, which discards the interface listing
// made with the old pin.
void TSorvaneConfigForm::btnForgetClick()
{
    edtFingerprint->clear();
    edtFingerprint->setToolTip(QString());
}

void TSorvaneConfigForm::btnCancelClick()
{
    reject();
}
