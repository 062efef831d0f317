// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controls, captions and menus, their sizes and places as the window is resized, and
// what is painted when lines come.

#include "PaintBox.h"
#include "SorvaneForm.h"

#include "FormFixture.h"
#include "Printing.h"

#include <GraphPainter.h>
#include <StatusPresenter.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QtTest/QTest>

// Checks a TSorvaneForm's look with Qt Test, building a new form over a FakeSettingsStore for each
// test function and data row. Controls are found by object name and their captions, parents and
// geometry compared with fixed numbers. Traffic is simulated by handing text lines straight to
// csSVRead, after which labels, history and painted pixels are compared. Tests that depend on real
// layout or painting show the window and wait until it is exposed first, since sizes and pixels
// settle only through the event loop. Checks written with QTRY wait for such a result, while plain
// QCOMPARE demands it at once.
class TestSorvaneFormLayout : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and every data row, also when a QCOMPARE has
    // returned early, so nothing left by one case reaches the next.
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that slot once
    // per row, so the two names must change together.
    void controlsAndCaptions_data();
    void controlsAndCaptions();
    void windowAndStatusBar();
    void menuItems_data();
    void menuItems();
    void graphsFollowWindowSize_data();
    void graphsFollowWindowSize();
    void valueLabelsKeepRightInset();
    void hideTitleBarOnlyWhenNeeded();
    void controlsAreMadeAtFirstShow();
    void graphTabShowsTheKeptHistory_data();
    void graphTabShowsTheKeptHistory();
    void aLineRepaintsOnlyWhatChanged_data();
    void aLineRepaintsOnlyWhatChanged();
};

void TestSorvaneFormLayout::cleanup()
{
    DeleteMessageBoxes();
}

void TestSorvaneFormLayout::controlsAndCaptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("position"); // (-1, -1): not checked

    // Used for controls with no fixed place to compare here. The value labels are set from the
    // right edge and pbIcon, pbReceive and lblReceived move with the window's width, which the
    // later tests check with real sizes.
    const QPoint any(-1, -1);
    QTest::newRow("grpcon") << "grpcon"
                            << "Panel1"
                            << "Connection" << QPoint(8, 8);
    QTest::newRow("Label5") << "Label5"
                            << "grpcon"
                            << "Status:" << QPoint(16, 20);
    QTest::newRow("Label1") << "Label1"
                            << "grpcon"
                            << "IP-Address:" << QPoint(16, 36);
    QTest::newRow("Label2") << "Label2"
                            << "grpcon"
                            << "Interface:" << QPoint(16, 51);
    QTest::newRow("status") << "status"
                            << "grpcon"
                            << "status" << any;
    QTest::newRow("ipaddress") << "ipaddress"
                               << "grpcon"
                               << "ipaddress" << any;
    QTest::newRow("lxinterface") << "lxinterface"
                                 << "grpcon"
                                 << "interface" << any;
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "Panel1"
                               << "Activity" << QPoint(8, 96);
    QTest::newRow("Label3") << "Label3"
                            << "GroupBox1"
                            << "Current Sent:" << QPoint(16, 20);
    QTest::newRow("Label4") << "Label4"
                            << "GroupBox1"
                            << "Current Received:" << QPoint(16, 35);
    QTest::newRow("sent") << "sent"
                          << "GroupBox1"
                          << "?" << any;
    QTest::newRow("received") << "received"
                              << "GroupBox1"
                              << "?" << any;
    QTest::newRow("lblSent") << "lblSent"
                             << "pnlOnly"
                             << "Sent" << QPoint(4, 4);
    QTest::newRow("lblReceived") << "lblReceived"
                                 << "pnlOnly"
                                 << "Received" << any;
    QTest::newRow("pbSend") << "pbSend"
                            << "pnlOnly"
                            << "" << QPoint(6, 20);
    QTest::newRow("pbIcon") << "pbIcon"
                            << "pnlOnly"
                            << "" << any;
    QTest::newRow("pbReceive") << "pbReceive"
                               << "pnlOnly"
                               << "" << any;
    QTest::newRow("Panel1") << "Panel1"
                            << "tabGeneral"
                            << "" << any;
    QTest::newRow("pnlOnly") << "pnlOnly"
                             << "TabSheet1"
                             << "" << any;
}

