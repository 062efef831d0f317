// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window and its tray icon tell of the monitor: the start, the lines, errors, stale data,
// units, the first start without a host and the busiest interfaces.

#include "SorvaneConfigForm.h"
#include "SorvaneForm.h"
#include "UsageTab.h"

#include "FakeHttpServer.h"
#include "FormFixture.h"
#include "Printing.h"

#include <StatusPresenter.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocumentFragment>
#include <QtTest/QTest>

#include <memory>

namespace {

// Looks through the top-level widgets of the whole application, not those of one form. The cast
// gives null for other widgets, so the && adds 0 for them and 1 for a visible QMessageBox. A box
// left open by another test would be counted too, which is why cleanup() deletes them.
int VisibleMessageBoxes()
{
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
    return n;
}

} // namespace

// Drives a real TSorvaneForm without a display server's tray or a stored file: each test fills a
// FakeSettingsStore, builds its own form from it and feeds it through Lines(), Core(), a loopback
// server or the clock in the environment. What comes out is read from child widgets by object
// name, from Tray() and from Presenter(). Qt Test runs each private slot as a test of its own,
// apart from cleanup() and the slots ending in _data, which supply the rows for the test of the
// same name.
class TestSorvaneFormStatus : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name after each test function and after each data row, also when
    // the test failed and returned early.
    void cleanup();

    void startsHiddenWithRedTrayIcon();
    void unreadableSettingsAtStartKeepDefinedSize();
    void errorsShareOneMessageBox();
    void linesReachTheWidgets();
    void errorsAreReadable_data();
    void errorsAreReadable();
    void staleDataIsShownAsStale();
    void staleDataIsToldWhenItTurnsStale();
    void optionsReachTitleAndStatusBar();
    void exitWhileConnectedHandlesDisconnect();
    void unitsReachEveryText_data();
    void unitsReachEveryText();
    void firstStartLeadsToTheConfiguration();
    void firstStartWithControlsMadeAtFirstShow();
    void configuredStartOpensNoDialog();
    void busiestListedWhileShown();
};

void TestSorvaneFormStatus::cleanup()
{
    DeleteMessageBoxes();
}

void TestSorvaneFormStatus::startsHiddenWithRedTrayIcon()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QVERIFY(!form.isVisible());
    // The constructor alone has loaded the settings, since the test has not called anything on the
    // form yet. The later tests count from this 1.
    QCOMPARE(store.Loads, 1); // ResetAndConnect ran
    QVERIFY(form.Tray().Active());
    QVERIFY(form.Tray().Shown());
    const QImage& icon = form.Tray().Icon();
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(icon.pixel(8, 8), qRgb(240, 0, 0));   // inside the sent square
    QCOMPARE(icon.pixel(24, 24), qRgb(240, 0, 0)); // inside the received square
    QCOMPARE(qAlpha(icon.pixel(28, 2)), 0);        // outside both
    // The icon is red at the start although the state holds no error, so the colour cannot be
    // taken as a sign of FError.
    QVERIFY2(!form.Core().State().FError, "the error look is for the first icon only");
    QVERIFY(form.Timer().isActive());
    QCOMPARE(form.Timer().interval(), 10000);
    QVERIFY(form.FullView());
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [] "));
    QVERIFY(!form.Errors().IsOpen());
}

