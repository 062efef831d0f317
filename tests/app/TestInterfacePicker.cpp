// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfacePicker.h"
#include "SorvaneConfigForm.h"

#include "FakeHttpServer.h"
#include "Fakes.h"
#include "Printing.h"
#include "PrometheusSettingsBox.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <functional>

/// The configuration dialog's interface field against traffic servers played on 127.0.0.1: one that
/// lists, one that does not know the request, one that answers it with an error, one that never
/// answers the login.
class TestInterfacePicker : public QObject
{
    Q_OBJECT

private slots:
    void listsIntoTheDropDown();
    void serverWithoutList_data();
    void serverWithoutList();
    void openingTheDropDownLists();
    void otherSettingsDropTheList();
    void prometheusInstancesThenDevices();
    void prometheusListingProblems_data();
    void prometheusListingProblems();
};

namespace {

/// A traffic server stand-in: answers each line the client sends as Answer says, and records them.
class LineServer : public QObject
{
public:
    // Called once per complete line, with the line end already trimmed. While it is unset the
    // server only records; an empty result sends nothing, which is how a test plays silence.
    std::function<QByteArray(const QByteArray& line)> Answer;
    // In order of arrival over all connections, so a test can tell that nothing was asked a second
    // time.
    QList<QByteArray> Lines;
    int Closed = 0; // connections the client closed

    // The server runs in the test's own thread: its handlers are called only while the test lets
    // the event loop run, as the QTRY macros do. That is why Lines and Closed need no lock.
    LineServer()
    {
        // Port 0 lets the system choose a free port, so runs side by side do not collide; Port()
        // tells which one it was.
        FServer.listen(QHostAddress::LocalHost, 0);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++Closed;
                    // Deleted later, not here, because the socket is still emitting the signal
                    // that called this handler.
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // One readyRead can bring half a line or several lines. A partial line stays
                    // in the socket's buffer until its end arrives.
                    while (socket->canReadLine()) {
                        const QByteArray line = socket->readLine().trimmed();
                        Lines << line;
                        // Calling an empty std::function would throw, so an unset Answer is
                        // skipped.
                        if (Answer)
                            socket->write(Answer(line));
                    }
                });
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }

private:
    QTcpServer FServer;
};

// Answers the login with "pw" and then the list request; any other line is denied. The interfaces
// come with loopback first and the default route last, so the order the tests expect can only come
// from sorting on the client's side.
QByteArray Lister(const QByteArray& line)
{
    if (line == "PASS pw")
        return "PASS OK\r\n";
    if (line == "LIST")
        return "IFACE lo 127.0.0.1 up,loopback\r\nIFACE wlan0 0.0.0.0 down\r\nIFACE eth1 10.0.0.9 up\r\n"
               "IFACE eth0 192.168.1.5 up,default\r\nEND\r\n";
    return "PASS DENIED\r\n";
}

// The password is the one Lister accepts. The interface is the name the field starts with, which
// need not be one the server lists.
SettingsRecord ServerAt(quint16 port, const std::string& itf)
{
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = port;
    settings.Interface = itf;
    settings.Password = "pw";
    return settings;
}

// The box and its line edit are both looked up as "edtInterface"; the type asked for decides which
// one is found. The result is dereferenced unchecked, so the dialog must have such a box.
InterfaceBox& Field(QWidget& dialog)
{
    return *dialog.findChild<InterfaceBox*>(QStringLiteral("edtInterface"));
}

QString Note(QWidget& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("lblListNote"))->toolTip(); // the text, not elided
}

} // namespace

