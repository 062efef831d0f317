// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortText.h"
#include "SorvaneConfigForm.h"

#include "Fakes.h"
#include "Printing.h"

#include <QtSettingsStore.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

namespace {

/// The settings file's text, empty when there is none.
QByteArray FileText(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T> T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QLatin1String(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

} // namespace

class TestSorvaneConfigForm : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void controlsOfTheDialog_data();
    void controlsOfTheDialog();
    void tabOrderAndButtons();
    void emptyStoreShowsDefaults();
    void okWritesAllEightValues();
    void okWritesWhatWasTyped();
    void savedValuesComeBack();
    void plainPasswordIsShownInClear();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();
    void invalidPortWritesNothing_data();
    void invalidPortWritesNothing();
    void portText_data();
    void portText();
    void loadErrorKeepsValuesReadBeforeIt();
    void saveErrorKeepsDialogOpen();
    void sourceIsStoredWithItsOptions();
    void tlsAndThePinnedCertificate_data();
    void tlsAndThePinnedCertificate();
    void portFollowsTheSource_data();
    void portFollowsTheSource();
    void enterAfterForgetPressesOk();
    void userNeedsHttpsAndNoColon_data();
    void userNeedsHttpsAndNoColon();
    void unitsChoice_data();
    void unitsChoice();
    void prometheusBoxForThatSourceOnly();
    void prometheusSettingsRoundTrip();
    void prometheusValuesChecked_data();
    void prometheusValuesChecked();

private:
    std::unique_ptr<QtSettingsStore> FStore;
};

void TestSorvaneConfigForm::init()
{
    FStore = std::make_unique<QtSettingsStore>();
    QFile::remove(FStore->FileName());
    QFile::remove(FStore->KeyFileName());
}

void TestSorvaneConfigForm::controlsOfTheDialog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // an empty size: only the position is checked
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1" << QRect(12, 12, 0, 0) << "Host";
    QTest::newRow("edtHost") << "edtHost" << QRect(12, 28, 197, 21) << "";
    QTest::newRow("Label2") << "Label2" << QRect(216, 12, 0, 0) << "Port";
    QTest::newRow("edtPort") << "edtPort" << QRect(216, 28, 57, 21) << "4664";
    QTest::newRow("Label3") << "Label3" << QRect(12, 56, 0, 0) << "Interface name";
    QTest::newRow("edtInterface") << "edtInterface" << QRect(12, 72, 121, 21) << "";
    QTest::newRow("chkNew") << "chkNew" << QRect(140, 73, 133, 17) << "Use the new interface";
    QTest::newRow("Label4") << "Label4" << QRect(12, 104, 0, 0) << "Password";
    QTest::newRow("edtPassword") << "edtPassword" << QRect(12, 120, 261, 21) << "";
    QTest::newRow("chkNewColor") << "chkNewColor" << QRect(12, 148, 177, 17)
                                 << "Use the new taskbar icon style";
    QTest::newRow("chkLog") << "chkLog" << QRect(196, 148, 80, 17) << "Log data";
    QTest::newRow("chkshowtrafficintitle")
        << "chkshowtrafficintitle" << QRect(12, 168, 261, 17) << "Display current Sent/Received in Title";
    QTest::newRow("Label5") << "Label5" << QRect(12, 194, 0, 0) << "Source";
    QTest::newRow("chkHttps") << "chkHttps" << QRect(196, 192, 77, 17) << "Use https";
    QTest::newRow("Label6") << "Label6" << QRect(12, 218, 0, 0) << "User";
    QTest::newRow("edtUser") << "edtUser" << QRect(56, 214, 217, 21) << "";
    QTest::newRow("chkTls") << "chkTls" << QRect(12, 242, 48, 17) << "TLS";
    QTest::newRow("edtFingerprint") << "edtFingerprint" << QRect(64, 240, 157, 21) << "";
    QTest::newRow("btnForget") << "btnForget" << QRect(224, 240, 49, 21) << "&Forget";
    QTest::newRow("Label7") << "Label7" << QRect(12, 270, 0, 0) << "Units";
    QTest::newRow("lblUnitsExample") << "lblUnitsExample" << QRect(196, 268, 77, 17) << "1.5 MB/s";
    QTest::newRow("btnOK") << "btnOK" << QRect(128, 392, 75, 25) << "&Ok";
    QTest::newRow("btnCancel") << "btnCancel" << QRect(208, 392, 75, 25) << "&Cancel";
}