void TestSorvaneFormLayout::controlsAndCaptions()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QPoint, position);
    FakeSettingsStore store;
    // The form is never shown here, so with the default Environment() its controls must exist as
    // soon as it is constructed. controlsAreMadeAtFirstShow covers the other setting.
    TSorvaneForm form(store, Environment());

    QWidget* widget = Child<QWidget>(form, name);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // The widget's type decides where its caption is read. Anything that is neither a label nor a
    // group box must have an empty text in its row, and a name starting with "pb" must also be a
    // PaintBox.
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
        QCOMPARE(box->title(), text);
    else
        QVERIFY2(text.isEmpty() &&
                     (name.startsWith("pb") ? qobject_cast<PaintBox*>(widget) != nullptr : true),
                 "drawing boxes are PaintBoxes");
    if (position != QPoint(-1, -1))
        QCOMPARE(widget->pos(), position);
}

void TestSorvaneFormLayout::windowAndStatusBar()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QCOMPARE(form.objectName(), QString("SorvaneForm"));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption));
    QCOMPARE(form.windowIconText(), QString("Sorvane"));
    QCOMPARE(form.Presenter().BaseCaption(), Caption);
    QVERIFY(!form.windowIcon().isNull());
    // The window can be minimised but has no maximise button, although the tests below still
    // resize it freely.
    QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    auto* pages = Child<QTabWidget>(form, "pagemain");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->tabText(0), QString("General"));
    QCOMPARE(pages->widget(0)->objectName(), QString("tabGeneral"));
    QCOMPARE(pages->tabText(1), QString("Graph"));
    QCOMPARE(pages->widget(1)->objectName(), QString("TabSheet1"));
    QCOMPARE(pages->tabText(2), QString("Usage"));
    QCOMPARE(pages->widget(2)->objectName(), QString("tabUsage"));
    // The form opens on "General". Tests that need the graphs select index 1 themselves, so the
    // order of the pages is part of what they rely on.
    QCOMPARE(pages->currentIndex(), 0);

    auto* statusBar = Child<QStatusBar>(form, "sbSV");
    QCOMPARE(form.statusBar(), statusBar);
    QCOMPARE(statusBar->maximumHeight(), 19);
    QVERIFY(!statusBar->isSizeGripEnabled());
    // The panel widths below come from the status bar's layout, which is reliable only once the
    // window is on screen.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLabel* panels[3];
    for (int i = 0; i < 3; ++i) {
        panels[i] = Child<QLabel>(*statusBar, QString("sbSVPanel%1").arg(i));
        QCOMPARE(panels[i]->text(), QString());
    }
    // Two widths show that only the last panel stretches: the first two stay at 100 pixels at both
    // 400 and 640, and the extra goes to the third.
    for (int width : {400, 640}) {
        form.SetOuterSize(QSize(width, 299));
        QTRY_COMPARE(form.OuterSize().width(), width);
        QTRY_COMPARE(panels[0]->width(), 100);
        QCOMPARE(panels[1]->width(), 100);
        // The last panel takes the rest of the bar, up to the window's right edge.
        QCOMPARE(panels[2]->mapTo(&form, QPoint(panels[2]->width(), 0)).x(), form.width());
        // QRect::right() is the last pixel inside the rectangle, so being greater than it means
        // that the panels do not overlap.
        QVERIFY(panels[2]->x() > panels[1]->geometry().right());
    }
    // A total too long for 100 pixels (past 1024 TB the number grows) widens its panel.
    form.Core().SetDisplayText(DisplayField::Panel1, "Recv: 2,048,000.00TB");
    // The 100 pixels are thus a minimum for this panel and not a fixed width. The third panel must
    // give up the room, so its right edge is still compared with the window's afterwards.
    QTRY_VERIFY(panels[1]->width() > 100);
    QVERIFY(panels[1]->width() >= panels[1]->sizeHint().width());
    QCOMPARE(panels[2]->mapTo(&form, QPoint(panels[2]->width(), 0)).x(), form.width());
    QCOMPARE(Child<QWidget>(form, "Bevel1")->maximumHeight(), 2);
}

