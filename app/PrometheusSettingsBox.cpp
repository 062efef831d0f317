// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrometheusSettingsBox.h"

#include "ChildWidget.h"
#include "InterfacePicker.h"

#include <PrometheusApi.h>
#include <QtInterfaceListers.h>

#include <QLabel>
#include <QLineEdit>

namespace {

// Builds a group of fields at fixed positions and moves their texts to and from a SettingsRecord:
// Load fills them, Save writes them back, and Problem checks the filter and the token. The
// instance field is served by an InterfacePicker, which reads the surrounding settings through a
// wrapper made in the constructor. That wrapper depends on FInstanceTyped, which separates an
// instance typed by hand from one loaded or picked. A change in the other fields discards the
// listed instances.
QLabel* Caption(QWidget* parent, const char* name, QRect rect, const QString& text)
{
    auto* label = MakeChild<QLabel>(parent, name, rect);
    label->setText(text);
    return label;
}

} // namespace

PrometheusSettingsBox::PrometheusSettingsBox(QWidget* parent, std::function<SettingsRecord()> settings,
                                             InterfaceListers* listers)
    : QGroupBox(parent)
{
    setObjectName(QStringLiteral("grpPrometheus"));
    setTitle(QStringLiteral("Prometheus"));
    lblPathPrefix = Caption(this, "lblPathPrefix", QRect(8, 20, 62, 17), QStringLiteral("Path prefix"));
    edtPathPrefix = MakeChild<QLineEdit>(this, "edtPathPrefix", QRect(72, 18, 197, 21));
    edtPathPrefix->setPlaceholderText(QStringLiteral("none, or /prometheus"));
    lblInstance = Caption(this, "lblInstance", QRect(8, 44, 62, 17), QStringLiteral("Instance"));
    cmbInstance = MakeChild<InterfaceBox>(this, "cmbInstance", QRect(72, 42, 197, 21));
    cmbInstance->lineEdit()->setObjectName(QStringLiteral("cmbInstance"));
    cmbInstance->lineEdit()->setPlaceholderText(QStringLiteral("all instances"));
    cmbInstance->setToolTip(QStringLiteral("Empty: every instance, summed"));
    lblJob = Caption(this, "lblJob", QRect(8, 68, 62, 17), QStringLiteral("Job"));
    edtJob = MakeChild<QLineEdit>(this, "edtJob", QRect(72, 66, 69, 21));
    edtJob->setPlaceholderText(QStringLiteral("any"));
    lblLabelFilter = Caption(this, "lblLabelFilter", QRect(148, 68, 30, 17), QStringLiteral("Filter"));
    edtLabelFilter = MakeChild<QLineEdit>(this, "edtLabelFilter", QRect(180, 66, 89, 21));
    edtLabelFilter->setPlaceholderText(QStringLiteral("site=\"eu\""));
    edtLabelFilter->setToolTip(
        QStringLiteral("Further label matchers, comma-separated: name=\"value\", !=, =~ or !~"));
    lblBearerToken = Caption(this, "lblBearerToken", QRect(8, 92, 62, 17), QStringLiteral("Token"));
    edtBearerToken = MakeChild<QLineEdit>(this, "edtBearerToken", QRect(72, 90, 197, 21));
    edtBearerToken->setEchoMode(QLineEdit::Password); // neither shown nor copied
    edtBearerToken->setPlaceholderText(QStringLiteral("bearer token, over https only"));
    lblInstanceNote = MakeChild<QLabel>(this, "lblInstanceNote", QRect(72, 114, 197, 17));

    // The picker is handed a plain pointer, so listers made here are kept in FOwnListers.
    if (!listers) {
        FOwnListers = MakeInstanceListers();
        listers = FOwnListers.get();
    }
    // A listing gets the instance only if it was typed by hand. After a pick of "web1:9100" the
    // next listing runs with an empty Instance; after typing the same text it runs with
    // "web1:9100".
    auto listingSettings = [this, settings = std::move(settings)] {
        SettingsRecord record = settings();
        if (!FInstanceTyped)
            record.Instance = std::string();
        return record;
    };
    FInstances = std::make_unique<InterfacePicker>(*cmbInstance, *lblInstanceNote, listingSettings, listers,
                                                   QStringLiteral("instance"));
    // Qt emits textEdited for the user's own edits only, so texts set by Load or by a pick do not
    // count as typed.
    connect(cmbInstance->lineEdit(), &QLineEdit::textEdited, this, [this] { FInstanceTyped = true; });
    connect(cmbInstance, &QComboBox::currentIndexChanged, this, [this](int picked) {
        // Index -1 means that no item is current, which is not a pick and leaves the flag as it
        // was.
        if (picked >= 0)
            FInstanceTyped = false;
    });

    for (QLineEdit* edit : {edtPathPrefix, edtJob, edtLabelFilter, edtBearerToken})
        connect(edit, &QLineEdit::textChanged, this, &PrometheusSettingsBox::SelectionChanged);
    // The instance is left out of the SettingsChanged connections below: a pick changes this text,
    // and would then empty the very list it was made from.
    connect(cmbInstance, &QComboBox::editTextChanged, this, &PrometheusSettingsBox::SelectionChanged);
    // The instances listed belong to the path, job, filter and token they were listed with.
    for (QLineEdit* edit : {edtPathPrefix, edtJob, edtLabelFilter, edtBearerToken})
        connect(edit, &QLineEdit::textChanged, this, &PrometheusSettingsBox::SettingsChanged);
}