// When the settings cannot be read, the window is not in full view and keeps 513 by 313, not the
// 400 by 299 of a start that could read them. The tray icon and the timer must work all the same,
// because the timer's next reset is what tries the settings again.
void TestSorvaneFormStatus::unreadableSettingsAtStartKeepDefinedSize()
{
    FakeSettingsStore store;
    store.Stored.Error = "Invalid data type for 'Port'";
    TSorvaneForm form(store, Environment());
    QVERIFY(form.Errors().IsOpen());
    QCOMPARE(form.Errors().Text(), QString("Invalid data type for 'Port'"));
    // The window is hidden in the tray: the box opens in the middle of the screen.
    QVERIFY(!form.isVisible());
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    // The box only becomes visible and gets its final frame while events are processed, so its
    // position may be measured only after this wait.
    QTRY_VERIFY(form.Errors().Box()->isVisible());
    const QPoint offCentre = form.Errors().Box()->frameGeometry().center() - screen.center();
    // One pixel is allowed because QRect::center() works in whole numbers: a box with an even
    // width or height has no middle pixel, and the result is rounded.
    QVERIFY2(offCentre.manhattanLength() <= 1,
             qPrintable(QString("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    QVERIFY(!form.FullView());
    QCOMPARE(form.OuterSize(), QSize(513, 313));
    QVERIFY(form.Tray().Shown());
    QVERIFY(form.Timer().isActive());
}

// Repeated failures must not pile up boxes on the screen: while one is open, a new error replaces
// its text. Only after the user has closed it does the next failure open another.
void TestSorvaneFormStatus::errorsShareOneMessageBox()
{
    FakeSettingsStore store;
    store.Stored.Error = "Invalid data type for 'Port'";
    TSorvaneForm form(store, Environment());
    QCOMPARE(VisibleMessageBoxes(), 1);
    // The fake store hands out this error from the next load on, so the changed text shows that
    // the open box follows the latest failure.
    store.Stored.Error = "Invalid data type for 'Host'";
    for (int tick = 0; tick < 3; ++tick)
        form.Core().Timer1Timer(); // not connected: every tick resets and reloads
    // One load by the constructor and one for each of the three ticks.
    QCOMPARE(store.Loads, 4);
    QCOMPARE(VisibleMessageBoxes(), 1);
    QCOMPARE(form.Errors().Text(), QString("Invalid data type for 'Host'"));

    form.Errors().Box()->accept();
    // Waits until the box is really gone. A tick that came before that could still find the old
    // box, and the check after it would prove nothing about a new one.
    QTRY_COMPARE(VisibleMessageBoxes(), 0);
    form.Core().Timer1Timer();
    QCOMPARE(VisibleMessageBoxes(), 1); // a new box once the last one is gone
}

// Follows lines from the protocol to the labels, the title, the tray and the graph without any
// connection: csSVRead is given the text as if the socket had delivered it.
void TestSorvaneFormStatus::linesReachTheWidgets()
{
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, Environment());
    // Three lines in a single read, split at the line ends. The DATA numbers are running totals,
    // received first and sent second, so a rate needs two lines: 3048 - 1000 = 2048 and 2548 - 500
    // = 2048, which over one second is 2.0 kb/s at 1024 bytes to the kb.
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");

    QCOMPARE(Child<QLabel>(form, "ipaddress")->text(), QString("10.0.0.7"));
    QCOMPARE(Child<QLabel>(form, "lxinterface")->text(), QString("eth0"));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - eth0"));
    QCOMPARE(Child<QLabel>(form, "sent")->text(), QString("2.0 kb/s (~1.0 kb/s)"));
    QCOMPARE(Child<QLabel>(form, "received")->text(), QString("2.0 kb/s (~1.0 kb/s)"));
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [10.0.0.2] eth0\nSent: 2.0 kb/s\nRecv: 2.0 kb/s"));
    QCOMPARE(form.Tray().Icon().pixel(8, 8), qRgb(0, 240, 0)); // busy
    const QImage& graph = form.Presenter().Image(Picture::SendGraph);
    // The picture must have exactly the size of the widget that shows it, or it would be scaled or
    // cut.
    QCOMPARE(graph.size(), Child<QWidget>(form, "pbSend")->size());

    QCOMPARE(form.windowIconText(), QString::fromStdString(Caption)); // the application title
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Child<QLabel>(form, QString("sbSVPanel%1").arg(i))->text(), QString()); // no "Log data"

    form.Lines().csSVRead("ERROR\r\n");
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - ERROR: Invalid interface - eth0"));
    QCOMPARE(Child<QLabel>(form, "status")->text(), QString("Invalid interface"));
    QCOMPARE(Child<QLabel>(form, "ipaddress")->text(), QString("0.0.0.0"));
}

void TestSorvaneFormStatus::errorsAreReadable_data()
{
    // The source column is a small language that errorsAreReadable() takes apart: "socket N" calls
    // csSVError with N, "line X" delivers X as a line from the server, "disconnect" calls
    // csSVDisconnect, and "failed" hands the error text itself to SourceFailed.
    QTest::addColumn<QString>("source");  // how the error comes
    QTest::addColumn<QString>("error");   // as the monitor shows it, unchanged
    QTest::addColumn<QString>("meaning"); // a part of the explanation
    // Two fingerprints of 32 bytes each that differ only in where the repeated pattern starts, so
    // a mix-up of the two shows. This text is far longer than those of the other rows.
    const QString certificate = "TLS: the server's certificate has changed (SHA-256 "
                                "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                "AB:CD:EF:01:23:45:67:89, "
                                "pinned "
                                "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:"
                                "01:23:45:67:89:AB:CD:EF); "
                                "nothing was sent. If the server has a new certificate, forget the "
                                "pinned one in the configuration.";
    // The numbers in the socket rows are Windows socket error codes. The expected meaning also
    // names host and port, so these rows check that the explanation is filled in from the
    // settings.
    QTest::newRow("refused")
        << "socket 10061"
        << "TCP Error: 10061"
        << "Connection refused by 10.0.0.2:4664: is sorvaned running there, and is this its port?";
    QTest::newRow("reset") << "socket 10054"
                           << "TCP Error: 10054"
                           << "10.0.0.2:4664 was reset";
    QTest::newRow("timeout") << "socket 10060"
                             << "TCP Error: 10060"
                             << "did not answer in time";
    QTest::newRow("lookup") << "socket 11001"
                            << "TCP Error: 11001"
                            << "No address found for the name 10.0.0.2";
    QTest::newRow("password") << "line PASS DENIED"
                              << "Invalid Password!"
                              << "refused the password";
    QTest::newRow("interface") << "line ERROR"
                               << "Invalid interface"
                               << "no network interface named \"eth0\"";
    QTest::newRow("TLS on the plain port")
        << "failed"
        << "TLS: the server closed the connection during the handshake (is the port its TLS port?)"
        << "10.0.0.2:4664 does not speak TLS";
    QTest::newRow("plain on the TLS port") << "disconnect"
                                           << "Unknown Error"
                                           << "TLS is not ticked";
    // "Pinned: " with a capital and a colon does not occur in the error itself, so a match can
    // only come from the explanation. It also proves that the second fingerprint, not the first,
    // is given there.
    QTest::newRow("changed certificate")
        << "failed" << certificate
        << "Pinned: 01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
           "89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
    QTest::newRow("HTTP status") << "failed"
                                 << "HTTP Error: 404"
                                 << "answered with that HTTP status";
}

// Brings the form to a working state first (connected, password accepted, one DATA line) and then
// makes the row's error happen, so that each error has a good state to replace. The checks go from
// the title to the tooltip, the status bar, the label and the tray.
void TestSorvaneFormStatus::errorsAreReadable()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    QFETCH(QString, meaning);
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, Environment());
    form.tiSVClick();
    // The checks on geometry() and on the shortened text below need a window that has been laid
    // out, so it has to be on the screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Monitor& core = form.Core();
    LineProtocol& lines = form.Lines();
    lines.csSVConnect();
    lines.csSVRead("PASS OK\r\nDATA 1000 500\r\n");
    // The prefix is cut off by its length: "socket " has 7 characters, so "socket 10061" gives
    // 10061, and "line " has 5, so "line ERROR" gives ERROR.
    if (source.startsWith("socket "))
        lines.csSVError(source.mid(7).toInt());
    else if (source.startsWith("line "))
        lines.csSVRead(source.mid(5).toStdString() + "\r\n");
    else if (source == "disconnect")
        lines.csSVDisconnect();
    else
        core.SourceFailed(error.toStdString());

    // The monitor's own words, where they were.
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption) + " - ERROR: " + error + " - eth0");
    auto* status = Child<QLabel>(form, "status");
    auto* statusCaption = Child<QLabel>(form, "Label5");
    // Whole, with what it means, in the tooltip; the meaning in the status bar too.
    const QString tip = QTextDocumentFragment::fromHtml(status->toolTip()).toPlainText();
    // The tooltip is rich text, so it is compared as plain text. The error must be its whole first
    // line, with the explanation starting on the next.
    QVERIFY2(tip.startsWith(error + "\n"), qPrintable(tip));
    QVERIFY2(tip.contains(meaning), qPrintable(tip));
    auto* bar = Child<QStatusBar>(form, "sbSV");
    // The status bar has one line, so line breaks of the explanation are spaces there, and the
    // expected part is changed in the same way before it is looked for.
    QVERIFY2(bar->currentMessage().contains(QString(meaning).replace(u'\n', u' ')),
             qPrintable(bar->currentMessage()));
    // Shown in full where it fits, cut at the end where it does not, never over "Status:".
    QVERIFY2(status->geometry().left() > statusCaption->geometry().right(),
             qPrintable(QStringLiteral("status at %1, \"Status:\" ends at %2")
                            .arg(status->geometry().left())
                            .arg(statusCaption->geometry().right())));
    QVERIFY(status->geometry().right() < status->parentWidget()->width());
    // U+2026 is the ellipsis. Without that last character, the shortened text must be an unchanged
    // beginning of the error. Where the label shows the error in full, nothing is left to check.
    if (status->text() != error)
        QVERIFY2(status->text().endsWith(QChar(0x2026)) && error.startsWith(status->text().chopped(1)),
                 qPrintable(status->text()));
    // The tray's tooltip says so while the error lasts, and shows the rates again after it.
    QVERIFY2(form.Tray().Hint().startsWith("Sorvane [10.0.0.2] eth0\nERROR: " + error),
             qPrintable(form.Tray().Hint()));
    // Only the two "line" rows pass this condition. In those the server has merely answered with a
    // refusal, so a further DATA line can follow and must bring the rates back.
    if (source != "disconnect" && !source.startsWith("socket") && source != "failed") {
        lines.csSVRead("DATA 2000 1000\r\n");
        QVERIFY2(form.Tray().Hint().startsWith("Sorvane [10.0.0.2] eth0\nSent: "),
                 qPrintable(form.Tray().Hint()));
    }
}