void TestSorvaneConfigForm::controlsOfTheDialog()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TSorvaneConfigForm form(*FStore);
    QCOMPARE(form.objectName(), QString("SorvaneConfigForm"));
    QCOMPARE(form.windowTitle(), QString("Sorvane - Configuration"));
    QCOMPARE(form.size(), QSize(285, 425)); // the usage box below the units
    QWidget* widget = form.findChild<QWidget*>(name);
    QVERIFY(widget);
    if (geometry.isEmpty())
        QCOMPARE(widget->pos(), geometry.topLeft());
    else
        QCOMPARE(widget->geometry(), geometry);
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    QCOMPARE(shown, text);
}

void TestSorvaneConfigForm::tabOrderAndButtons()
{
    TSorvaneConfigForm form(*FStore);
    const QStringList expected{"edtHost", "edtPort", "edtInterface", "chkNew",      "chkNewColor",
                               "chkLog",  "btnOK",   "btnCancel",    "edtPassword", "chkshowtrafficintitle"};
    QStringList order;
    QWidget* widget = Child<QLineEdit>(form, "edtHost");
    for (int i = 0; i < expected.size(); ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || widget->objectName().isEmpty())
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(order, expected);
    QVERIFY(Child<QPushButton>(form, "btnOK")->isDefault());
    QVERIFY(!Child<QPushButton>(form, "btnCancel")->isDefault());
    QCOMPARE(Child<QLineEdit>(form, "edtPassword")->echoMode(), QLineEdit::Password);
}

void TestSorvaneConfigForm::emptyStoreShowsDefaults()
{
    TSorvaneConfigForm form(*FStore);
    QVERIFY(form.LoadError().isEmpty());
    QCOMPARE(Child<QLineEdit>(form, "edtHost")->text(), QString());
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QString("4664"));
    QCOMPARE(Child<QLineEdit>(form, "edtInterface")->text(), QString());
    QCOMPARE(Child<QLineEdit>(form, "edtPassword")->text(), QString());
    for (const char* check : {"chkNew", "chkNewColor", "chkLog", "chkshowtrafficintitle", "chkTls"})
        QVERIFY2(!Child<QCheckBox>(form, check)->isChecked(), check);
    QCOMPARE(Child<QLineEdit>(form, "edtFingerprint")->text(), QString());
}

void TestSorvaneConfigForm::okWritesAllEightValues()
{
    TSorvaneConfigForm form(*FStore);
    form.btnOKClick();
    QCOMPARE(form.result(), int(QDialog::Accepted));

    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(load.Error, std::string());
    const SettingsRecord& v = load.Values;
    QCOMPARE(v.Host, std::optional<std::string>(""));
    QCOMPARE(v.Port, std::optional<std::int32_t>(4664));
    QCOMPARE(v.Interface, std::optional<std::string>(""));
    QCOMPARE(v.Password, std::optional<std::string>(""));
    QCOMPARE(v.NewItf, std::optional<bool>(false));
    QCOMPARE(v.NewColor, std::optional<bool>(false));
    QCOMPARE(v.LogData, std::optional<bool>(false));
    QCOMPARE(v.ShowTrafficInTitle, std::optional<bool>(false));

    const QByteArray text = FileText(FStore->FileName());
    for (const char* key : {"Host=", "Port=4664", "Interface=", "Password=", "NewItf=0", "NewColor=0",
                            "LogData=0", "ShowTrafficInTitle=0"})
        QVERIFY2(text.contains(key), key);
}