void TestInterfacePicker::listsIntoTheDropDown()
{
    LineServer server;
    server.Answer = Lister;
    FakeSettingsStore store(ServerAt(server.Port(), "eth9"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    InterfacePicker& picker = dialog.Picker();
    InterfaceBox& field = Field(dialog);

    picker.ListAction()->trigger();
    // Still listing here, since no answer can be read before the event loop runs; the "Listing..."
    // note has to be checked before the wait below.
    QVERIFY(picker.Listing());
    QCOMPARE(Note(dialog), QString("Listing..."));
    QTRY_VERIFY(!picker.Listing());
    // The login goes first and the request follows it, each exactly once.
    QCOMPARE(server.Lines, (QList<QByteArray>{"PASS pw", "LIST"}));

    // Default route first and marked, then up, then loopback and down; the field keeps what was typed.
    QCOMPARE(picker.Offered(), (QStringList{"eth0", "eth1", "lo", "wlan0"}));
    QCOMPARE(field.count(), 4);
    QVERIFY(field.itemData(0, Qt::ToolTipRole).toString().startsWith("default route"));
    QCOMPARE(field.itemData(2, Qt::ToolTipRole).toString(), QString("loopback, 127.0.0.1"));
    QCOMPARE(field.itemData(3, Qt::ToolTipRole).toString(), QString("down, 0.0.0.0"));
    QCOMPARE(field.currentText(), QString("eth9"));
    QVERIFY(picker.Flagged());
    QCOMPARE(Note(dialog), QString("The source does not list \"eth9\""));
    QTRY_COMPARE(server.Closed, 1); // the listing's connection is closed when the list is read

    // A pick fills the field and clears the flag; typing a name it lacks flags it again.
    field.setCurrentIndex(1);
    QCOMPARE(field.currentText(), QString("eth1"));
    QVERIFY(!picker.Flagged());
    QCOMPARE(Note(dialog), QString("4 interfaces listed"));
    // geometry() is relative to a widget's parent, so this comparison relies on the note, the
    // group and the button sharing one.
    const QRect note = dialog.findChild<QLabel*>(QStringLiteral("lblListNote"))->geometry();
    for (const char* name : {"grpUsage", "btnOK"}) // the note stays clear of what is below the fields
        QVERIFY2(!note.intersects(dialog.findChild<QWidget*>(QLatin1String(name))->geometry()), name);
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("edtInterface"));
    // Emptied first, so the keys make "eth7" and are not added to the picked "eth1".
    edit->clear();
    QTest::keyClicks(edit, "eth7");
    QVERIFY(picker.Flagged());

    // Flagged, not refused.
    dialog.btnOKClick();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(store.Saved.size(), std::size_t(1));
    QCOMPARE(store.Saved[0].Interface, std::optional<std::string>("eth7"));
}

// The server column selects the script that serverWithoutList plays, and received holds the lines
// that must reach the server. Where the login is denied or unanswered, LIST must never be sent.
void TestInterfacePicker::serverWithoutList_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QList<QByteArray>>("received");
    QTest::addColumn<QString>("note");

    QTest::newRow("request not known: silence")
        << "silent" << QList<QByteArray>{"PASS pw", "LIST"} << "The server does not answer the list request";
    QTest::newRow("request answered with an error")
        << "error" << QList<QByteArray>{"PASS pw", "LIST"} << "The server does not list its interfaces";
    QTest::newRow("login never answered")
        << "mute" << QList<QByteArray>{"PASS pw"} << "No answer from the server";
    QTest::newRow("password denied") << "denied" << QList<QByteArray>{"PASS pw"}
                                     << "The server did not accept the password";
}