// The counterpart of staleDataIsShownAsStale(): here time really passes and the window must notice
// by itself, so the test takes some seconds.
void TestSorvaneFormStatus::staleDataIsToldWhenItTurnsStale()
{
    QTcpServer server; // the traffic server's place, quiet: the connection stays up
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FakeSettingsStore store(ServerSettings("127.0.0.1", server.serverPort(), "eth0"));
    FormEnvironment environment = Environment();
    QElapsedTimer clock;
    clock.start();
    // The lambda refers to the local clock, which is declared before the form and therefore
    // outlives it. The form may ask for the time until it is destroyed.
    environment.MonotonicMs = [&clock] { return clock.elapsed(); };
    TSorvaneForm form(store, environment);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.Socket().Connected());
    auto* bar = Child<QStatusBar>(form, "sbSV");
    form.Lines().csSVRead("DATA 1000 500\r\nDATA 3048 2548\r\n"); // in one read: 1 s apart assumed
    const qint64 lastLine = clock.elapsed();
    QCOMPARE(bar->currentMessage(), QString());
    // Nothing asks the window: it tells by itself, three intervals after the last line, then every second.
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString("no data for 3 s"), 6000);
    QVERIFY(clock.elapsed() - lastLine >= 3000);
    QVERIFY(!Child<QLabel>(form, "sent")->isEnabled());
    // The wording changes each second, so this shows that the message is renewed and not just set
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString("no data for 4 s"), 3000);
    form.Lines().csSVRead("DATA 5096 4596\r\n");
    QCOMPARE(bar->currentMessage(), QString());
    QVERIFY(Child<QLabel>(form, "sent")->isEnabled());
}