void TestSorvaneConfigForm::okWritesWhatWasTyped()
{
    TSorvaneConfigForm form(*FStore);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* host = Child<QLineEdit>(form, "edtHost");
    host->clear();
    QTest::keyClicks(host, " gateway.lan ");
    auto* port = Child<QLineEdit>(form, "edtPort");
    port->clear();
    QTest::keyClicks(port, "$1F90");
    QTest::keyClicks(Child<QLineEdit>(form, "edtInterface"), "eth1");
    QTest::keyClicks(Child<QLineEdit>(form, "edtPassword"), "s3cret pw");
    Child<QCheckBox>(form, "chkNew")->setChecked(true);
    Child<QCheckBox>(form, "chkLog")->setChecked(true);
    QTest::keyClick(port, Qt::Key_Return); // the default button
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));

    const SettingsRecord v = QtSettingsStore().Load().Values;
    QCOMPARE(v.Host, std::optional<std::string>(" gateway.lan ")); // stored as typed, blanks included
    QCOMPARE(v.Port, std::optional<std::int32_t>(8080));
    QCOMPARE(v.Interface, std::optional<std::string>("eth1"));
    QCOMPARE(v.Password, std::optional<std::string>("s3cret pw"));
    QCOMPARE(v.NewItf, std::optional<bool>(true));
    QCOMPARE(v.NewColor, std::optional<bool>(false));
    QCOMPARE(v.LogData, std::optional<bool>(true));
    QCOMPARE(v.ShowTrafficInTitle, std::optional<bool>(false));
    QVERIFY2(!FileText(FStore->FileName()).contains("s3cret"), "the password is stored protected");
}

void TestSorvaneConfigForm::savedValuesComeBack()
{
    SettingsRecord saved;
    saved.Host = "10.1.2.3";
    saved.Port = 4700;
    saved.Interface = "wlan0";
    saved.Password = "pw";
    saved.NewItf = false;
    saved.NewColor = true;
    saved.LogData = false;
    saved.ShowTrafficInTitle = true;
    QCOMPARE(FStore->Save(saved), std::string());

    TSorvaneConfigForm form(*FStore);
    QCOMPARE(Child<QLineEdit>(form, "edtHost")->text(), QString("10.1.2.3"));
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QString("4700"));
    QCOMPARE(Child<QLineEdit>(form, "edtInterface")->text(), QString("wlan0"));
    QCOMPARE(Child<QLineEdit>(form, "edtPassword")->text(), QString("pw"));
    QVERIFY(!Child<QCheckBox>(form, "chkNew")->isChecked());
    QVERIFY(Child<QCheckBox>(form, "chkNewColor")->isChecked());
    QVERIFY(!Child<QCheckBox>(form, "chkLog")->isChecked());
    QVERIFY(Child<QCheckBox>(form, "chkshowtrafficintitle")->isChecked());
}

void TestSorvaneConfigForm::plainPasswordIsShownInClear()
{
    QDir().mkpath(QFileInfo(FStore->FileName()).path());
    QFile file(FStore->FileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nHost=srv\nPassword=plain words\n");
    file.close();

    TSorvaneConfigForm form(*FStore);
    QCOMPARE(form.LoadError(), QString());
    QCOMPARE(Child<QLineEdit>(form, "edtPassword")->text(), QString("plain words"));
    form.btnOKClick();
    QVERIFY2(!FileText(FStore->FileName()).contains("plain words"),
             "the save replaces it by the protected form");
    QCOMPARE(QtSettingsStore().Load().Values.Password, std::optional<std::string>("plain words"));
}

void TestSorvaneConfigForm::closingWithoutOkWritesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window close button") << "close";
}

void TestSorvaneConfigForm::closingWithoutOkWritesNothing()
{
    QFETCH(QString, how);
    const SettingsRecord stored = FStore->Load().Values; // the first load creates the file
    const QByteArray before = FileText(FStore->FileName());
    TSorvaneConfigForm form(*FStore);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClicks(Child<QLineEdit>(form, "edtHost"), "changed");
    if (how == "cancel")
        QTest::mouseClick(Child<QPushButton>(form, "btnCancel"), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(Child<QLineEdit>(form, "edtHost"), Qt::Key_Escape);
    else
        form.close();
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(FileText(FStore->FileName()), before);
    QCOMPARE(QtSettingsStore().Load().Values, stored);
    QVERIFY(!stored.Host);
}

void TestSorvaneConfigForm::invalidPortWritesNothing_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("trailing characters") << "4664x";
    QTest::newRow("trailing blank") << "4664 ";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-80";
    QTest::newRow("above 65535") << "65536";
    QTest::newRow("far above 32 bits") << "99999999999999999999";
    QTest::newRow("prefix without digits") << "0x";
    QTest::newRow("hex digits without prefix") << "1F90";
}