void TestSorvaneFormLayout::menuItems_data()
{
    QTest::addColumn<QString>("menu");
    // This list and "texts" run in parallel, one entry per action. A separator has an empty string
    // in "texts" to keep the indexes aligned, and that string is never compared.
    QTest::addColumn<QStringList>("items"); // object names, "-" for a separator
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("File1") << "File1" << QStringList{"Configuration1", "-", "Exit1"}
                           << QStringList{"&Configuration...", "", "&Exit"};
    QTest::newRow("Help1") << "Help1" << QStringList{"Showhelp1", "-", "About1"}
                           << QStringList{"&Show help", "", "&About..."};
}

void TestSorvaneFormLayout::menuItems()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QFETCH(QStringList, texts);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* bar = Child<QMenuBar>(form, "MainMenu1");
    QCOMPARE(form.menuBar(), bar);
    // The menus are read from the bar by position, so this fixes their order from left to right as
    // well as their names.
    const QStringList menus{bar->actions()[0]->menu()->objectName(), bar->actions()[1]->menu()->objectName()};
    QCOMPARE(menus, (QStringList{"File1", "Help1"}));
    QCOMPARE(Child<QMenu>(form, "File1")->title(), QString("&File"));
    QCOMPARE(Child<QMenu>(form, "Help1")->title(), QString("&Help"));

    const QList<QAction*> actions = Child<QMenu>(form, menu)->actions();
    QCOMPARE(actions.size(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(actions[i]->isSeparator(), items[i] == "-");
        if (items[i] != "-") {
            QCOMPARE(actions[i]->objectName(), items[i]);
            QCOMPARE(actions[i]->text(), texts[i]);
            // Showhelp1 is the only entry that can be ticked, and it starts unticked in a new
            // form.
            QCOMPARE(actions[i]->isCheckable(), items[i] == "Showhelp1");
            QVERIFY(!actions[i]->isChecked());
        }
    }
}

void TestSorvaneFormLayout::graphsFollowWindowSize_data()
{
    // Outer sizes include the window frame, while the three rectangles are relative to the boxes'
    // parent, pnlOnly.
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QRect>("send");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QRect>("receive");
    // At 400 wide the fixed parts take 72 pixels: 6 left, 8 and 6 around the icon, 32 for the icon
    // and 20 right. The graphs share the rest, (400 - 72) / 2 = 164 each. The height is the outer
    // height less 119, so 299 gives 180.
    QTest::newRow("start size") << QSize(400, 299) << QRect(6, 20, 164, 180) << QRect(178, 20, 32, 180)
                                << QRect(216, 20, 164, 180);
    // The same sum at 200 gives (200 - 72) / 2 = 64 for each graph, while the icon box keeps its
    // 32 pixels.
    QTest::newRow("minimum width") << QSize(200, 299) << QRect(6, 20, 64, 180) << QRect(78, 20, 32, 180)
                                   << QRect(116, 20, 64, 180);
    // Both directions grow here: (640 - 72) / 2 = 284 wide and 400 - 119 = 281 high.
    QTest::newRow("larger") << QSize(640, 400) << QRect(6, 20, 284, 281) << QRect(298, 20, 32, 281)
                            << QRect(336, 20, 284, 281);
}

void TestSorvaneFormLayout::graphsFollowWindowSize()
{
    QFETCH(QSize, outer);
    QFETCH(QRect, send);
    QFETCH(QRect, icon);
    QFETCH(QRect, receive);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetOuterSize(outer);
    QTRY_COMPARE(form.OuterSize(), outer);

    QCOMPARE(Child<QWidget>(form, "pbSend")->geometry(), send);
    QCOMPARE(Child<QWidget>(form, "pbIcon")->geometry(), icon);
    QCOMPARE(Child<QWidget>(form, "pbReceive")->geometry(), receive);
    // The "Received" caption has to move with its graph, so its left edge is compared with the
    // box's and not with a constant.
    QCOMPARE(Child<QWidget>(form, "lblReceived")->x(), receive.left());
    // The Core and the Presenter keep sizes of their own. They must agree with the real boxes, or
    // graphs would be prepared for a size other than the one shown.
    QCOMPARE(form.Core().SendGraphWidth(), send.width());
    QCOMPARE(form.Core().ReceiveGraphWidth(), receive.width());
    QCOMPARE(form.Presenter().GraphSize(GraphBox::Send), send.size());
    QCOMPARE(form.Presenter().IconBoxSize(), icon.size());
}