// Uses a clock that moves only when the test moves it, and calls CheckStale() by hand. That makes
// the limit of three intervals exact to 100 ms without waiting.
void TestSorvaneFormStatus::staleDataIsShownAsStale()
{
    std::int64_t now = 0;
    FormEnvironment environment = Environment();
    environment.MonotonicMs = [&now] { return now; };
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, environment);
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Monitor& core = form.Core();
    LineProtocol& lines = form.Lines();
    lines.csSVRead("PASS OK\r\n");
    for (const char* line : {"DATA 1000 500\r\n", "DATA 3048 2548\r\n", "DATA 5096 4596\r\n"}) {
        lines.csSVRead(line); // one line every 4 s
        now += 4000;
    }
    // The loop adds 4000 after the last line as well. Taking it back leaves now at 8000, the time
    // of that line; the lines came at 0, 4000 and 8000.
    now -= 4000;
    auto* sent = Child<QLabel>(form, "sent");
    auto* received = Child<QLabel>(form, "received");
    auto* bar = Child<QStatusBar>(form, "sbSV");
    const QString sentText = sent->text();
    const QString caption = form.windowTitle();
    // QImage is copied by value here, so this icon and the graph below keep the state before the
    // data turned stale, even if the presenter paints anew.
    const QImage icon = form.Tray().Icon();
    const int idleTicks = core.State().FIdleTicks;
    const QImage graph = form.Presenter().GraphImage(GraphBox::Send);
    QVERIFY(!form.Presenter().Stale());

    // The lines are 4 s apart, so the limit is 3 x 4 = 12 s after the last one. At 8000 + 11900 =
    // 19900 nothing may change yet; the further 100 ms reach 20000, and the message says 12 s.
    now += 11'900; // just under three intervals
    form.CheckStale();
    QVERIFY(sent->isEnabled());
    QCOMPARE(bar->currentMessage(), QString());
    now += 100;
    form.CheckStale();
    QCOMPARE(bar->currentMessage(), QString("no data for 12 s"));
    QVERIFY(!sent->isEnabled());
    QVERIFY(!received->isEnabled());
    QCOMPARE(sent->text(), sentText); // the words stay, greyed
    QCOMPARE(form.windowTitle(), caption);
    QCOMPARE(form.Tray().Icon(), icon);
    QCOMPARE(core.State().FIdleTicks, idleTicks); // the watchdog counts its own ticks, as before
    QVERIFY(form.Presenter().Stale());            // the Graph tab's current rates are drawn grey
    // The greyed rates must be in the picture itself, so a graph image kept from before would fail
    // here.
    QVERIFY(form.Presenter().GraphImage(GraphBox::Send) != graph);

    now += 1000;
    // One new line is enough to end the stale state, and without a call of CheckStale().
    lines.csSVRead("DATA 7144 6644\r\n");
    QVERIFY(sent->isEnabled());
    QVERIFY(received->isEnabled());
    QCOMPARE(bar->currentMessage(), QString());
    QVERIFY(!form.Presenter().Stale());
}