void TestSorvaneConfigForm::invalidPortWritesNothing()
{
    QFETCH(QString, port);
    FakeSettingsStore store;
    TSorvaneConfigForm form(store);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Child<QLineEdit>(form, "edtHost")->setText("host");
    Child<QLineEdit>(form, "edtPort")->setText(port);
    form.btnOKClick();

    QVERIFY(store.Saved.empty());
    QVERIFY2(form.isVisible(), "the dialog stays open for a correction");
    QCOMPARE(form.result(), 0);
    QVERIFY(form.Errors().IsOpen());
    QVERIFY2(form.Errors().Text().contains("'" + port + "'"), qPrintable(form.Errors().Text()));
    QVERIFY(form.Errors().Text().contains("1 to 65535"));

    form.btnOKClick(); // a second try while the message is open: still one box
    QCOMPARE(form.findChildren<QMessageBox*>().size(), 1);

    form.Errors().Box()->accept();
    Child<QLineEdit>(form, "edtPort")->setText("4665");
    form.btnOKClick();
    QCOMPARE(store.Saved.size(), std::size_t{1});
    QCOMPARE(store.Saved[0].Port, std::optional<std::int32_t>(4665));
    QCOMPARE(store.Saved[0].Host, std::optional<std::string>("host"));
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

void TestSorvaneConfigForm::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: invalid
    QTest::newRow("decimal") << "4664" << 4664;
    QTest::newRow("leading blanks") << "   80" << 80;
    QTest::newRow("leading tab") << "\t80" << 80;
    QTest::newRow("plus sign") << "+80" << 80;
    QTest::newRow("leading zeros") << "000443" << 443;
    QTest::newRow("dollar hex") << "$50" << 80;
    QTest::newRow("0x hex") << "0x1f90" << 8080;
    QTest::newRow("0X hex") << "0X1F90" << 8080;
    QTest::newRow("smallest") << "1" << 1;
    QTest::newRow("largest") << "65535" << 65535;
    QTest::newRow("largest in hex") << "$FFFF" << 65535;
    QTest::newRow("above in hex") << "$10000" << 0;
    QTest::newRow("minus zero") << "-0" << 0;
    QTest::newRow("sign after blank and before nothing") << " +" << 0;
    QTest::newRow("sign after prefix") << "$-5" << 0;
    QTest::newRow("inner blank") << "46 64" << 0;
    QTest::newRow("decimal point") << "80.0" << 0;
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0668\u0660") << 0;
}

void TestSorvaneConfigForm::portText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<int> parsed = ParsePortText(text);
    QCOMPARE(parsed.value_or(0), port);
}

void TestSorvaneConfigForm::loadErrorKeepsValuesReadBeforeIt()
{
    FakeSettingsStore store;
    store.Stored.Values.Host = "srv";
    store.Stored.Values.Port = 5000;
    store.Stored.Error = "Invalid data type for 'Interface'";
    TSorvaneConfigForm form(store);
    QCOMPARE(Child<QLineEdit>(form, "edtHost")->text(), QString("srv"));
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QString("5000"));
    QCOMPARE(Child<QLineEdit>(form, "edtInterface")->text(), QString());
    QCOMPARE(form.LoadError(), QString("Invalid data type for 'Interface'"));

    form.show(); // the dialog opens as usual, with the message over it
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.Errors().IsOpen());
    QCOMPARE(form.Errors().Text(), QString("Invalid data type for 'Interface'"));

    form.Errors().Box()->accept();
    form.btnOKClick(); // OK rewrites every value
    QCOMPARE(store.Saved.size(), std::size_t{1});
    QCOMPARE(store.Saved[0].Interface, std::optional<std::string>(""));
    QVERIFY(store.Saved[0].ShowTrafficInTitle.has_value());
}

void TestSorvaneConfigForm::saveErrorKeepsDialogOpen()
{
    FakeSettingsStore store;
    store.SaveError = "Cannot write /nowhere/Sorvane.conf: permission denied";
    TSorvaneConfigForm form(store);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.btnOKClick();
    QCOMPARE(store.Saved.size(), std::size_t{1});
    QVERIFY(form.isVisible());
    QCOMPARE(form.result(), 0);
    QCOMPARE(form.Errors().Text(), QString::fromStdString(store.SaveError));
}