void TestSorvaneFormLayout::valueLabelsKeepRightInset()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int width : {400, 600}) {
        form.SetOuterSize(QSize(width, 299));
        QTRY_COMPARE(form.OuterSize().width(), width);
        auto* box = Child<QGroupBox>(form, "grpcon");
        // The group box starts 8 pixels from the panel's left, as in the controlsAndCaptions row,
        // and ends 9 before its right edge.
        QCOMPARE(box->width(), Child<QWidget>(form, "Panel1")->width() - 8 - 9);
        for (const char* name : {"status", "ipaddress", "lxinterface"}) {
            auto* label = Child<QLabel>(*box, name);
            // right() is one less than x plus width, hence the + 1. The label's outer edge must
            // lie 11 pixels inside the group box at both window widths.
            QCOMPARE(label->geometry().right() + 1, box->width() - 11);
        }
    }
    // A longer text has to widen the label to the left, keeping its right edge. The checks do not
    // wait, so the label must be placed again within this call.
    form.Core().SetDisplayText(DisplayField::IpAddress, "192.168.100.200");
    auto* label = Child<QLabel>(form, "ipaddress");
    QCOMPARE(label->text(), QString("192.168.100.200"));
    QCOMPARE(label->geometry().right() + 1, label->parentWidget()->width() - 11);

    // Hidden, the labels are placed when the window is shown again.
    form.hide();
    form.Core().SetDisplayText(DisplayField::IpAddress, "10.0.0.2");
    form.Core().SetDisplayText(DisplayField::Sent, "1,234.56 kb/s");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (const char* name : {"ipaddress", "sent"}) {
        auto* shown = Child<QLabel>(form, name);
        QCOMPARE(shown->geometry().right() + 1, shown->parentWidget()->width() - 11);
        // The width must equal the size hint too: a label still as wide as its previous text could
        // pass the right edge check alone.
        QCOMPARE(shown->width(), shown->sizeHint().width());
    }
}

void TestSorvaneFormLayout::hideTitleBarOnlyWhenNeeded()
{
    FakeSettingsStore store;
    // The 23 passed here is the title bar's height that the sizes below depend on: hiding the bar
    // takes 299 to 276, and showing it again gives 299 back. The width stays 400.
    TSorvaneForm form(store, Environment(23));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetOuterSize(QSize(400, 299));
    QTRY_COMPARE(form.OuterSize(), QSize(400, 299));

    form.HideTitleBar(false); // already there: nothing changes
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
    form.HideTitleBar(true);
    QCOMPARE(form.OuterSize(), QSize(400, 276));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Repeating a call must not subtract the height a second time, which would give 253.
    form.HideTitleBar(true); // already gone
    QCOMPARE(form.OuterSize(), QSize(400, 276));
    form.HideTitleBar(false);
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestSorvaneFormLayout::controlsAreMadeAtFirstShow()
{
    QTcpServer server; // the traffic server's place, quiet
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one. The
    // port chosen is then passed to the settings.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SettingsRecord settings = ServerSettings("127.0.0.1", server.serverPort(), "eth0");
    settings.LogData = true;
    FakeSettingsStore store(settings);
    FormEnvironment environment = Environment();
    // With this set, the form makes no child widgets until show(), so everything up to that call
    // has to work without controls.
    environment.WindowAtFirstShow = true;
    TSorvaneForm form(store, environment);
    // Hidden: the monitor, its tray icon and its graphs' sizes, no controls.
    QVERIFY(form.findChildren<QWidget*>().isEmpty());
    QVERIFY(form.Tray().Shown());
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption));
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    // Both counters rise by 2048 between the DATA lines, which gives 2.0 kb/s. The history holds
    // two samples, so the first DATA line counts as one, with no rate yet: the average is (0 +
    // 2048) / 2 = 1024, shown as ~1.0 kb/s.
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");
    QCOMPARE(form.Presenter().GraphSize(GraphBox::Send), QSize(164, 180));
    QCOMPARE(form.Core().State().FSentHistory.size(), std::size_t{2});
    // Toggled while there is no menu to tick. The choice has to be kept and appear on the action
    // once the menu is made.
    form.Showhelp1Click();

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Shown: the controls carry what came while there were none, in the full view.
    QCOMPARE(Child<QLabel>(form, "ipaddress")->text(), QString("10.0.0.7"));
    QCOMPARE(Child<QLabel>(form, "lxinterface")->text(), QString("eth0"));
    QCOMPARE(Child<QLabel>(form, "status")->text(), QString("status"));
    QCOMPARE(Child<QLabel>(form, "sent")->text(), QString("2.0 kb/s (~1.0 kb/s)"));
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString("Sent: 2.00KB"));
    QVERIFY(Child<QAction>(form, "Showhelp1")->isChecked());
    QVERIFY(form.Presenter().ShowHelp());
    QVERIFY(Child<QMenuBar>(form, "MainMenu1")->isVisible());
    QVERIFY(Child<QStatusBar>(form, "sbSV")->isVisible());
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(Child<QWidget>(form, "pbSend")->geometry(), QRect(6, 20, 164, 180));
    QCOMPARE(Child<QWidget>(form, "pbIcon")->geometry(), QRect(178, 20, 32, 180));
    auto* sent = Child<QLabel>(form, "sent");
    QCOMPARE(sent->geometry().right() + 1, sent->parentWidget()->width() - 11);
    // Another 2048 keeps the rate at 2.0 kb/s, but the average is now (0 + 2048 + 2048) / 3, about
    // 1365 bytes or 1.3 kb/s. It shows that controls made late follow new lines like the others.
    form.Lines().csSVRead("DATA 5096 4596\r\n");
    QCOMPARE(sent->text(), QString("2.0 kb/s (~1.3 kb/s)"));
}

