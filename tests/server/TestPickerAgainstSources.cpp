// SPDX-License-Identifier: GPL-3.0-or-later
#include "DaemonFixture.h"

#include <InterfacePicker.h>
#include <SorvaneConfigForm.h>

#include "Fakes.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest/QTest>

/// The configuration dialog's interface field against the real sorvaned and the real node_exporter
/// (Debian's prometheus-node-exporter), both on 127.0.0.1.
class TestPickerAgainstSources : public QObject
{
    Q_OBJECT

private slots:
    void sorvanedListsItsInterfaces();
    void sorvanedWithTheMachinesInterfaces();
    void sorvanedRefusesAWrongPassword();
    void nodeExporterListsItsDevices();
};

namespace {

// The host is fixed to the loopback address, where both sources run. The interface may be a name
// the source does not have, which is how the tests reach the flagged state.
SettingsRecord Settings(quint16 port, const std::string& password, const std::string& itf,
                        TrafficSource source = TrafficSource::Sorvaned)
{
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = port;
    settings.Password = password;
    settings.Interface = itf;
    settings.Source = source;
    return settings;
}

// Finds the label by its object name, which must match the name set in the form. The note's full
// text is read from the tooltip.
QString Note(QWidget& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("lblListNote"))->toolTip();
}

/// The device names of /proc/net/dev.
QSet<QString> KernelDevices()
{
    QSet<QString> names;
    QFile file(QStringLiteral("/proc/net/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The two heading lines of /proc/net/dev hold no colon and are skipped this way. Names are
        // padded on the left, hence the trimming.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            names << QString::fromLatin1(line.left(colon).trimmed());
    }
    return names;
}

/// Lists with the dialog and waits for the answer.
bool ListWith(TSorvaneConfigForm& dialog)
{
    dialog.Picker().List();
    // Waiting runs the event loop, which the listing needs to make progress. True means just that
    // the listing ended within 15 s, whether it succeeded or not, so callers look at Offered() or
    // the note afterwards.
    return QTest::qWaitFor([&dialog] { return !dialog.Picker().Listing(); }, 15000);
}

} // namespace