void TestSorvaneConfigForm::sourceIsStoredWithItsOptions()
{
    {
        TSorvaneConfigForm form(*FStore);
        QCOMPARE(Child<QComboBox>(form, "cmbSource")->currentIndex(),
                 0); // an empty store: the traffic server
        Child<QLineEdit>(form, "edtHost")->setText("mon.lan");
        Child<QComboBox>(form, "cmbSource")->setCurrentIndex(1);
        Child<QCheckBox>(form, "chkHttps")->setChecked(true);
        Child<QLineEdit>(form, "edtUser")->setText("prometheus");
        Child<QLineEdit>(form, "edtPassword")->setText("pw");
        form.btnOKClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(load.Error, std::string());
    QCOMPARE(load.Values.Source, std::optional<TrafficSource>(TrafficSource::NodeExporter));
    QCOMPARE(load.Values.Port, std::optional<std::int32_t>(9100));
    QCOMPARE(load.Values.User, std::optional<std::string>("prometheus"));
    QCOMPARE(load.Values.Https, std::optional<bool>(true));
    const QByteArray text = FileText(FStore->FileName());
    QVERIFY2(text.contains("Source=node_exporter"), text.constData());

    TSorvaneConfigForm again(*FStore);
    QCOMPARE(Child<QComboBox>(again, "cmbSource")->currentIndex(), 1);
    QCOMPARE(Child<QLineEdit>(again, "edtPort")->text(), QString("9100"));
    QCOMPARE(Child<QLineEdit>(again, "edtUser")->text(), QString("prometheus"));
    QVERIFY(Child<QCheckBox>(again, "chkHttps")->isChecked());
}

void TestSorvaneConfigForm::tlsAndThePinnedCertificate_data()
{
    QTest::addColumn<QString>("stored"); // settings file contents
    QTest::addColumn<bool>("tlsShown");
    QTest::addColumn<QString>("fingerprintShown");
    QTest::addColumn<bool>("forget");
    QTest::addColumn<std::string>("fingerprintSaved");

    const QString pinned =
        "DB:A3:84:22:A1:6C:FE:2D:81:A8:D6:E5:87:8A:15:54:C8:C8:AB:21:95:4E:DC:A2:96:3E:53:57:04:"
        "20:C5:AA";
    QTest::newRow("a file from before TLS") << "Host=h\n" << false << "" << false << std::string();
    QTest::newRow("pinned, kept") << "Tls=1\nTlsFingerprint=" + pinned + "\n"
                                  << true << pinned << false << pinned.toStdString();
    QTest::newRow("pinned, forgotten") << "Tls=1\nTlsFingerprint=" + pinned + "\n"
                                       << true << pinned << true << std::string();
}

void TestSorvaneConfigForm::tlsAndThePinnedCertificate()
{
    // The dialog shows the pinned fingerprint for comparing with the server's log; OK keeps it
    // unless it was forgotten, so that the next connection asks about the certificate it meets.
    QFETCH(QString, stored);
    QFETCH(bool, tlsShown);
    QFETCH(QString, fingerprintShown);
    QFETCH(bool, forget);
    QFETCH(std::string, fingerprintSaved);
    {
        QFile file(FStore->FileName());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + stored.toUtf8());
    }
    TSorvaneConfigForm form(*FStore);
    QCOMPARE(form.LoadError(), QString());
    QCOMPARE(Child<QCheckBox>(form, "chkTls")->isChecked(), tlsShown);
    auto* fingerprint = Child<QLineEdit>(form, "edtFingerprint");
    QCOMPARE(fingerprint->text(), fingerprintShown);
    QVERIFY(fingerprint->isReadOnly());
    if (forget)
        QTest::mouseClick(Child<QPushButton>(form, "btnForget"), Qt::LeftButton);
    Child<QCheckBox>(form, "chkTls")->setChecked(true);
    form.btnOKClick();
    QCOMPARE(form.result(), int(QDialog::Accepted));

    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(load.Error, std::string());
    QCOMPARE(load.Values.Tls, std::optional<bool>(true));
    QCOMPARE(load.Values.TlsFingerprint, std::optional<std::string>(fingerprintSaved));
}