/// Records paint events by widget, and moves and resizes, while Counting is set.
class RepaintCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter sees events for every object. The type check
        // leaves out the native QWindow, which gets move and resize events of its own.
        if (Counting && watched->isWidgetType()) {
            if (event->type() == QEvent::Paint)
                Paints.append(watched->objectName());
            else if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                Placed.append(watched->objectName());
        }
        // Returning false lets the event go on to its widget. Returning true would stop the very
        // painting that is being measured.
        return false;
    }
    bool Counting = false;
    QStringList Paints;
    QStringList Placed;
};

void TestSorvaneFormLayout::graphTabShowsTheKeptHistory_data()
{
    QTest::addColumn<bool>("shownBefore"); // the "General" tab shown, and the window resized, meanwhile
    QTest::newRow("hidden while the lines came") << false;
    QTest::newRow("General tab shown and resized while the lines came") << true;
}

void TestSorvaneFormLayout::graphTabShowsTheKeptHistory()
{
    QFETCH(bool, shownBefore);
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, Environment());
    if (shownBefore) {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    const auto lines = [](int from, int to) {
        std::string text;
        for (std::int64_t i = from; i <= to; ++i) // varying rates, so that every bar differs
            text += "DATA " + std::to_string(i * i * 1000) + " " + std::to_string(i * 700) + "\r\n";
        return text;
    };
    form.Lines().csSVRead(lines(1, 20));
    if (shownBefore) {
        form.SetOuterSize(QSize(420, 310)); // a new box size while the graphs are owed
        QTRY_COMPARE(form.OuterSize(), QSize(420, 310));
    }
    form.Lines().csSVRead(lines(21, 40));

    // In the first row the tab is chosen before the window has ever been shown, and in the second
    // it is switched in a visible window. Both must end with the same complete graphs.
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const MonitorState& state = form.Core().State();
    QCOMPARE(state.FSentHistory.size(), std::size_t(40)); // one sample a line, all kept
    GraphPainter painter;
    // The reference painter takes its separators, units and stale flag from the form's Presenter,
    // since a difference in one of them could change the picture and fail the comparison.
    painter.SetSeparators(form.Presenter().Separators());
    painter.SetUnits(form.Presenter().Units());
    painter.SetCurrentStale(form.Presenter().Stale());
    for (const char* name : {"pbSend", "pbReceive"}) {
        auto* box = Child<QWidget>(form, name);
        QVERIFY(box->isVisible());
        // The whole history, drawn at the box's size the moment the tab is open.
        const QImage expected = painter.Paint(
            box->size(), state, name == QString("pbSend") ? GraphBox::Send : GraphBox::Receive, false);
        // Takes the pixels from the screen and cuts out the box, so it sees what was really
        // painted. QImage comparison includes the format, hence the conversion to RGB32.
        const auto shown = [&] {
            return form.screen()
                ->grabWindow(form.winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32)
                .copy(QRect(box->mapTo(&form, QPoint(0, 0)), box->size()));
        };
        QTRY_VERIFY2(shown() == expected, name);
    }
}