void TestInterfacePicker::serverWithoutList()
{
    QFETCH(QString, server);
    QFETCH(QList<QByteArray>, received);
    QFETCH(QString, note);
    LineServer stand_in;
    // A mute server answers nothing at all. The others answer the login, and only "silent" and
    // "error" accept it, so the last return decides between no answer and an error for LIST.
    stand_in.Answer = [server](const QByteArray& line) -> QByteArray {
        if (server == "mute")
            return {};
        if (line.startsWith("PASS "))
            return server == "denied" ? "PASS DENIED\r\n" : "PASS OK\r\n";
        return server == "error" ? "ERROR\r\n" : QByteArray();
    };
    FakeSettingsStore store(ServerAt(stand_in.Port(), "eth0"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    InterfacePicker& picker = dialog.Picker();
    picker.List();

    // The dialog goes on meanwhile: typing works while the listing waits.
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("edtInterface"));
    QTest::keyClicks(edit, "x");
    QCOMPARE(Field(dialog).currentText(), QString("eth0x"));
    // A server that stays silent ends the listing only when the client gives up waiting, so this
    // allows more than the macro's usual five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!picker.Listing(), 15000);
    QCOMPARE(stand_in.Lines, received);
    QCOMPARE(Note(dialog), note);
    QVERIFY(picker.Offered().isEmpty());
    QCOMPARE(Field(dialog).count(), 0);
    QVERIFY(!picker.Flagged()); // nothing listed, nothing flagged
    QVERIFY(Field(dialog).isEditable() && !edit->isReadOnly());
    QCOMPARE(Field(dialog).currentText(), QString("eth0x"));
    QTRY_COMPARE(stand_in.Closed, 1); // the listing's own connection, closed by the client
    dialog.btnOKClick();
    // The "x" typed during the failed listing is saved with the rest: a listing that fails must
    // not undo or block an edit.
    QCOMPARE(store.Saved.at(0).Interface, std::optional<std::string>("eth0x"));
}

void TestInterfacePicker::openingTheDropDownLists()
{
    LineServer server;
    server.Answer = Lister;
    // The field starts empty, so the check further down can show that listing alone does not fill
    // in a name.
    FakeSettingsStore store(ServerAt(server.Port(), ""));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    InterfaceBox& field = Field(dialog);
    field.showPopup(); // before any listing: lists first, then opens
    QVERIFY(dialog.Picker().Listing());
    QTRY_VERIFY(field.view()->isVisible());
    QCOMPARE(field.count(), 4);
    // Each entry whole: the names with their details need more than the field's width.
    const int widest = field.view()->sizeHintForColumn(0);
    // Makes sure the case is a real one: if the entries fitted the field's own width, the next
    // check would prove nothing about widening the popup.
    QVERIFY2(widest > field.width(), qPrintable(QString::number(widest)));
    QVERIFY2(field.view()->viewport()->width() >= widest,
             qPrintable(QStringLiteral("%1 < %2").arg(field.view()->viewport()->width()).arg(widest)));
    QCOMPARE(field.currentText(), QString()); // nothing filled in unasked
    QCOMPARE(server.Lines, (QList<QByteArray>{"PASS pw", "LIST"}));
    field.hidePopup();
    field.showPopup(); // listed already: opens at once, nothing asked again
    QVERIFY(field.view()->isVisible());
    // Still the PASS and LIST of the first listing; a second one would have made it four.
    QCOMPARE(server.Lines.size(), 2);
}

void TestInterfacePicker::otherSettingsDropTheList()
{
    LineServer server;
    server.Answer = Lister;
    FakeSettingsStore store(ServerAt(server.Port(), "eth9"));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    InterfacePicker& picker = dialog.Picker();
    picker.List();
    QTRY_VERIFY(!picker.Listing());
    // Checked before the host changes, so that the cleared flag below is known to come from that
    // change.
    QVERIFY(picker.Flagged());
    dialog.findChild<QLineEdit*>(QStringLiteral("edtHost"))->setText("127.0.0.2");
    QVERIFY(picker.Offered().isEmpty());
    QVERIFY(!picker.Flagged()); // what another host has is not known yet
    QCOMPARE(Field(dialog).count(), 0);
    QCOMPARE(Field(dialog).currentText(), QString("eth9"));
    QCOMPARE(Note(dialog), QString());
}

namespace {

// Leaves the interface and the instance unset, so the first listing starts with no instance to
// filter by.
SettingsRecord PrometheusAt(quint16 port)
{
    SettingsRecord settings;
    settings.Source = TrafficSource::Prometheus;
    settings.Host = "127.0.0.1";
    settings.Port = port;
    settings.Job = "node";
    return settings;
}

QString InstanceNote(QWidget& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("lblInstanceNote"))->toolTip();
}

} // namespace