// Members are destroyed before the base class deletes the child widgets, so the picker's
// destructor still finds cmbInstance and can clear its handler.
PrometheusSettingsBox::~PrometheusSettingsBox() = default;

void PrometheusSettingsBox::SettingsChanged()
{
    FInstances->SettingsChanged();
}

// Values absent from the record empty their fields, so nothing of an earlier record stays behind.
// Each text that really changes emits its signals, so loading can report SelectionChanged several
// times and drop the listed instances.
void PrometheusSettingsBox::Load(const SettingsRecord& record)
{
    edtPathPrefix->setText(QString::fromStdString(record.PathPrefix.value_or(std::string())));
    cmbInstance->setEditText(QString::fromStdString(record.Instance.value_or(std::string())));
    FInstanceTyped = false;
    edtJob->setText(QString::fromStdString(record.Job.value_or(std::string())));
    edtLabelFilter->setText(QString::fromStdString(record.LabelFilter.value_or(std::string())));
    edtBearerToken->setText(QString::fromStdString(record.BearerToken.value_or(std::string())));
}

// Each value is set, even when its field is empty: a record loaded without a Job is saved with an
// empty one.
void PrometheusSettingsBox::Save(SettingsRecord& record) const
{
    record.PathPrefix = edtPathPrefix->text().toStdString();
    record.Instance = cmbInstance->currentText().toStdString();
    record.Job = edtJob->text().toStdString();
    record.LabelFilter = edtLabelFilter->text().toStdString();
    record.BearerToken = edtBearerToken->text().toStdString();
}

// Returns the first problem found and moves the focus to its field; an empty string means there is
// none. The filter comes first, so a bad filter hides a token problem until it is corrected.
QString PrometheusSettingsBox::Problem(bool https) const
{
    const std::string filter = Prometheus::FilterProblem(edtLabelFilter->text().toStdString());
    if (!filter.empty()) {
        edtLabelFilter->setFocus();
        return QStringLiteral("The label filter cannot be used: %1.").arg(QString::fromStdString(filter));
    }
    if (!https && !edtBearerToken->text().isEmpty()) {
        edtBearerToken->setFocus();
        return QStringLiteral("A bearer token needs https, so that it is not sent in clear: check \"Use "
                              "https\" or leave the token empty.");
    }
    return {};
}