void TestSorvaneFormLayout::aLineRepaintsOnlyWhatChanged_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("paints"); // every widget painted, unless a label changes its width
    QTest::addColumn<QStringList>("placed"); // moves and resizes
    // After "DATA 3048 2548": 2.0 kb/s (~1.0 kb/s) each way.
    QTest::newRow("General, same widths")
        << 0 << QByteArray("DATA 5096 4596\r\n") << QStringList{"received", "sent"} << QStringList{};
    // 1029096 - 3048 = 1026048 bytes is 1002 kb/s, a longer text than 2.0. With the right edge
    // fixed, a wider label gets both a move and a resize, so each name is listed twice. The empty
    // paint list is not compared in this row.
    QTest::newRow("General, wider texts") << 0 << QByteArray("DATA 1029096 1028596\r\n") << QStringList{}
                                          << QStringList{"received", "received", "sent", "sent"};
    QTest::newRow("General, same texts")
        << 0 << QByteArray("IPADDR 10.0.0.7\r\n") << QStringList{} << QStringList{};
    // With the graph tab open, the labels on the hidden "General" page must cause no painting,
    // only the three drawing boxes.
    QTest::newRow("Graph") << 1 << QByteArray("DATA 5096 4596\r\n")
                           << QStringList{"pbIcon", "pbReceive", "pbSend"} << QStringList{};
}

void TestSorvaneFormLayout::aLineRepaintsOnlyWhatChanged()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, paints);
    QFETCH(QStringList, placed);
    QTcpServer server; // the traffic server's place, quiet: the connection stays up
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FakeSettingsStore store(ServerSettings("127.0.0.1", server.serverPort(), "eth0"));
    TSorvaneForm form(store, Environment());
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(tab);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Waiting for the connection keeps its own changes to the window out of the counted period.
    QTRY_VERIFY(form.Socket().Connected());
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");
    // Lets the repaints due to these first lines finish, so that they are not counted for the line
    // under test.
    QTest::qWait(50);

    RepaintCounter counter;
    qApp->installEventFilter(&counter);
    counter.Counting = true;
    form.Lines().csSVRead(line.toStdString());
    // Updates are painted later from the event loop, so the loop has to run before counting stops.
    QTest::qWait(50);
    counter.Counting = false;
    qApp->removeEventFilter(&counter);
    // The order in which widgets are painted or placed does not matter, so both lists are sorted
    // to match the alphabetical rows.
    counter.Paints.sort();
    counter.Placed.sort();
    if (placed.isEmpty())
        QCOMPARE(counter.Paints, paints);
    QCOMPARE(counter.Placed, placed);
    for (const char* name : {"sent", "received"}) {
        auto* label = Child<QLabel>(form, name);
        QCOMPARE(label->size(), label->sizeHint());
        QCOMPARE(label->geometry().right() + 1, label->parentWidget()->width() - 11);
    }
    // What the window shows after the partial repaint is what a whole repaint draws.
    const QImage shown =
        form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // grab() renders the whole form afresh, while grabWindow() reads what is already on screen.
    // Remains of an old text would therefore show up only in the first picture.
    const QImage whole = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    QVERIFY(shown == whole);
    // The value labels draw what lies behind them from a picture: the window looks as with
    // transparent labels of the same text and place.
    for (const char* name : {"status", "ipaddress", "lxinterface", "sent", "received"}) {
        auto* label = Child<QLabel>(form, name);
        auto* plain = new QLabel(label->text(), label->parentWidget());
        plain->setAlignment(label->alignment());
        plain->setGeometry(label->geometry());
        plain->show();
        label->hide();
    }
    QVERIFY(form.grab().toImage().convertToFormat(QImage::Format_RGB32) == whole);
}
// Supplies main() with a QApplication and runs the private slots. Because the Q_OBJECT class is
// declared in a .cpp, its moc output has to be included below it.
QTEST_MAIN(TestSorvaneFormLayout)
#include "TestSorvaneFormLayout.moc"