// Walks through the two linked pickers: instances are listed, narrowed and picked, then the
// devices follow the instance chosen. The server sends the same three series whatever is asked, so
// a device list without wg0 shows that the client itself sorts the series by instance.
void TestInterfacePicker::prometheusInstancesThenDevices()
{
    const QByteArray series =
        R"({"status":"success","data":[)"
        R"({"__name__":"node_network_receive_bytes_total","device":"lo","instance":"r1:9100","job":"node"},)"
        R"({"__name__":"node_network_receive_bytes_total","device":"eth0","instance":"r1:9100","job":"node"},)"
        R"({"__name__":"node_network_receive_bytes_total","device":"wg0","instance":"r2:9100","job":"node"}]})";
    // The responder holds series by reference; series is declared first and therefore outlives the
    // server.
    FakeHttpServer server(
        [&series](QTcpSocket& socket, int) { socket.write(FakeHttpServer::Answer(200, series)); });
    FakeSettingsStore store(PrometheusAt(server.Port()));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    InterfacePicker& instances = dialog.PrometheusBox().Instances();
    auto& instanceField = *dialog.findChild<InterfaceBox*>(QStringLiteral("cmbInstance"));

    instances.List();
    QTRY_VERIFY(!instances.Listing());
    // r1:9100 stands in two of the three series but is offered once.
    QCOMPARE(instances.Offered(), (QStringList{"r1:9100", "r2:9100"}));
    QCOMPARE(InstanceNote(dialog), QString("2 instances listed"));
    // The series API, for the receive counters of the job; nothing typed yet: no instance matcher.
    QVERIFY2(
        server.Requests.at(0).startsWith("GET /api/v1/series?match%5B%5D=node_network_receive_bytes_total"
                                         "%7Bjob%3D%22node%22%7D&start="),
        server.Requests.at(0).constData());

    // What is typed narrows the listing on the server.
    QTest::keyClicks(instanceField.lineEdit(), "r1");
    instances.List();
    QTRY_VERIFY(!instances.Listing());
    // Decoded, this is instance=~".*r1.*": the typed text may match anywhere in the instance's
    // name.
    QVERIFY2(server.Requests.at(1).contains("instance%3D~%22.%2Ar1.%2A%22"),
             server.Requests.at(1).constData());
    QVERIFY(instances.Flagged()); // "r1" is no instance of its own

    // An instance picked: the devices offered are that instance's, the loopback one last.
    InterfacePicker& devices = dialog.Picker();
    instanceField.setCurrentIndex(0);
    QCOMPARE(instanceField.currentText(), QString("r1:9100"));
    QVERIFY(!instances.Flagged());
    instances.List(); // a picked name is no filter: every instance is offered again
    QTRY_VERIFY(!instances.Listing());
    QVERIFY2(!server.Requests.last().contains("instance"), server.Requests.last().constData());
    QCOMPARE(instances.Offered(), (QStringList{"r1:9100", "r2:9100"}));
    devices.List();
    QTRY_VERIFY(!devices.Listing());
    // wg0 belongs to r2:9100 and is left out, although the answer contained it.
    QCOMPARE(devices.Offered(), (QStringList{"eth0", "lo"}));
    QCOMPARE(Note(dialog), QString("2 interfaces listed"));

    // Another instance makes the device list stale; all instances offer every device.
    instanceField.setEditText(QString());
    // Clearing the instance empties the device list at once, before any new request, so devices of
    // the former instance cannot be picked by mistake.
    QVERIFY(devices.Offered().isEmpty());
    devices.List();
    QTRY_VERIFY(!devices.Listing());
    QCOMPARE(devices.Offered(), (QStringList{"eth0", "wg0", "lo"}));

    // Index 1 of eth0, wg0, lo is wg0.
    Field(dialog).setCurrentIndex(1);
    dialog.btnOKClick();
    QCOMPARE(store.Saved.size(), std::size_t(1));
    QCOMPARE(store.Saved[0].Interface, std::optional<std::string>("wg0"));
    // The instance is saved as an empty string, which differs from an optional without a value.
    QCOMPARE(store.Saved[0].Instance, std::optional<std::string>(""));
}

// Each answer is a whole HTTP response, paired with the note it must lead to. The rows cover an
// error told in JSON, a bare HTTP status, a body that is not JSON, and a valid answer with no
// data.
void TestInterfacePicker::prometheusListingProblems_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("note");
    // The note joins errorType and error from the body, so the status 400 itself does not appear
    // in it.
    QTest::newRow("query refused")
        << FakeHttpServer::Answer(400, R"({"status":"error","errorType":"bad_data","error":"parse error"})",
                                  "Bad Request")
        << "Query Error: bad_data: parse error";
    // The body is not JSON either, yet the note names the status.
    QTest::newRow("status 500") << FakeHttpServer::Answer(500, "no", "Internal Server Error")
                                << "HTTP Error: 500";
    QTest::newRow("HTML") << FakeHttpServer::Answer(200, "<html></html>") << "Unreadable answer (not JSON)";
    QTest::newRow("no series") << FakeHttpServer::Answer(200, R"({"status":"success","data":[]})")
                               << "No such series";
}

void TestInterfacePicker::prometheusListingProblems()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, note);
    FakeHttpServer server([&answer](QTcpSocket& socket, int) { socket.write(answer); });
    FakeSettingsStore store(PrometheusAt(server.Port()));
    TSorvaneConfigForm dialog(store);
    dialog.show();
    // Instances and devices are listed one after the other against the same answer. Each must
    // finish and offer nothing, and a failed instance listing must not keep the device listing
    // from running.
    for (InterfacePicker* picker : {&dialog.PrometheusBox().Instances(), &dialog.Picker()}) {
        picker->List();
        QTRY_VERIFY(!picker->Listing());
        QVERIFY(picker->Offered().isEmpty());
    }
    QCOMPARE(InstanceNote(dialog), note);
    QCOMPARE(Note(dialog), note);
}

// The dialogs are widgets and need the QApplication this macro creates.
QTEST_MAIN(TestInterfacePicker)
#include "TestInterfacePicker.moc"