void TestSorvaneFormStatus::optionsReachTitleAndStatusBar()
{
    SettingsRecord settings = ServerSettings("10.0.0.2", std::nullopt, "eth0");
    settings.LogData = true;
    settings.ShowTrafficInTitle = true;
    FakeSettingsStore store(settings);
    TSorvaneForm form(store, Environment());
    // The received total grows by 3048 - 1000 = 2048 and the sent total by 1524 - 500 = 1024.
    // Different numbers in the two directions reveal a swap, which equal ones would hide.
    form.Lines().csSVRead("DATA 1000 500\r\nDATA 3048 1524\r\n");

    QCOMPARE(form.windowIconText(), QString::fromStdString("[S: 1.0 kb/s - R: 2.0 kb/s] - " + Caption));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - eth0"));
    // The log counts from the first DATA line on, not from the server's own totals. In these units
    // exactly 1024 is still written in bytes, while 2048 is written in KB.
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString("Sent: 1,024.00 bytes"));
    QCOMPARE(Child<QLabel>(form, "sbSVPanel1")->text(), QString("Recv: 2.00KB"));
    QVERIFY(Child<QLabel>(form, "sbSVPanel2")->text().startsWith("Log started at "));

    form.Core().Timer1Timer(); // not connected: the reset empties the panels
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString());
}

// Leaving while connected closes the socket, and its disconnect handler still refreshes the
// widgets. The test makes sure that this happens while the form is there, and that the form closes
// exactly once.
void TestSorvaneFormStatus::exitWhileConnectedHandlesDisconnect()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FakeSettingsStore store(ServerSettings("127.0.0.1", server.serverPort(), "lo"));
    TSorvaneForm form(store, Environment());
    QSignalSpy closed(&form, &TSorvaneForm::Closed);
    QTRY_VERIFY(server.hasPendingConnections() || form.Socket().Connected());
    // The server is the parent of the socket it returns. The pointer is declared after the server,
    // so the socket is deleted first and takes itself off the server's list of children; the other
    // order would delete it twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_VERIFY(form.Socket().Connected());
    QTRY_COMPARE(peer->bytesAvailable() > 0 || peer->waitForReadyRead(10), true);
    // The password line is sent on connecting, before the server has said anything.
    QCOMPARE(peer->readAll(), QByteArray("PASS pw\r\n"));
    QCOMPARE(Child<QLabel>(form, "status")->text(), QString("Connected!"));

    Child<QAction>(form, "Exit1")->trigger();
    // Checked without waiting: the action has done all its work by the time trigger() returns. A
    // stopped timer also means that no tick can connect again.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.Timer().isActive());
    QVERIFY(!form.Socket().Connected());
    // The disconnect ran its refresh before the window closed.
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - ERROR: Unknown Error - lo"));
    QCOMPARE(Child<QLabel>(form, "lxinterface")->text(), QString("?"));
    // The other end learns of the close only through the event loop, so this check has to wait.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