void TestSorvaneConfigForm::portFollowsTheSource_data()
{
    QTest::addColumn<QString>("stored"); // settings file contents
    QTest::addColumn<QString>("portShown");
    QTest::addColumn<QString>("change"); // "source N": that source chosen; "TLS on", "TLS off"
    QTest::addColumn<QString>("portAfter");
    QTest::newRow("default follows to node_exporter") << ""
                                                      << "4664"
                                                      << "source 1"
                                                      << "9100";
    QTest::newRow("default follows back") << "Source=node_exporter\n"
                                          << "9100"
                                          << "source 0"
                                          << "4664";
    QTest::newRow("a port of its own stays") << "Port=8080\n"
                                             << "8080"
                                             << "source 1"
                                             << "8080";
    QTest::newRow("stored default of the other source stays on load") << "Port=4664\nSource=node_exporter\n"
                                                                      << "4664"
                                                                      << "source 0"
                                                                      << "4664";
    QTest::newRow("TLS ticked: the usual TLS port") << ""
                                                    << "4664"
                                                    << "TLS on"
                                                    << "4665";
    QTest::newRow("TLS unticked: the plain port again") << "Tls=1\nPort=4665\n"
                                                        << "4665"
                                                        << "TLS off"
                                                        << "4664";
    QTest::newRow("TLS ticked: a port of its own stays") << "Port=8080\n"
                                                         << "8080"
                                                         << "TLS on"
                                                         << "8080";
    QTest::newRow("stored TLS on the plain port stays on load") << "Tls=1\nPort=4664\n"
                                                                << "4664"
                                                                << "source 0"
                                                                << "4664";
}

void TestSorvaneConfigForm::portFollowsTheSource()
{
    QFETCH(QString, stored);
    QFETCH(QString, portShown);
    QFETCH(QString, change);
    QFETCH(QString, portAfter);
    {
        QFile file(FStore->FileName());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + stored.toUtf8());
    }
    TSorvaneConfigForm form(*FStore);
    QCOMPARE(form.LoadError(), QString());
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), portShown);
    if (change.startsWith("source "))
        Child<QComboBox>(form, "cmbSource")->setCurrentIndex(change.mid(7).toInt());
    else
        Child<QCheckBox>(form, "chkTls")->setChecked(change == "TLS on");
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), portAfter);
}

void TestSorvaneConfigForm::enterAfterForgetPressesOk()
{
    {
        QFile file(FStore->FileName());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nHost=10.0.0.2\nTls=1\nPort=4665\nTlsFingerprint=AB:CD\n");
    }
    TSorvaneConfigForm form(*FStore);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* forget = Child<QPushButton>(form, "btnForget");
    forget->setFocus();
    QTest::mouseClick(forget, Qt::LeftButton);
    QTest::keyClick(forget, Qt::Key_Return);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(QtSettingsStore().Load().Values.TlsFingerprint, std::optional<std::string>(std::string()));
}

void TestSorvaneConfigForm::userNeedsHttpsAndNoColon_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("user over plain http") << 1 << "prom" << false << false;
    QTest::newRow("user with a colon") << 1 << "a:b" << true << false;
    QTest::newRow("user over https") << 1 << "prom" << true << true;
    QTest::newRow("no user over http") << 1 << "" << false << true;
    QTest::newRow("traffic server ignores the user") << 0 << "a:b" << false << true;
}