void TestPickerAgainstSources::sorvanedListsItsInterfaces()
{
    Daemon daemon;
    // The counters and the addresses file are in different orders, and neither is the order
    // expected below: default route first, then the other interface that is up, then loopback,
    // then the one that is down.
    daemon.WriteCounters({{"eth0", 1, 2}, {"lo", 3, 4}, {"wlan0", 5, 6}, {"eth1", 7, 8}});
    const QString addresses = daemon.Path("addresses");
    Daemon::WriteFile(addresses, "eth1 10.0.0.9 up,default\nlo 127.0.0.1 up,loopback\nwlan0 0.0.0.0 down\n"
                                 "eth0 192.168.1.5 up\n");
    QVERIFY(daemon.Start({"--addresses-file", addresses}));

    // eth9 is not among the daemon's interfaces. The listing must leave the configured name in the
    // field and flag it, not replace it with an offered one.
    FakeSettingsStore store(Settings(daemon.Port(), Daemon::Password, "eth9"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    QVERIFY(ListWith(dialog));
    QCOMPARE(dialog.Picker().Offered(), (QStringList{"eth1", "eth0", "lo", "wlan0"}));
    auto* field = dialog.findChild<QComboBox*>(QStringLiteral("edtInterface"));
    QCOMPARE(field->itemData(0, Qt::ToolTipRole).toString(), QString("default route, 10.0.0.9"));
    QCOMPARE(field->currentText(), QString("eth9"));
    QVERIFY(dialog.Picker().Flagged());
    // The log comes from another process and may lag behind the answer, so this check is repeated
    // until the line shows up.
    QTRY_VERIFY(daemon.Log().contains("listed the interfaces"));
    QVERIFY2(!daemon.Log().contains("selected"), qPrintable(daemon.Log())); // the listing selects nothing
}

void TestPickerAgainstSources::sorvanedWithTheMachinesInterfaces()
{
    Daemon daemon;
    daemon.UseSystemCounters();
    QVERIFY(daemon.Start());
    FakeSettingsStore store(Settings(daemon.Port(), Daemon::Password, "lo"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    QVERIFY(ListWith(dialog));
    const QStringList offered = dialog.Picker().Offered();
    QVERIFY2(!offered.isEmpty(), qPrintable(Note(dialog)));
    // Compared as sets, because the picker sorts the names while the kernel has its own order.
    QCOMPARE(QSet<QString>(offered.begin(), offered.end()), KernelDevices());
    QVERIFY(!dialog.Picker().Flagged()); // "lo" is there
    // Loopback after every interface that is up and not loopback.
    auto* field = dialog.findChild<QComboBox*>(QStringLiteral("edtInterface"));
    // Offered() and the items of the field run in parallel, so an index into one is valid for the
    // other.
    const int lo = int(offered.indexOf("lo"));
    for (int i = lo + 1; i < field->count(); ++i) {
        const QString detail = field->itemData(i, Qt::ToolTipRole).toString();
        QVERIFY2(detail.contains("loopback") || detail.contains("down"),
                 qPrintable(offered[i] + ": " + detail));
    }
}

void TestPickerAgainstSources::sorvanedRefusesAWrongPassword()
{
    Daemon daemon;
    daemon.WriteCounters({{"eth0", 1, 2}});
    QVERIFY(daemon.Start());
    FakeSettingsStore store(Settings(daemon.Port(), "not the password", "eth0"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    // A refused login also ends the listing, so this wait succeeds. The daemon delays its refusal
    // by about a second, well within the 15 s allowed.
    QVERIFY(ListWith(dialog));
    QCOMPARE(Note(dialog), QString("The server did not accept the password"));
    QVERIFY(dialog.Picker().Offered().isEmpty());
    QVERIFY(!daemon.Log().contains("listed the interfaces"));
}

void TestPickerAgainstSources::nodeExporterListsItsDevices()
{
    const QString program = QStandardPaths::findExecutable("prometheus-node-exporter");
    if (program.isEmpty())
        QSKIP("prometheus-node-exporter is not installed (scripts/install-deps.sh installs it)");
    quint16 port = 0;
    {
        // Port 0 lets the system choose. The inner block destroys the probe, and with it the
        // listening socket, before the exporter has to bind the same port.
        QTcpServer probe; // a free port, given up again for the exporter
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QProcess exporter;
    exporter.setProgram(program);
    // Just the network device collector runs. The exclusion pattern matches nothing but an empty
    // name, so no device is left out and the list can equal the kernel's.
    exporter.setArguments({"--web.listen-address=127.0.0.1:" + QString::number(port),
                           "--collector.disable-defaults", "--collector.netdev",
                           "--collector.netdev.device-exclude=^$"});
    exporter.setStandardOutputFile(QProcess::nullDevice());
    exporter.setStandardErrorFile(QProcess::nullDevice());
    exporter.start();
    QVERIFY2(exporter.waitForStarted(5000), qPrintable(exporter.errorString()));
    // Declared after the process, so it runs before the process object is destroyed, also when a
    // failed check returns from the test early.
    auto stop = qScopeGuard([&exporter] {
        exporter.terminate(); // this process's child, by its own id
        if (!exporter.waitForFinished(5000))
            exporter.kill();
    });

    FakeSettingsStore store(Settings(port, "", "eth9", TrafficSource::NodeExporter));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    // Until the exporter listens, the listing is refused; ask again until it answers.
    QStringList offered;
    // The pauses alone add up to 20 times 250 ms, about 5 s, for the exporter to open its port.
    for (int attempt = 0; attempt < 20 && offered.isEmpty(); ++attempt) {
        QVERIFY(ListWith(dialog));
        offered = dialog.Picker().Offered();
        if (offered.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(!offered.isEmpty(), qPrintable(Note(dialog)));
    QCOMPARE(QSet<QString>(offered.begin(), offered.end()), KernelDevices());
    // With sorvaned, interfaces that are down follow loopback; with this source nothing does.
    QCOMPARE(offered.indexOf("lo"), offered.size() - 1); // loopback last
    QVERIFY(dialog.Picker().Flagged());
    QCOMPARE(Note(dialog), QString("The source does not list \"eth9\""));
}

// The dialog consists of widgets, so the tests need a full GUI application object.
QTEST_MAIN(TestPickerAgainstSources)
#include "TestPickerAgainstSources.moc"