// All rows are for the same traffic, 1024 bytes sent and 2048 received in one second, so the texts
// differ by their units alone.
void TestSorvaneFormStatus::unitsReachEveryText_data()
{
    QTest::addColumn<QString>("units");    // stored; empty: absent
    QTest::addColumn<int>("system");       // UnitSystem the texts are in
    QTest::addColumn<QString>("sent");     // 1024 bytes in the second
    QTest::addColumn<QString>("received"); // 2048 bytes
    QTest::addColumn<QString>("sentTotal");
    QTest::addColumn<QString>("receivedTotal");

    QTest::newRow("absent") << QString() << int(UnitSystem::Classic) << "1.0 kb/s"
                            << "2.0 kb/s"
                            << "1,024.00 bytes"
                            << "2.00KB";
    // 1024 / 1000 = 1.024, shown as 1.0 in a rate with one decimal and as 1.02 in a total with
    // two; 2.048 likewise gives 2.0 and 2.05.
    QTest::newRow("decimal") << "bytes, decimal" << int(UnitSystem::BytesDecimal) << "1.0 kB/s"
                             << "2.0 kB/s"
                             << "1.02 kB"
                             << "2.05 kB";
    QTest::newRow("binary") << "bytes, binary" << int(UnitSystem::BytesBinary) << "1.0 KiB/s"
                            << "2.0 KiB/s"
                            << "1.00 KiB"
                            << "2.00 KiB";
    // Only rates are in bits: 1024 x 8 = 8192 gives 8.2 kbit/s and 2048 x 8 = 16384 gives 16.4.
    // Totals stay in decimal bytes.
    QTest::newRow("bits") << "bits" << int(UnitSystem::Bits) << "8.2 kbit/s"
                          << "16.4 kbit/s"
                          << "1.02 kB"
                          << "2.05 kB";
    // A word that is not known counts as if no units were stored, and is not an error.
    QTest::newRow("unknown to this version") << "furlongs" << int(UnitSystem::Classic) << "1.0 kb/s"
                                             << "2.0 kb/s"
                                             << "1,024.00 bytes"
                                             << "2.00KB";
}

void TestSorvaneFormStatus::unitsReachEveryText()
{
    QFETCH(QString, units);
    QFETCH(int, system);
    QFETCH(QString, sent);
    QFETCH(QString, received);
    QFETCH(QString, sentTotal);
    QFETCH(QString, receivedTotal);
    SettingsRecord settings = ServerSettings("10.0.0.2", std::nullopt, "eth0");
    settings.LogData = true;
    settings.ShowTrafficInTitle = true;
    // For the "absent" row Units is left unset, which is not the same as storing an empty text.
    if (!units.isEmpty())
        settings.Units = units.toStdString();
    FakeSettingsStore store(settings);
    TSorvaneForm form(store, Environment());
    form.Lines().csSVRead("DATA 1000 500\r\nDATA 3048 1524\r\n");

    QCOMPARE(form.windowIconText(),
             "[S: " + sent + " - R: " + received + "] - " + QString::fromStdString(Caption));
    QVERIFY2(Child<QLabel>(form, "sent")->text().startsWith(sent + " (~"),
             qPrintable(Child<QLabel>(form, "sent")->text()));
    QVERIFY(Child<QLabel>(form, "received")->text().startsWith(received + " (~"));
    QCOMPARE(form.Tray().Hint(), "Sorvane [10.0.0.2] eth0\nSent: " + sent + "\nRecv: " + received);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), "Sent: " + sentTotal);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel1")->text(), "Recv: " + receivedTotal);
    // The graphs' captions (with "&Show help", their help text) are drawn in the same units.
    form.Presenter().GraphImage(GraphBox::Send);
    // The painter keeps units of its own beside the presenter's, so both are looked at, after a
    // graph has been drawn.
    QCOMPARE(int(form.Presenter().Painter().Units()), system);
    QCOMPARE(int(form.Presenter().Units()), system);
}