void TestSorvaneConfigForm::userNeedsHttpsAndNoColon()
{
    QFETCH(int, source);
    QFETCH(QString, user);
    QFETCH(bool, https);
    QFETCH(bool, accepted);
    FakeSettingsStore store;
    TSorvaneConfigForm form(store);
    Child<QComboBox>(form, "cmbSource")->setCurrentIndex(source);
    Child<QLineEdit>(form, "edtUser")->setText(user);
    Child<QCheckBox>(form, "chkHttps")->setChecked(https);
    form.btnOKClick();
    QCOMPARE(store.Saved.size(), std::size_t(accepted ? 1 : 0)); // nothing at all is written on refusal
    QCOMPARE(form.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(form.findChildren<QMessageBox*>().size(), accepted ? 0 : 1);
}

void TestSorvaneConfigForm::unitsChoice_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: none yet, the dialog's load creates it
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("choose"); // stored name of the choice made, empty: none
    QTest::addColumn<QString>("chosenExample");
    QTest::addColumn<QString>("stored"); // empty: no Units in the file

    QTest::newRow("new file") << QByteArray() << "Bytes, decimal"
                              << "1.5 MB/s" << QString() << "1.5 MB/s"
                              << "bytes, decimal";
    QTest::newRow("earlier version's file kept")
        << QByteArray("[General]\nHost=srv\n") << "Classic (bps, kb/s)"
        << "1464.8 kb/s" << QString() << "1464.8 kb/s" << QString();
    QTest::newRow("earlier version's file, bits chosen")
        << QByteArray("[General]\nHost=srv\n") << "Classic (bps, kb/s)"
        << "1464.8 kb/s"
        << "bits"
        << "12.0 Mbit/s"
        << "bits";
    QTest::newRow("binary back to classic")
        << QByteArray("[General]\nUnits=\"bytes, binary\"\n") << "Bytes, binary"
        << "1.4 MiB/s"
        << "classic"
        << "1464.8 kb/s"
        << "classic";
    QTest::newRow("newer version's choice kept") << QByteArray("[General]\nUnits=furlongs, fortnightly\n")
                                                 << "\"furlongs, fortnightly\" (classic here)"
                                                 << "1464.8 kb/s" << QString() << "1464.8 kb/s"
                                                 << "furlongs, fortnightly";
}

void TestSorvaneConfigForm::unitsChoice()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(QString, example);
    QFETCH(QString, choose);
    QFETCH(QString, chosenExample);
    QFETCH(QString, stored);
    if (!file.isEmpty()) {
        QDir().mkpath(QFileInfo(FStore->FileName()).path());
        QFile settings(FStore->FileName());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(file);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    TSorvaneConfigForm form(*FStore);
    auto* units = Child<QComboBox>(form, "cmbUnits");
    auto* shownExample = Child<QLabel>(form, "lblUnitsExample");
    QCOMPARE(units->currentText(), shown);
    QCOMPARE(shownExample->text(), example);
    if (!choose.isEmpty())
        units->setCurrentIndex(units->findData(choose));
    QCOMPARE(shownExample->text(), chosenExample);
    form.btnOKClick();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    const std::optional<std::string> units_stored = QtSettingsStore().Load().Values.Units;
    QCOMPARE(units_stored.has_value(), !stored.isEmpty());
    QCOMPARE(QString::fromStdString(units_stored.value_or("")), stored);
}

void TestSorvaneConfigForm::prometheusBoxForThatSourceOnly()
{
    TSorvaneConfigForm form(*FStore);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* box = Child<QWidget>(form, "grpPrometheus");
    auto* source = Child<QComboBox>(form, "cmbSource");
    QVERIFY(!box->isVisible());
    const QSize plain = form.size();

    source->setCurrentIndex(2);
    QCOMPARE(source->currentText(), QString("Prometheus"));
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QString("9090"));
    QVERIFY(box->isVisible());
    QCOMPARE(form.size(), plain + QSize(0, box->height() + 4));
    // Nothing overlaps: the box lies below the usage box and above the buttons, all inside the dialog.
    const QRect usage = Child<QWidget>(form, "grpUsage")->geometry();
    const QRect ok = Child<QWidget>(form, "btnOK")->geometry();
    QVERIFY(box->geometry().top() > usage.bottom());
    QVERIFY(ok.top() > box->geometry().bottom());
    QVERIFY(form.rect().contains(ok));

    source->setCurrentIndex(1);
    QVERIFY(!box->isVisible());
    QCOMPARE(form.size(), plain);
    QCOMPARE(Child<QWidget>(form, "btnOK")->geometry(), QRect(128, 392, 75, 25));
}

void TestSorvaneConfigForm::prometheusSettingsRoundTrip()
{
    {
        TSorvaneConfigForm form(*FStore);
        Child<QComboBox>(form, "cmbSource")->setCurrentIndex(2);
        Child<QLineEdit>(form, "edtHost")->setText("metrics.lan");
        Child<QCheckBox>(form, "chkHttps")->setChecked(true);
        Child<QLineEdit>(form, "edtPathPrefix")->setText("/prometheus");
        Child<QLineEdit>(form, "cmbInstance")->setText("router1:9100");
        Child<QLineEdit>(form, "edtInterface")->setText("eth0");
        Child<QLineEdit>(form, "edtJob")->setText("node");
        Child<QLineEdit>(form, "edtLabelFilter")->setText(R"(site=~"eu.*")");
        auto* token = Child<QLineEdit>(form, "edtBearerToken");
        QTest::keyClicks(token, "t0ken-s3cret");
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QCOMPARE(token->displayText(), QString(token->text().size(), token->displayText().front()));
        form.btnOKClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    QVERIFY2(!FileText(FStore->FileName()).contains("t0ken"), "the token is stored protected");
    const SettingsRecord v = QtSettingsStore().Load().Values;
    QCOMPARE(v.Source, std::optional<TrafficSource>(TrafficSource::Prometheus));
    QCOMPARE(v.Port, std::optional<std::int32_t>(9090));
    QCOMPARE(v.PathPrefix, std::optional<std::string>("/prometheus"));
    QCOMPARE(v.Instance, std::optional<std::string>("router1:9100"));
    QCOMPARE(v.Interface, std::optional<std::string>("eth0"));
    QCOMPARE(v.Job, std::optional<std::string>("node"));
    QCOMPARE(v.LabelFilter, std::optional<std::string>(R"(site=~"eu.*")"));
    QCOMPARE(v.BearerToken, std::optional<std::string>("t0ken-s3cret"));

    TSorvaneConfigForm again(*FStore);
    QVERIFY(again.findChild<QWidget*>("grpPrometheus")->isVisibleTo(&again));
    QCOMPARE(Child<QLineEdit>(again, "edtPathPrefix")->text(), QString("/prometheus"));
    QCOMPARE(Child<QLineEdit>(again, "cmbInstance")->text(), QString("router1:9100"));
    QCOMPARE(Child<QLineEdit>(again, "edtJob")->text(), QString("node"));
    QCOMPARE(Child<QLineEdit>(again, "edtLabelFilter")->text(), QString(R"(site=~"eu.*")"));
    QCOMPARE(Child<QLineEdit>(again, "edtBearerToken")->text(), QString("t0ken-s3cret"));
}

void TestSorvaneConfigForm::prometheusValuesChecked_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("filter and token over https") << 2 << R"(job="routers", site!="lab")"
                                                 << "Zq9x-secret" << true << QString();
    QTest::newRow("filter without quotes")
        << 2 << "job=routers"
        << "" << false << "The label filter cannot be used: a quoted value was expected at character 5.";
    QTest::newRow("filter not closed")
        << 2 << R"(job="routers)"
        << "" << false << "The label filter cannot be used: a quoted value is not closed.";
    QTest::newRow("token over plain http")
        << 2 << ""
        << "Zq9x-secret" << false
        << "A bearer token needs https, so that it is not sent in clear: check \"Use https\" or leave the "
           "token empty.";
    QTest::newRow("other source ignores the box") << 1 << "job=routers"
                                                  << "Zq9x-secret" << false << QString();
}

void TestSorvaneConfigForm::prometheusValuesChecked()
{
    QFETCH(int, source);
    QFETCH(QString, filter);
    QFETCH(QString, token);
    QFETCH(bool, https);
    QFETCH(QString, error);
    FakeSettingsStore store;
    TSorvaneConfigForm form(store);
    Child<QComboBox>(form, "cmbSource")->setCurrentIndex(source);
    Child<QLineEdit>(form, "edtLabelFilter")->setText(filter);
    Child<QLineEdit>(form, "edtBearerToken")->setText(token);
    Child<QCheckBox>(form, "chkHttps")->setChecked(https);
    form.btnOKClick();
    QCOMPARE(store.Saved.size(), std::size_t(error.isEmpty() ? 1 : 0)); // nothing at all on refusal
    const QString shown = form.Errors().Box() ? form.Errors().Box()->text() : QString();
    QCOMPARE(shown, error);
    QVERIFY2(token.isEmpty() || !shown.contains(token), "the token is never shown");
}

int main(int argc, char** argv)
{
    // A settings folder of this run's own, set before Qt reads the standard paths.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestSorvaneConfigForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSorvaneConfigForm.moc"