// A settings file with units but no host is a first start. The form then explains itself in the
// status, the panel and the tray, opens the configuration at its first show only, and returns to
// normal once a host is stored.
void TestSorvaneFormStatus::firstStartLeadsToTheConfiguration()
{
    SettingsRecord created; // what a settings file created by this version holds
    created.Units = "bytes, decimal";
    FakeSettingsStore store(created);
    TSorvaneForm form(store, Environment());
    const QString notConfigured("Not configured: File > Configuration...");
    QVERIFY(form.Core().NotConfigured());
    QCOMPARE(Child<QLabel>(form, "status")->text(), notConfigured);
    for (const char* placeholder : {"ipaddress", "lxinterface", "sent", "received"})
        QVERIFY2(Child<QLabel>(form, placeholder)->text().isEmpty(), placeholder);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), notConfigured);
    QCOMPARE(form.Tray().Hint(), "Sorvane\n" + notConfigured);
    QVERIFY(!form.isVisible()); // hidden in the tray, as always
    form.Core().Timer1Timer();  // the reset every 10 s keeps saying so
    QCOMPARE(store.Loads, 2);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), notConfigured);
    QVERIFY(form.Core().Host().empty());
    QVERIFY(!form.Socket().Connected() && !form.Sources().Scrape.Connected());

    // The first show opens the configuration over the window, once.
    int dialogs = 0;
    // Has to be set up before the click: a modal dialog may run its own event loop, and the test
    // could not go on to close it. The dialog is rejected whatever its type, so a wrong one makes
    // the count fail instead of hanging the test.
    OnNextModal([&dialogs](QWidget* modal) {
        dialogs += qobject_cast<TSorvaneConfigForm*>(modal) != nullptr;
        static_cast<QDialog*>(modal)->reject();
    });
    form.tiSVClick();
    QTRY_COMPARE(dialogs, 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(form.Timer().isActive()); // running again after the dialog
    form.hide();
    form.tiSVClick();
    // Gives a dialog that is opened with a delay the time to appear. Without the wait, the check
    // would pass before it could.
    QTest::qWait(200);
    QVERIFY(!QApplication::activeModalWidget());

    // A host configured: the texts make way and the connection is made.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    store.Stored.Values = ServerSettings("127.0.0.1", server.serverPort(), "lo");
    store.Stored.Values.Units = "bytes, decimal";
    // The fake store has new values, but the form knows nothing of them until this reloads the
    // settings.
    form.Core().ResetAndConnect();
    QVERIFY(!form.Core().NotConfigured());
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString());
    // No DATA line has come yet, so the hint names host and interface without rates.
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [127.0.0.1] lo"));
    QTRY_VERIFY(server.hasPendingConnections());
    QTRY_COMPARE(Child<QLabel>(form, "status")->text(), QString("Connected!"));
}

void TestSorvaneFormStatus::firstStartWithControlsMadeAtFirstShow()
{
    // As the program starts on a desktop with a tray: a new settings file's units are applied
    // before the window has any controls, the usage tab among them.
    SettingsRecord created;
    created.Units = "bytes, decimal";
    FakeSettingsStore store(created);
    FormEnvironment environment = Environment();
    environment.WindowAtFirstShow = true;
    TSorvaneForm form(store, environment);
    // Nothing may look for a child widget before the first show. The tray hint has to work without
    // any, which is checked next.
    QVERIFY(form.findChildren<QWidget*>().isEmpty());
    const QString notConfigured("Not configured: File > Configuration...");
    QCOMPARE(form.Tray().Hint(), "Sorvane\n" + notConfigured);

    int dialogs = 0;
    OnNextModal([&dialogs](QWidget* modal) {
        dialogs += qobject_cast<TSorvaneConfigForm*>(modal) != nullptr;
        static_cast<QDialog*>(modal)->reject();
    });
    form.tiSVClick();
    QTRY_COMPARE(dialogs, 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(Child<QLabel>(form, "status")->text(), notConfigured);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), notConfigured);
    auto* usage = Child<UsageTab>(form, "tabUsage");
    // Replaces the source of the usage numbers by one fixed day, so no stored traffic is needed.
    usage->Load = [] {
        UsageBar today{"16", "Wed 16 Dec 2026", 1'500'000, 250'000, UsageCoverage::Watched};
        return UsageSummary{{today}, {}, {}};
    };
    usage->Reload();
    // 1,500,000 bytes are 1.50 MB in decimal units, while binary ones would give 1.43 MiB. So the
    // units applied before the tab existed have reached it.
    QCOMPARE(usage->Cell(UsageTab::Today, 0), QString("1.50 MB"));
}

void TestSorvaneFormStatus::configuredStartOpensNoDialog()
{
    // A host without Units (an earlier version's file) and a new file with a host: no dialog, no text.
    for (const bool withUnits : {false, true}) {
        // No server is needed at this port: what counts is that a host is set, not whether it
        // answers.
        SettingsRecord settings = ServerSettings("127.0.0.1", 9, "eth0");
        if (withUnits)
            settings.Units = "bits";
        FakeSettingsStore store(settings);
        TSorvaneForm form(store, Environment());
        QVERIFY(!form.Core().NotConfigured());
        QVERIFY(Child<QLabel>(form, "status")->text() != "Not configured: File > Configuration...");
        form.tiSVClick();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(200);
        QVERIFY(!QApplication::activeModalWidget());
    }
}

// Listing the busiest interfaces costs an extra query, so it may be asked only while the window is
// shown. The fake server counts the two kinds of queries, and the test follows the counts through
// hidden, shown and hidden again.
void TestSorvaneFormStatus::busiestListedWhileShown()
{
    // A Prometheus server played on loopback, which scrapes every second: each query is answered by
    // its kind.
    int busiestAsked = 0, ratesAsked = 0;
    FakeHttpServer server([&](QTcpSocket& socket, int) {
        const QByteArray request = server.Requests.last();
        QByteArray body = R"({"status":"success","data":{"resultType":"vector","result":[)";
        if (request.contains("count_over_time")) {
            // The queries are told apart by a piece of their text as it stands in the request,
            // still percent-encoded: "topk%285%2C" is "topk(5,". Each of the first three branches
            // adds its entries and closes the brackets left open in body.
            body += R"({"metric":{"device":"eth0","instance":"a:9100"},"value":[1000,"120"]}]}})";
        } else if (request.contains("topk%285%2C")) {
            ++busiestAsked;
            // The smaller rate comes first on purpose: the panel must sort the answer, as it lists
            // wlan0 with 3.0 MB/s before eth0 with 1.5 kB/s.
            body += R"({"metric":{"device":"eth0","instance":"a:9100"},"value":[1000,"1500"]},)"
                    R"({"metric":{"device":"wlan0","instance":"b:9100"},"value":[1000,"3000000"]}]}})";
        } else if (request.contains("label_replace")) {
            ++ratesAsked;
            body += R"({"metric":{"direction":"receive"},"value":[1000,"1000"]},)"
                    R"({"metric":{"direction":"transmit"},"value":[1000,"500"]}]}})";
        } else {
            // Assigns instead of appending, because this answer is of type matrix and not vector.
            // Its samples are one second apart.
            body = R"({"status":"success","data":{"resultType":"matrix","result":[{"metric":{},)"
                   R"("values":[[997,"1"],[998,"2"],[999,"3"]]}]}})";
        }
        socket.write(FakeHttpServer::Answer(200, body));
    });
    SettingsRecord settings;
    settings.Source = TrafficSource::Prometheus;
    settings.Host = "127.0.0.1";
    settings.Port = server.Port();
    settings.Interface = "";
    settings.Units = "bytes, decimal";
    FakeSettingsStore store(settings);
    TSorvaneForm form(store, Environment());
    QTRY_VERIFY_WITH_TIMEOUT(ratesAsked >= 1, 10000);
    QCOMPARE(busiestAsked, 0); // hidden: the rates alone

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* panel = Child<QWidget>(form, "pnlBusiest");
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 10000);
    QCOMPARE(Child<QLabel>(form, "lblBusiest0")->text(), QString("Busiest now:"));
    QCOMPARE(Child<QLabel>(form, "lblBusiest1")->toolTip(), QString("1. wlan0 on b:9100, 3.0 MB/s"));
    QCOMPARE(Child<QLabel>(form, "lblBusiest2")->toolTip(), QString("2. eth0 on a:9100, 1.5 kB/s"));
    // The server gave two interfaces, so the third place stays empty.
    QCOMPARE(Child<QLabel>(form, "lblBusiest3")->text(), QString());
    QVERIFY(Child<QLabel>(form, "lblBusiest1")->text().startsWith("1. wlan0"));
    // Below the activity box, within the tab.
    const QRect activity = Child<QWidget>(form, "GroupBox1")->geometry();
    QVERIFY(panel->geometry().top() > activity.bottom());
    // rect() is in the coordinates of Panel1 itself, the same ones that geometry() uses for its
    // children.
    QVERIFY(Child<QWidget>(form, "Panel1")->rect().contains(panel->geometry()));

    form.hide();
    QVERIFY(!panel->isVisible());
    const int rates = ratesAsked;
    QTRY_VERIFY_WITH_TIMEOUT(ratesAsked > rates, 10000); // a busiest list on its way is followed by rates
    // Taken only after one more rates query, so that a busiest query sent just before hide() is
    // already counted. From here on the number must stand still while further rates queries come
    // in.
    const int asked = busiestAsked;
    QTRY_VERIFY_WITH_TIMEOUT(ratesAsked >= rates + 3, 10000); // updates go on ...
    QCOMPARE(busiestAsked, asked);                            // ... without the busiest
}
// Provides main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSorvaneFormStatus)
#include "TestSorvaneFormStatus.moc"
