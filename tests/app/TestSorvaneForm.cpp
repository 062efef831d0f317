// SPDX-License-Identifier: GPL-3.0-or-later
#include "BringBack.h"
#include "PaintBox.h"
#include "SorvaneConfigForm.h"
#include "SorvaneForm.h"
#include "UsageTab.h"

#include "FakeHttpServer.h"
#include "Fakes.h"
#include "Printing.h"

#include <GraphPainter.h>
#include <StatusPresenter.h>
#include <Version.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

namespace {

/// The main window's caption before any suffix: the product and the version being built.
const std::string Caption{Version::Caption};

// Builds the environment the tests give the form in place of the desktop's own measures. The icon
// width and title-bar height are fixed so that the pixel sizes the tests expect can be computed.
// The tray answer is captured by value, because the lambda is called long after this function has
// returned.
FormEnvironment Environment(int titleBar = 19, bool trayAvailable = true)
{
    FormEnvironment environment;
    environment.IconWidth = 32;
    environment.TitleBarHeight = titleBar;
    environment.TrayAvailable = [trayAvailable] { return trayAvailable; };
    return environment;
}

// Fills in just the connection fields; everything else keeps SettingsRecord's defaults, so a test
// sets LogData, Units or ShowTrafficInTitle on the result itself. A port of std::nullopt leaves
// the port unset, and errorsAreReadable then expects 4664 in its texts. The password given here is
// the one exitWhileConnectedHandlesDisconnect reads back from the socket.
SettingsRecord ServerSettings(const std::string& host, std::optional<std::int32_t> port,
                              const std::string& itf)
{
    SettingsRecord settings;
    settings.Host = host;
    settings.Port = port;
    settings.Interface = itf;
    settings.Password = "pw";
    return settings;
}

// Searches the whole tree below parent by object name and type. A missing child ends the test
// program through qFatal instead of returning null, which is why callers use the result without a
// check. The type takes part in the search, so a widget of the right name but the wrong class also
// counts as missing.
template <typename T> T* Child(QObject& parent, const QString& name)
{
    T* child = parent.findChild<T*>(name);
    if (!child)
        qFatal("no child %s", qPrintable(name));
    return child;
}

// Counts across the application's top-level widgets, not just one form's, so it also sees a box
// left over from elsewhere. The && binds tighter than +=, so each widget adds 0 or 1.
int VisibleMessageBoxes()
{
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
    return n;
}

/// Runs action on the modal dialog that opens next, once it is shown.
void OnNextModal(std::function<void(QWidget*)> action)
{
    // Call this before the call that opens the dialog: exec() blocks its caller, and the nested
    // event loop it runs is what delivers these ticks. The timer has no parent and goes on polling
    // until a visible modal turns up, so the action's captured locals must live until then.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            // The timer is released with deleteLater() rather than delete because this lambda runs
            // inside the timer's own timeout signal. It is scheduled before the action, so an
            // action that returns early on a failed check still leaves no timer behind.
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Each test builds its own settings store and form.
// The store, and any clock or server the form calls back into, is declared before the form so that
// it is destroyed after it. Lines of server text are mostly fed straight into Lines(), so most
// tests need no network.
class TestSorvaneForm : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void controlsAndCaptions_data();
    void controlsAndCaptions();
    void windowAndStatusBar();
    void menuItems_data();
    void menuItems();
    void startsHiddenWithRedTrayIcon();
    void unreadableSettingsAtStartKeepDefinedSize();
    void errorsShareOneMessageBox();
    void graphsFollowWindowSize_data();
    void graphsFollowWindowSize();
    void valueLabelsKeepRightInset();
    void hideTitleBarOnlyWhenNeeded();
    void compactViewRoundTrip_data();
    void compactViewRoundTrip();
    void doubleClickSwitchesView_data();
    void doubleClickSwitchesView();
    void singleClicks_data();
    void singleClicks();
    void leftButtonDragsWindow_data();
    void leftButtonDragsWindow();
    void trayClickShowsWindow_data();
    void trayClickShowsWindow();
    void minimiseHidesToTray_data();
    void minimiseHidesToTray();
    void trayAvailabilityComesFromTheTrayIconByDefault();
    void dialogComesBackWithTheWindow_data();
    void dialogComesBackWithTheWindow();
    void dialogMappedAgainKeepsWaiting_data();
    void dialogMappedAgainKeepsWaiting();
    void errorBoxStaysAboveTheCompactView_data();
    void errorBoxStaysAboveTheCompactView();
    void configurationStopsTimer_data();
    void configurationStopsTimer();
    void aboutOpensModalDialog();
    void showHelpTogglesCheckMark();
    void linesReachTheWidgets();
    void controlsAreMadeAtFirstShow();
    void graphTabShowsTheKeptHistory_data();
    void graphTabShowsTheKeptHistory();
    void aLineRepaintsOnlyWhatChanged_data();
    void aLineRepaintsOnlyWhatChanged();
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

// QtTest calls this after every test function and data row, when the test's form is already gone.
// It removes message boxes that are still top-level widgets, so that VisibleMessageBoxes() in the
// next test does not count them. topLevelWidgets() returns a list of its own, so deleting a box
// does not disturb the loop.
void TestSorvaneForm::cleanup()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget))
            delete widget;
}

// Each row names a control, the object name of its direct parent, its text before any traffic, and
// its position within that parent. Placeholder texts such as "?" and "status" are what the default
// store leaves on the labels; a first start with units but no host shows other texts, see
// firstStartLeadsToTheConfiguration.
void TestSorvaneForm::controlsAndCaptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("position"); // (-1, -1): not checked

    // Used for controls whose place depends on the window size or on their own text. The value
    // labels are checked in valueLabelsKeepRightInset, and pbIcon, pbReceive and lblReceived in
    // graphsFollowWindowSize.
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

void TestSorvaneForm::controlsAndCaptions()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QPoint, position);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());

    // Looked up as a plain QWidget so that one test can serve labels, group boxes, panels and
    // drawing boxes; the casts below then choose which text to compare.
    QWidget* widget = Child<QWidget>(form, name);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // A label is compared by its text and a group box by its title. Anything else has no text to
    // show, so its row must leave the text empty, and a name starting with "pb" must also belong
    // to a PaintBox.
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

void TestSorvaneForm::windowAndStatusBar()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QCOMPARE(form.objectName(), QString("SorvaneForm"));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption));
    // The icon text is separate from the window title and starts as the bare name. Once data
    // arrives it carries the application title, with the rates in front if that option is set; see
    // linesReachTheWidgets and optionsReachTitleAndStatusBar.
    QCOMPARE(form.windowIconText(), QString("Sorvane"));
    QCOMPARE(form.Presenter().BaseCaption(), Caption);
    QVERIFY(!form.windowIcon().isNull());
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
    QCOMPARE(pages->currentIndex(), 0);

    auto* statusBar = Child<QStatusBar>(form, "sbSV");
    QCOMPARE(form.statusBar(), statusBar);
    QCOMPARE(statusBar->maximumHeight(), 19);
    QVERIFY(!statusBar->isSizeGripEnabled());
    form.show();
    // The panels' geometry is settled by the layout once the window is up, so the widths below are
    // read after exposure.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLabel* panels[3];
    for (int i = 0; i < 3; ++i) {
        panels[i] = Child<QLabel>(*statusBar, QString("sbSVPanel%1").arg(i));
        QCOMPARE(panels[i]->text(), QString());
    }
    // Two widths show that the first two panels stay at 100 pixels while the third absorbs the
    // difference. QTRY is used for the first checks because a resize and the layout that follows
    // it pass through the event loop.
    for (int width : {400, 640}) {
        form.SetOuterSize(QSize(width, 299));
        QTRY_COMPARE(form.OuterSize().width(), width);
        QTRY_COMPARE(panels[0]->width(), 100);
        QCOMPARE(panels[1]->width(), 100);
        // The last panel takes the rest of the bar, up to the window's right edge.
        QCOMPARE(panels[2]->mapTo(&form, QPoint(panels[2]->width(), 0)).x(), form.width());
        QVERIFY(panels[2]->x() > panels[1]->geometry().right());
    }
    // A total too long for 100 pixels (past 1024 TB the number grows) widens its panel.
    form.Core().SetDisplayText(DisplayField::Panel1, "Recv: 2,048,000.00TB");
    // The new text changes the panel's size hint, and the layout answers that on a later event,
    // hence the retry. The next lines check that the panel is at least as wide as its text needs
    // and that the last panel still ends at the window's edge.
    QTRY_VERIFY(panels[1]->width() > 100);
    QVERIFY(panels[1]->width() >= panels[1]->sizeHint().width());
    QCOMPARE(panels[2]->mapTo(&form, QPoint(panels[2]->width(), 0)).x(), form.width());
    QCOMPARE(Child<QWidget>(form, "Bevel1")->maximumHeight(), 2);
}

// Separators are listed in both columns, so that index i means the same entry in items, texts and
// the menu's own action list. The empty text beside a "-" is just a filler and is not compared.
void TestSorvaneForm::menuItems_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items"); // object names, "-" for a separator
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("File1") << "File1" << QStringList{"Configuration1", "-", "Exit1"}
                           << QStringList{"&Configuration...", "", "&Exit"};
    QTest::newRow("Help1") << "Help1" << QStringList{"Showhelp1", "-", "About1"}
                           << QStringList{"&Show help", "", "&About..."};
}

void TestSorvaneForm::menuItems()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QFETCH(QStringList, texts);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* bar = Child<QMenuBar>(form, "MainMenu1");
    QCOMPARE(form.menuBar(), bar);
    // The two menus are read by position in the bar, so this checks their order as well as their
    // names. The order does not depend on the data row and is checked for both.
    const QStringList menus{bar->actions()[0]->menu()->objectName(), bar->actions()[1]->menu()->objectName()};
    QCOMPARE(menus, (QStringList{"File1", "Help1"}));
    QCOMPARE(Child<QMenu>(form, "File1")->title(), QString("&File"));
    QCOMPARE(Child<QMenu>(form, "Help1")->title(), QString("&Help"));

    const QList<QAction*> actions = Child<QMenu>(form, menu)->actions();
    QCOMPARE(actions.size(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        // A separator is checked for being one and nothing more; its name and text are skipped.
        // Among the real entries Showhelp1 is the one that must be checkable, and at the start no
        // entry may be checked.
        QCOMPARE(actions[i]->isSeparator(), items[i] == "-");
        if (items[i] != "-") {
            QCOMPARE(actions[i]->objectName(), items[i]);
            QCOMPARE(actions[i]->text(), texts[i]);
            QCOMPARE(actions[i]->isCheckable(), items[i] == "Showhelp1");
            QVERIFY(!actions[i]->isChecked());
        }
    }
}

// Describes the state right after construction, before the event loop has run: hidden window, tray
// icon shown, timer running at 10 seconds, full view at 400 x 299. Other tests take this state as
// their starting point.
void TestSorvaneForm::startsHiddenWithRedTrayIcon()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QVERIFY(!form.isVisible());
    QCOMPARE(store.Loads, 1); // ResetAndConnect ran
    QVERIFY(form.Tray().Active());
    QVERIFY(form.Tray().Shown());
    // The 32 x 32 size follows from the IconWidth in Environment(). The three sample points lie in
    // the upper left, lower right and upper right, so together they show two red squares on a
    // diagonal with a transparent corner beside them.
    const QImage& icon = form.Tray().Icon();
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(icon.pixel(8, 8), qRgb(240, 0, 0));   // inside the sent square
    QCOMPARE(icon.pixel(24, 24), qRgb(240, 0, 0)); // inside the received square
    QCOMPARE(qAlpha(icon.pixel(28, 2)), 0);        // outside both
    QVERIFY2(!form.Core().State().FError, "the error look is for the first icon only");
    QVERIFY(form.Timer().isActive());
    QCOMPARE(form.Timer().interval(), 10000);
    QVERIFY(form.FullView());
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [] "));
    QVERIFY(!form.Errors().IsOpen());
}

// A settings load that reports an error must still leave a usable program: tray icon shown, timer
// running. The window then stays at 513 x 313 with FullView() false, whereas a normal start ends
// at 400 x 299 with the full view set.
void TestSorvaneForm::unreadableSettingsAtStartKeepDefinedSize()
{
    FakeSettingsStore store;
    store.Stored.Error = "Invalid data type for 'Port'";
    TSorvaneForm form(store, Environment());
    QVERIFY(form.Errors().IsOpen());
    QCOMPARE(form.Errors().Text(), QString("Invalid data type for 'Port'"));
    // The window is hidden in the tray: the box opens in the middle of the screen.
    QVERIFY(!form.isVisible());
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(form.Errors().Box()->isVisible());
    // QRect::center() rounds to whole pixels, so a box of even width or height can be half a pixel
    // off. A total distance of one pixel is accepted for that, and the message prints the offset
    // when it is larger.
    const QPoint offCentre = form.Errors().Box()->frameGeometry().center() - screen.center();
    QVERIFY2(offCentre.manhattanLength() <= 1,
             qPrintable(QString("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    QVERIFY(!form.FullView());
    QCOMPARE(form.OuterSize(), QSize(513, 313));
    QVERIFY(form.Tray().Shown());
    QVERIFY(form.Timer().isActive());
}

// While an error box is open, further errors replace its text instead of opening more boxes.
// Without this, a program left alone with unreadable settings would pile up one box for every
// 10-second tick.
void TestSorvaneForm::errorsShareOneMessageBox()
{
    FakeSettingsStore store;
    store.Stored.Error = "Invalid data type for 'Port'";
    TSorvaneForm form(store, Environment());
    QCOMPARE(VisibleMessageBoxes(), 1);
    store.Stored.Error = "Invalid data type for 'Host'";
    for (int tick = 0; tick < 3; ++tick)
        form.Core().Timer1Timer(); // not connected: every tick resets and reloads
    // One load from the constructor and one for each of the three ticks. This proves that the
    // error really came up four times, so the single box below is not explained by ticks that did
    // nothing.
    QCOMPARE(store.Loads, 4);
    QCOMPARE(VisibleMessageBoxes(), 1);
    QCOMPARE(form.Errors().Text(), QString("Invalid data type for 'Host'"));

    // Closing the box must make room for the next error. The retry waits until the box is no
    // longer visible before the next tick reports the error again.
    form.Errors().Box()->accept();
    QTRY_COMPARE(VisibleMessageBoxes(), 0);
    form.Core().Timer1Timer();
    QCOMPARE(VisibleMessageBoxes(), 1); // a new box once the last one is gone
}

// The columns follow from the outer size. Each graph is (width - 72) / 2 wide: (400 - 72) / 2 =
// 164 and (640 - 72) / 2 = 284. The height is the outer height less 119, so 299 gives 180 and 400
// gives 281. From left to right: 6 pixels, the graph, 8 pixels, the 32-pixel icon box, 6 pixels
// and the second graph, which ends 20 pixels short of the outer width.
void TestSorvaneForm::graphsFollowWindowSize_data()
{
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QRect>("send");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QRect>("receive");
    QTest::newRow("start size") << QSize(400, 299) << QRect(6, 20, 164, 180) << QRect(178, 20, 32, 180)
                                << QRect(216, 20, 164, 180);
    QTest::newRow("minimum width") << QSize(200, 299) << QRect(6, 20, 64, 180) << QRect(78, 20, 32, 180)
                                   << QRect(116, 20, 64, 180);
    QTest::newRow("larger") << QSize(640, 400) << QRect(6, 20, 284, 281) << QRect(298, 20, 32, 281)
                            << QRect(336, 20, 284, 281);
}

void TestSorvaneForm::graphsFollowWindowSize()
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
    // The geometry below is compared without retries, so the wait for the new size has to come
    // first.
    QTRY_COMPARE(form.OuterSize(), outer);

    QCOMPARE(Child<QWidget>(form, "pbSend")->geometry(), send);
    QCOMPARE(Child<QWidget>(form, "pbIcon")->geometry(), icon);
    QCOMPARE(Child<QWidget>(form, "pbReceive")->geometry(), receive);
    QCOMPARE(Child<QWidget>(form, "lblReceived")->x(), receive.left());
    // The monitor and the presenter hold the graph sizes apart from the widgets. All three must
    // agree after a resize, since the pictures are made from these numbers and not from the
    // widgets themselves.
    QCOMPARE(form.Core().SendGraphWidth(), send.width());
    QCOMPARE(form.Core().ReceiveGraphWidth(), receive.width());
    QCOMPARE(form.Presenter().GraphSize(GraphBox::Send), send.size());
    QCOMPARE(form.Presenter().IconBoxSize(), icon.size());
}

// The value labels are aligned by their right edge, so a label has to move whenever its text or
// its box changes width. The test goes through a resize, a text change while shown and a text
// change while hidden.
void TestSorvaneForm::valueLabelsKeepRightInset()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int width : {400, 600}) {
        form.SetOuterSize(QSize(width, 299));
        QTRY_COMPARE(form.OuterSize().width(), width);
        auto* box = Child<QGroupBox>(form, "grpcon");
        // The box starts 8 pixels from the left of the panel and ends 9 pixels before its right
        // side, so its width follows the panel's at any window size.
        QCOMPARE(box->width(), Child<QWidget>(form, "Panel1")->width() - 8 - 9);
        for (const char* name : {"status", "ipaddress", "lxinterface"}) {
            auto* label = Child<QLabel>(*box, name);
            // QRect::right() is left + width - 1, so 1 is added to get the edge just past the
            // label. That edge must lie 11 pixels inside the box; the same formula is used for the
            // other value labels in this and later tests.
            QCOMPARE(label->geometry().right() + 1, box->width() - 11);
        }
    }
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
        // The width must equal the size hint of the new text. A right edge in the correct place
        // would not be enough, since a label left at its old width could still end there.
        QCOMPARE(shown->width(), shown->sizeHint().width());
    }
}

// With a 23-pixel title bar, hiding it takes the outer height from 299 to 276 and showing it
// brings back 299. Each request is also made when it already holds, which must change neither the
// size nor the flags; otherwise repeated calls would shrink or grow the window step by step.
void TestSorvaneForm::hideTitleBarOnlyWhenNeeded()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment(23));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetOuterSize(QSize(400, 299));
    QTRY_COMPARE(form.OuterSize(), QSize(400, 299));

    form.HideTitleBar(false); // already there: nothing changes
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The sizes after each call are compared without retries, so OuterSize() has to give the new
    // value as soon as HideTitleBar() returns, before the window system has answered.
    form.HideTitleBar(true);
    QCOMPARE(form.OuterSize(), QSize(400, 276));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    form.HideTitleBar(true); // already gone
    QCOMPARE(form.OuterSize(), QSize(400, 276));
    form.HideTitleBar(false);
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestSorvaneForm::compactViewRoundTrip_data()
{
    QTest::addColumn<int>("titleBar");
    QTest::newRow("19-pixel title bar") << 19;
    QTest::newRow("23-pixel title bar") << 23;
}

// Goes from the full view to the compact one and back with pnlOnlyClick(), which switches the view
// each time it is called. Two title-bar heights are used because at 19 pixels the title bar and
// the status bar are equally high, and a mix-up between the two would not show.
void TestSorvaneForm::compactViewRoundTrip()
{
    QFETCH(int, titleBar);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment(titleBar));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetOuterSize(QSize(400, 299));
    QTRY_COMPARE(form.OuterSize(), QSize(400, 299));
    auto* pages = Child<QTabWidget>(form, "pagemain");
    // The Graph tab is opened first so that the checks of the current index show the tab surviving
    // both switches; at index 0 a reset to the first tab would go unnoticed.
    pages->setCurrentIndex(1);

    form.pnlOnlyClick();
    QVERIFY(!form.FullView());
    QVERIFY(form.isVisible());
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // A menu is hidden through its menuAction(), because that is the entry in the menu bar; the
    // QMenu itself is a popup and is invisible most of the time anyway.
    QVERIFY(!Child<QMenu>(form, "File1")->menuAction()->isVisible());
    QVERIFY(!Child<QMenu>(form, "Help1")->menuAction()->isVisible());
    QVERIFY(!Child<QStatusBar>(form, "sbSV")->isVisible());
    QCOMPARE(pages->currentIndex(), 1); // the open tab stays
    // OuterSize() must be right at once, while the real window size on the next line may need an
    // event to follow. For a 23-pixel title bar both end at 400 x 276, and the graph at 180 + 19 +
    // 30 - 23 = 206 pixels.
    QCOMPARE(form.OuterSize(), QSize(400, 299 - titleBar));
    QTRY_COMPARE(form.size(), QSize(400, 299 - titleBar)); // no frame in the compact view
    // The graphs gain the status bar's height + 30 and lose the title bar.
    QCOMPARE(Child<QWidget>(form, "pbSend")->height(), 180 + 19 + 30 - titleBar);

    form.pnlOnlyClick();
    QVERIFY(form.FullView());
    QVERIFY(form.isVisible());
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(Child<QMenu>(form, "File1")->menuAction()->isVisible());
    // The menus and the status bar come back together with the frame, and the window no longer
    // stays on top.
    QVERIFY(Child<QStatusBar>(form, "sbSV")->isVisible());
    QCOMPARE(pages->currentIndex(), 1);
    // Back with the title bar at unchanged outer height, then 19 more.
    QCOMPARE(form.OuterSize(), QSize(400, 299 - titleBar + 19));
    // The result depends on the title bar. At 19 pixels the outer height returns to 299 and the
    // graph to 180. At 23 pixels it becomes 299 - 23 + 19 = 295, and the graph 295 - 119 = 176, so
    // the full view ends 4 pixels lower than it began.
    QCOMPARE(Child<QWidget>(form, "pbSend")->height(), 299 - titleBar + 19 - 20 - 50 - 19 - 30);
}

// The second column is the tab that holds the target: a widget on a closed tab is not visible, so
// the tab is opened before the clicks. Label1 sits inside grpcon and shows that a double click on
// a label works too.
void TestSorvaneForm::doubleClickSwitchesView_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("tab");
    for (const char* name : {"pbSend", "pbReceive", "pbIcon"})
        QTest::newRow(name) << name << 1;
    for (const char* name : {"Panel1", "grpcon", "GroupBox1", "Label1"})
        QTest::newRow(name) << name << 0;
}

void TestSorvaneForm::doubleClickSwitchesView()
{
    QFETCH(QString, target);
    QFETCH(int, tab);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(tab);
    QWidget* widget = Child<QWidget>(form, target);
    // The point is near the bottom right corner so that it hits the box itself. It is computed
    // once, in the full view, and used again after the switch to the compact view.
    const QPoint inside(widget->width() - 3, widget->height() - 3); // away from the labels on the boxes

    QTest::mouseDClick(widget, Qt::LeftButton, {}, inside);
    QVERIFY(!form.FullView());
    QTest::mouseDClick(Child<QWidget>(form, target), Qt::LeftButton, {}, inside);
    QVERIFY(form.FullView());
}

// One left click switches the view only on the empty part of pnlOnly. The drawing boxes on top of
// it must not pass their single clicks on, as a press there may be the start of a drag or the
// first half of a double click.
void TestSorvaneForm::singleClicks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("switches");
    QTest::newRow("graph") << "pbSend" << int(Qt::LeftButton) << false;
    QTest::newRow("icon box") << "pbIcon" << int(Qt::LeftButton) << false;
    QTest::newRow("empty part of the Graph tab") << "pnlOnly" << int(Qt::LeftButton) << true;
    QTest::newRow("right button on the Graph tab") << "pnlOnly" << int(Qt::RightButton) << false;
}

void TestSorvaneForm::singleClicks()
{
    QFETCH(QString, target);
    QFETCH(int, button);
    QFETCH(bool, switches);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(1);
    QWidget* widget = Child<QWidget>(form, target);
    // The drawing boxes start at x = 6, so x = 3 near the bottom hits bare pnlOnly. For the
    // drawing boxes themselves, (5, 5) is well inside.
    const QPoint spot = target == "pnlOnly" ? QPoint(3, widget->height() - 3) : QPoint(5, 5);
    QTest::mouseClick(widget, static_cast<Qt::MouseButton>(button), {}, spot);
    // The form starts in the full view, so FullView() must have become false exactly in the rows
    // that switch.
    QCOMPARE(form.FullView(), !switches);
}

void TestSorvaneForm::leftButtonDragsWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right") << int(Qt::RightButton) << false;
}

// Presses at (10, 10), moves to (40, 30) and releases there. With the left button the window must
// follow by the difference, (30, 20); with the right button it must stay where it was.
void TestSorvaneForm::leftButtonDragsWindow()
{
    QFETCH(int, button);
    QFETCH(bool, moves);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(1);
    const QPoint before = form.pos();
    QWidget* graph = Child<QWidget>(form, "pbSend");
    const auto pressed = static_cast<Qt::MouseButton>(button);

    // Without a window manager the window follows the pointer itself.
    QTest::mousePress(graph, pressed, {}, QPoint(10, 10));
    // The event is built by hand so that it carries the held button. For a move, the button that
    // caused the event is NoButton, and the pressed one goes into the set of buttons that are
    // down. The global position is what tells the distance when the window itself moves.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), graph->mapToGlobal(QPointF(40, 30)), Qt::NoButton,
                     pressed, {});
    QApplication::sendEvent(graph, &move);
    QTest::mouseRelease(graph, pressed, {}, QPoint(40, 30));
    QCOMPARE(form.pos(), moves ? before + QPoint(30, 20) : before);
    QVERIFY2(form.FullView(), "a drag is no click");
}

void TestSorvaneForm::trayClickShowsWindow_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("left") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("right") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("double") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << false;
}

// The signal is emitted on the QSystemTrayIcon found under Tray(), which stands in for a real
// click on a panel. Left, right and double clicks show the window, and the middle button leaves it
// hidden. A shown window must not be minimised either, or the user would still see nothing.
void TestSorvaneForm::trayClickShowsWindow()
{
    QFETCH(int, reason);
    QFETCH(bool, shows);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* tray = form.Tray().findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    emit tray->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(form.isVisible(), shows);
    if (shows)
        QVERIFY(!form.isMinimized());
}

void TestSorvaneForm::trayAvailabilityComesFromTheTrayIconByDefault()
{
    FakeSettingsStore store;
    FormEnvironment environment = Environment();
    // With no function supplied, the form fills in one of its own. The checks below show that the
    // environment then holds a callable and that it gives the same answer as the tray icon's
    // OnTray().
    environment.TrayAvailable = nullptr; // as on the desktop: the tray icon answers
    TSorvaneForm form(store, environment);
    QVERIFY(form.Environment().TrayAvailable);
    // Offscreen there is no X11 tray and the icon is on no panel.
    QCOMPARE(form.Environment().TrayAvailable(), form.Tray().OnTray());
    QVERIFY(!form.TrayAvailable());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    // A window that wrongly hides itself does so on a later event. The 50 milliseconds give that
    // event time to arrive before the visibility is checked.
    QTest::qWait(50);
    QVERIFY2(form.isVisible(), "without a tray the window must stay reachable");
}

void TestSorvaneForm::minimiseHidesToTray_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("desktop with a tray") << true;
    QTest::newRow("desktop without a tray") << false;
}

// Minimising hides the window when there is a tray to bring it back from, and leaves it alone when
// there is none. The first case also checks the way back, where the window must be visible and no
// longer minimised.
void TestSorvaneForm::minimiseHidesToTray()
{
    QFETCH(bool, trayAvailable);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment(19, trayAvailable));
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    if (trayAvailable) {
        QTRY_VERIFY(!form.isVisible());
        form.tiSVClick();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
    } else {
        QTest::qWait(50);
        QVERIFY2(form.isVisible(), "without a tray the window must stay reachable");
    }
}

// Three dialogs times four ways of leaving give twelve rows. The row name joins both parts, so
// that a failure says which pair went wrong.
void TestSorvaneForm::dialogComesBackWithTheWindow_data()
{
    QTest::addColumn<QString>("dialog"); // a menu command, or "error" for the error box
    QTest::addColumn<QString>("away");   // how the window went out of sight
    for (const char* dialog : {"Configuration1", "About1", "error"})
        for (const char* away : {"minimise", "hide", "compact then hide", "dialog minimised too"})
            QTest::addRow("%s, %s", dialog, away) << QString(dialog) << QString(away);
}

// Takes the window out of sight while a dialog is open and brings it back from the tray. If the
// dialog stayed hidden, the window would be blocked by something the user cannot see or answer.
void TestSorvaneForm::dialogComesBackWithTheWindow()
{
    QFETCH(QString, dialog);
    QFETCH(QString, away);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Another window of the program, as the X11 tray icon is one: it must keep answering.
    QPushButton other(QStringLiteral("tray"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy otherClicked(&other, &QPushButton::clicked);

    bool checked = false;
    // Used for both kinds of dialog. QVERIFY and QCOMPARE leave just the function they stand in,
    // so a failure in here does not stop the test itself. That is why checked is set on the last
    // line and tested again at the end.
    auto check = [&](QWidget* box) {
        if (away == "compact then hide") {
            form.pnlOnlyClick();
            form.hide();
        } else if (away == "hide") {
            form.hide();
        } else {
            form.showMinimized();
            // Minimising turns into hiding on a later event. Going on before that would bring back
            // a window that had not left yet, and the test would prove nothing.
            QTRY_VERIFY(!form.isVisible()); // hidden to the tray
            if (away == "dialog minimised too")
                box->showMinimized(); // as a window manager does with a transient of an iconified window
        }
        // Through the window system, where a modal window blocks the input of the windows it blocks.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
        // One click must have arrived, which shows that the open dialog does not block the
        // program's other windows. If it did, the tray icon could not be used to bring the window
        // back.
        QCOMPARE(otherClicked.count(), 1);
        form.tiSVClick();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QVERIFY2(box->isVisible() && !box->isMinimized(), "the dialog comes back with the window");
        if (dialog != "error")
            QCOMPARE(QApplication::activeModalWidget(), box);
        checked = true;
    };
    // ShowErrorText() returns while its box stays open, so the check can run right after it. The
    // menu commands return only when their dialog has closed, so their check has to be handed to
    // OnNextModal() before the command is triggered.
    if (dialog == "error") {
        form.ShowErrorText(QStringLiteral("TCP Error: 10061"));
        QMessageBox* box = form.Errors().Box();
        QVERIFY(box);
        check(box);
        box->close();
    } else {
        OnNextModal([&](QWidget* modal) {
            check(modal);
            modal->close();
        });
        Child<QAction>(form, dialog)->trigger();
    }
    QVERIFY(checked);
    QVERIFY(form.isVisible());
}

void TestSorvaneForm::dialogMappedAgainKeepsWaiting_data()
{
    QTest::addColumn<QString>("dialog"); // the menu command
    QTest::addColumn<QString>("button"); // pressed once the dialog has been mapped anew
    QTest::addColumn<int>("saved");
    QTest::newRow("Configuration, OK") << "Configuration1"
                                       << "btnOK" << 1;
    QTest::newRow("About, Close") << "About1"
                                  << "btnClose" << 0;
}

// The two rows differ in what the answer does: OK in the configuration must save the settings
// once, Close in the about box saves nothing. The count of saved records shows that the button
// pressed after the remapping still took effect.
void TestSorvaneForm::dialogMappedAgainKeepsWaiting()
{
    // Under Wayland the way back maps an open dialog anew (out of sway's scratchpad): it must stay
    // open, modal, and its exec() must go on waiting for the answer, which then counts.
    QFETCH(QString, dialog);
    QFETCH(QString, button);
    QFETCH(int, saved);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A QPointer turns null by itself when its widget is destroyed. This lets the end of the test
    // check that the dialog was deleted without touching a dangling pointer.
    QPointer<QWidget> shown;
    bool answered = false;
    OnNextModal([&](QWidget* modal) {
        shown = modal;
        MapAgain(modal);
        MapAgain(modal);
        // Answered from the dialog's own event loop later, only if the dialog is still there.
        QTimer::singleShot(200, modal, [&answered, &button, modal] {
            if (modal->isVisible() && QApplication::activeModalWidget() == modal) {
                answered = true;
                modal->findChild<QPushButton*>(button)->click();
            }
        });
    });
    Child<QAction>(form, dialog)->trigger();
    // trigger() returns when the dialog's event loop ends. If the remapping had ended it early,
    // control would arrive here before the answer was given, with answered still false.
    QVERIFY2(answered, "the dialog did not wait, open and modal, for its answer after it was mapped anew");
    QCOMPARE(store.Saved.size(), std::size_t(saved));
    QVERIFY(!shown); // gone with its answer
    QVERIFY(form.Timer().isActive());
}

void TestSorvaneForm::errorBoxStaysAboveTheCompactView_data()
{
    QTest::addColumn<bool>("compact");
    QTest::newRow("full view") << false;
    QTest::newRow("compact view") << true;
}

void TestSorvaneForm::errorBoxStaysAboveTheCompactView()
{
    // The compact view keeps the window above the others: a box of its own that is not kept above
    // too opens under it, unseen, and blocks it.
    QFETCH(bool, compact);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (compact)
        form.pnlOnlyClick();
    // Checks the premise first: the window is kept on top in the compact view and not in the full
    // view. The box opened next has to carry the same flag.
    QCOMPARE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), compact);
    form.ShowErrorText(QStringLiteral("TCP Error: 10061"));
    QMessageBox* box = form.Errors().Box();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), compact);
    // Window-modal means that the box blocks the form it belongs to and leaves the program's other
    // top-level windows usable.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    box->close();
}

void TestSorvaneForm::configurationStopsTimer_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// The timer must rest while the configuration is open, since a tick without a connection resets
// and reloads the settings. It has to run again afterwards, whether the dialog was accepted or
// cancelled.
void TestSorvaneForm::configurationStopsTimer()
{
    QFETCH(bool, ok);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QCOMPARE(store.Loads, 1);
    // Starts as true, the wrong answer, so that the test fails if the action never runs. The empty
    // dialogName serves the same purpose.
    bool timerRanDuringDialog = true;
    QString dialogName;
    OnNextModal([&](QWidget* modal) {
        dialogName = modal->objectName();
        timerRanDuringDialog = form.Timer().isActive();
        auto* button = modal->findChild<QPushButton*>(ok ? "btnOK" : "btnCancel");
        QVERIFY(button);
        button->click();
    });
    Child<QAction>(form, "Configuration1")->trigger();

    QCOMPARE(dialogName, QString("SorvaneConfigForm"));
    QVERIFY(!timerRanDuringDialog);
    QVERIFY(form.Timer().isActive());
    QCOMPARE(store.Saved.size(), std::size_t(ok ? 1 : 0));
    // The dialog loads once; OK also resets and reconnects, which loads again.
    QCOMPARE(store.Loads, ok ? 3 : 2);
    // The dialog must be gone from the form's children after use; otherwise each opening would
    // leave one more behind.
    QVERIFY(!form.findChild<TSorvaneConfigForm*>());
}

// Opens the about box from its menu entry and closes it with its own button. Afterwards no modal
// widget may remain and the timer must be running.
void TestSorvaneForm::aboutOpensModalDialog()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    QString dialogName;
    OnNextModal([&](QWidget* modal) {
        dialogName = modal->objectName();
        modal->findChild<QPushButton*>("btnClose")->click();
    });
    Child<QAction>(form, "About1")->trigger();
    QCOMPARE(dialogName, QString("AboutForm"));
    QVERIFY(form.Timer().isActive());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestSorvaneForm::showHelpTogglesCheckMark()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* item = Child<QAction>(form, "Showhelp1");
    // Called directly, the handler has to change both the check mark and the presenter's setting.
    form.Showhelp1Click();
    QVERIFY(item->isChecked());
    QVERIFY(form.Presenter().ShowHelp());
    // Triggering a checkable action flips its mark before the handler is told. If the handler then
    // simply flipped it again the item would stay checked, so these two checks cover a path the
    // direct call does not.
    item->trigger(); // from the menu
    QVERIFY(!item->isChecked());
    QVERIFY(!form.Presenter().ShowHelp());
}

// Feeds server lines and follows them to the labels, title, tray hint, tray icon and graph
// picture. The first number of a DATA line is the received total and the second the sent one. Both
// grow by 2048 bytes here, which is 2.0 kb/s for one second. The first line has nothing to compare
// with and counts as 0, so the average is (0 + 2.0) / 2 = 1.0.
void TestSorvaneForm::linesReachTheWidgets()
{
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, Environment());
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");

    QCOMPARE(Child<QLabel>(form, "ipaddress")->text(), QString("10.0.0.7"));
    QCOMPARE(Child<QLabel>(form, "lxinterface")->text(), QString("eth0"));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - eth0"));
    QCOMPARE(Child<QLabel>(form, "sent")->text(), QString("2.0 kb/s (~1.0 kb/s)"));
    QCOMPARE(Child<QLabel>(form, "received")->text(), QString("2.0 kb/s (~1.0 kb/s)"));
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [10.0.0.2] eth0\nSent: 2.0 kb/s\nRecv: 2.0 kb/s"));
    QCOMPARE(form.Tray().Icon().pixel(8, 8), qRgb(0, 240, 0)); // busy
    const QImage& graph = form.Presenter().Image(Picture::SendGraph);
    QCOMPARE(graph.size(), Child<QWidget>(form, "pbSend")->size());

    QCOMPARE(form.windowIconText(), QString::fromStdString(Caption)); // the application title
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Child<QLabel>(form, QString("sbSVPanel%1").arg(i))->text(), QString()); // no "Log data"

    // An ERROR line puts the error between the caption and the interface name in the title, sets
    // the status label and clears the reported address to 0.0.0.0.
    form.Lines().csSVRead("ERROR\r\n");
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - ERROR: Invalid interface - eth0"));
    QCOMPARE(Child<QLabel>(form, "status")->text(), QString("Invalid interface"));
    QCOMPARE(Child<QLabel>(form, "ipaddress")->text(), QString("0.0.0.0"));
}

// With WindowAtFirstShow set, the form builds its controls on first show instead of in the
// constructor. The test sends lines and switches the help on while there are no controls, then
// checks that none of it is lost.
void TestSorvaneForm::controlsAreMadeAtFirstShow()
{
    QTcpServer server; // the traffic server's place, quiet
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SettingsRecord settings = ServerSettings("127.0.0.1", server.serverPort(), "eth0");
    settings.LogData = true;
    FakeSettingsStore store(settings);
    FormEnvironment environment = Environment();
    // Has to be set before the form is constructed, because the constructor is where the controls
    // would otherwise be made.
    environment.WindowAtFirstShow = true;
    TSorvaneForm form(store, environment);
    // Hidden: the monitor, its tray icon and its graphs' sizes, no controls.
    QVERIFY(form.findChildren<QWidget*>().isEmpty());
    QVERIFY(form.Tray().Shown());
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption));
    QCOMPARE(form.OuterSize(), QSize(400, 299));
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");
    // The graph size is known although there is no widget yet, and it equals the pbSend geometry
    // found after the show. The history can therefore be kept and drawn without waiting for the
    // window.
    QCOMPARE(form.Presenter().GraphSize(GraphBox::Send), QSize(164, 180));
    QCOMPARE(form.Core().State().FSentHistory.size(), std::size_t{2});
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
    // A further line must reach the new controls directly. It adds another 2048 bytes, so the
    // average over the three samples is (0 + 2.0 + 2.0) / 3, shown as 1.3.
    form.Lines().csSVRead("DATA 5096 4596\r\n");
    QCOMPARE(sent->text(), QString("2.0 kb/s (~1.3 kb/s)"));
}

/// Records paint events by widget, and moves and resizes, while Counting is set.
class RepaintCounter : public QObject
{
public:
    // Meant to be installed on the application, where it sees the events of every object, hence
    // the test for widgets. It returns false so that each event still reaches its receiver;
    // otherwise the counted repaint would not take place.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (Counting && watched->isWidgetType()) {
            if (event->type() == QEvent::Paint)
                Paints.append(watched->objectName());
            else if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                Placed.append(watched->objectName());
        }
        return false;
    }
    // Off until the caller sets it, so that paints and moves from showing the window are not
    // recorded.
    bool Counting = false;
    QStringList Paints;
    QStringList Placed;
};

void TestSorvaneForm::graphTabShowsTheKeptHistory_data()
{
    QTest::addColumn<bool>("shownBefore"); // the "General" tab shown, and the window resized, meanwhile
    QTest::newRow("hidden while the lines came") << false;
    QTest::newRow("General tab shown and resized while the lines came") << true;
}

// The graphs need not be drawn while their tab is closed, but opening it must show the complete
// history at the current size. The expected picture is drawn from the monitor's state by a
// separate GraphPainter and compared with what is on the screen.
void TestSorvaneForm::graphTabShowsTheKeptHistory()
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
        // The totals are running sums. For i = 1, 2, 3 the first number is 1000, 4000, 9000, so
        // the differences are 3000 and then 5000, rising with each line. The second number grows
        // by a steady 700.
        for (std::int64_t i = from; i <= to; ++i) // varying rates, so that every bar differs
            text += "DATA " + std::to_string(i * i * 1000) + " " + std::to_string(i * 700) + "\r\n";
        return text;
    };
    form.Lines().csSVRead(lines(1, 20));
    if (shownBefore) {
        form.SetOuterSize(QSize(420, 310)); // a new box size while the graphs are owed
        QTRY_COMPARE(form.OuterSize(), QSize(420, 310));
    }
    // Continues from 21, so the totals go on rising across the resize and the 40 lines form one
    // unbroken history.
    form.Lines().csSVRead(lines(21, 40));

    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const MonitorState& state = form.Core().State();
    QCOMPARE(state.FSentHistory.size(), std::size_t(40)); // one sample a line, all kept
    // The separate painter needs the same separators, units and stale flag as the presenter. A
    // difference in one of them would change the captions or colours and make the comparison fail
    // for a reason other than the history.
    GraphPainter painter;
    painter.SetSeparators(form.Presenter().Separators());
    painter.SetUnits(form.Presenter().Units());
    painter.SetCurrentStale(form.Presenter().Stale());
    for (const char* name : {"pbSend", "pbReceive"}) {
        auto* box = Child<QWidget>(form, name);
        QVERIFY(box->isVisible());
        // The whole history, drawn at the box's size the moment the tab is open.
        const QImage expected = painter.Paint(
            box->size(), state, name == QString("pbSend") ? GraphBox::Send : GraphBox::Receive, false);
        // Takes the pixels from the screen instead of calling grab(), since grab() would make the
        // widgets paint anew and hide a missing repaint. Both pictures use a format without alpha,
        // so that the comparison depends on colours alone.
        const auto shown = [&] {
            return form.screen()
                ->grabWindow(form.winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32)
                .copy(QRect(box->mapTo(&form, QPoint(0, 0)), box->size()));
        };
        // The lambda grabs the screen again at each attempt, so the comparison waits for the first
        // paint to arrive. The box's name serves as the failure message.
        QTRY_VERIFY2(shown() == expected, name);
    }
}

void TestSorvaneForm::aLineRepaintsOnlyWhatChanged_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("paints"); // every widget painted, unless a label changes its width
    QTest::addColumn<QStringList>("placed"); // moves and resizes
    // After "DATA 3048 2548": 2.0 kb/s (~1.0 kb/s) each way.
    QTest::newRow("General, same widths")
        << 0 << QByteArray("DATA 5096 4596\r\n") << QStringList{"received", "sent"} << QStringList{};
    // The step is 1029096 - 3048 = 1026048 bytes, or 1002.0 kb/s, which makes the text wider. Each
    // label then gets one move and one resize, so each name appears twice. The paints column is
    // empty because it is not compared in this row.
    QTest::newRow("General, wider texts") << 0 << QByteArray("DATA 1029096 1028596\r\n") << QStringList{}
                                          << QStringList{"received", "received", "sent", "sent"};
    QTest::newRow("General, same texts")
        << 0 << QByteArray("IPADDR 10.0.0.7\r\n") << QStringList{} << QStringList{};
    // On the Graph tab the three drawing boxes are repainted and the labels of the closed tab are
    // not. In the row above, the address is the one already shown, so nothing may be repainted.
    QTest::newRow("Graph") << 1 << QByteArray("DATA 5096 4596\r\n")
                           << QStringList{"pbIcon", "pbReceive", "pbSend"} << QStringList{};
}

// Counts what a single line causes in the window, then proves that the small repaint was enough by
// comparing the screen with a complete one. A repaint that skips too much would show up in the
// second part, one that does too much in the first.
void TestSorvaneForm::aLineRepaintsOnlyWhatChanged()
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
    // The connection has to be up because a timer tick without one resets the texts, and a reset
    // during the measurement would be recorded as a repaint.
    QTRY_VERIFY(form.Socket().Connected());
    form.Lines().csSVRead("IPADDR 10.0.0.7\r\nDATA 1000 500\r\nDATA 3048 2548\r\n");
    // Lets the repaints from the opening lines finish, so that they are not counted as part of the
    // line under test.
    QTest::qWait(50);

    RepaintCounter counter;
    qApp->installEventFilter(&counter);
    counter.Counting = true;
    form.Lines().csSVRead(line.toStdString());
    QTest::qWait(50);
    counter.Counting = false;
    qApp->removeEventFilter(&counter);
    // The order in which Qt delivers paints and moves does not matter here. Sorting makes the
    // lists comparable with the alphabetical ones in the table.
    counter.Paints.sort();
    counter.Placed.sort();
    // When a label changes its width, the area around it is repainted too, so the list of painted
    // widgets is compared only where nothing moved.
    if (placed.isEmpty())
        QCOMPARE(counter.Paints, paints);
    QCOMPARE(counter.Placed, placed);
    for (const char* name : {"sent", "received"}) {
        auto* label = Child<QLabel>(form, name);
        // The label must be exactly as large as its text needs and still end 11 pixels inside its
        // box, after a change of width as well as without one.
        QCOMPARE(label->size(), label->sizeHint());
        QCOMPARE(label->geometry().right() + 1, label->parentWidget()->width() - 11);
    }
    // What the window shows after the partial repaint is what a whole repaint draws.
    const QImage shown =
        form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    QVERIFY(shown == whole);
    // The value labels draw what lies behind them from a picture: the window looks as with
    // transparent labels of the same text and place.
    for (const char* name : {"status", "ipaddress", "lxinterface", "sent", "received"}) {
        // Replaces each value label with an ordinary QLabel of the same text, alignment and place,
        // then hides the original. If the grabbed window is still identical pixel for pixel, the
        // picture behind the originals matches the real background.
        auto* label = Child<QLabel>(form, name);
        auto* plain = new QLabel(label->text(), label->parentWidget());
        plain->setAlignment(label->alignment());
        plain->setGeometry(label->geometry());
        plain->show();
        label->hide();
    }
    QVERIFY(form.grab().toImage().convertToFormat(QImage::Format_RGB32) == whole);
}

// The source column uses a small notation that errorsAreReadable takes apart: "socket" with an
// error number, "line" with a server line, "disconnect", or "failed", which passes the error
// column itself to the monitor.
void TestSorvaneForm::errorsAreReadable_data()
{
    QTest::addColumn<QString>("source");  // how the error comes
    QTest::addColumn<QString>("error");   // as the monitor shows it, unchanged
    QTest::addColumn<QString>("meaning"); // a part of the explanation
    // A text far too long for the status label, so this row exercises the cut with an ellipsis,
    // while the tooltip must still hold it in full.
    const QString certificate = "TLS: the server's certificate has changed (SHA-256 "
                                "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                "AB:CD:EF:01:23:45:67:89, "
                                "pinned "
                                "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:"
                                "01:23:45:67:89:AB:CD:EF); "
                                "nothing was sent. If the server has a new certificate, forget the "
                                "pinned one in the configuration.";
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
    QTest::newRow("changed certificate")
        << "failed" << certificate
        << "Pinned: 01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
           "89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
    QTest::newRow("HTTP status") << "failed"
                                 << "HTTP Error: 404"
                                 << "answered with that HTTP status";
}

// Each error is checked in the title, the status label, its tooltip, the status bar and the tray
// hint. The monitor's own wording must stay as it is; the explanation is added beside it.
void TestSorvaneForm::errorsAreReadable()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    QFETCH(QString, meaning);
    FakeSettingsStore store(ServerSettings("10.0.0.2", std::nullopt, "eth0"));
    TSorvaneForm form(store, Environment());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Monitor& core = form.Core();
    LineProtocol& lines = form.Lines();
    // The connect handler is called by hand, with no socket involved. Together with the PASS OK
    // and DATA lines it puts the monitor into a running session, so that each error interrupts
    // one.
    lines.csSVConnect();
    lines.csSVRead("PASS OK\r\nDATA 1000 500\r\n");
    // The prefixes are cut off by length: "socket " has 7 characters and "line " has 5. So "socket
    // 10061" calls the error handler with 10061, and "line ERROR" sends "ERROR" with a line end.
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
    QVERIFY2(tip.startsWith(error + "\n"), qPrintable(tip));
    QVERIFY2(tip.contains(meaning), qPrintable(tip));
    auto* bar = Child<QStatusBar>(form, "sbSV");
    // The status bar shows one line, so a line break in the explanation is expected there as a
    // space.
    QVERIFY2(bar->currentMessage().contains(QString(meaning).replace(u'\n', u' ')),
             qPrintable(bar->currentMessage()));
    // Shown in full where it fits, cut at the end where it does not, never over "Status:".
    QVERIFY2(status->geometry().left() > statusCaption->geometry().right(),
             qPrintable(QStringLiteral("status at %1, \"Status:\" ends at %2")
                            .arg(status->geometry().left())
                            .arg(statusCaption->geometry().right())));
    QVERIFY(status->geometry().right() < status->parentWidget()->width());
    // A text that differs from the error must be a shortened form of it: it ends with the ellipsis
    // character, and what remains after chopped(1) removes that must be the beginning of the
    // error.
    if (status->text() != error)
        QVERIFY2(status->text().endsWith(QChar(0x2026)) && error.startsWith(status->text().chopped(1)),
                 qPrintable(status->text()));
    // The tray's tooltip says so while the error lasts, and shows the rates again after it.
    QVERIFY2(form.Tray().Hint().startsWith("Sorvane [10.0.0.2] eth0\nERROR: " + error),
             qPrintable(form.Tray().Hint()));
    // This leaves the two rows whose error came as a server line. There the session goes on, so
    // another DATA line must bring the rates back into the tray hint.
    if (source != "disconnect" && !source.startsWith("socket") && source != "failed") {
        lines.csSVRead("DATA 2000 1000\r\n");
        QVERIFY2(form.Tray().Hint().startsWith("Sorvane [10.0.0.2] eth0\nSent: "),
                 qPrintable(form.Tray().Hint()));
    }
}

// Uses real time, in contrast to staleDataIsShownAsStale, because the point is that the form
// notices by itself. No method of the form is called between the last line and the message; the
// retries just keep the event loop running.
void TestSorvaneForm::staleDataIsToldWhenItTurnsStale()
{
    QTcpServer server; // the traffic server's place, quiet: the connection stays up
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FakeSettingsStore store(ServerSettings("127.0.0.1", server.serverPort(), "eth0"));
    FormEnvironment environment = Environment();
    QElapsedTimer clock;
    clock.start();
    // The clock is captured by reference and outlives the form, since it is declared before it.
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
    // The message must not come early: at least three intervals of one second have to pass. The
    // upper limits are the timeouts of the retries around it.
    QVERIFY(clock.elapsed() - lastLine >= 3000);
    QVERIFY(!Child<QLabel>(form, "sent")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString("no data for 4 s"), 3000);
    // A new line must clear the message and enable the label at once, without waiting for the next
    // check.
    form.Lines().csSVRead("DATA 5096 4596\r\n");
    QCOMPARE(bar->currentMessage(), QString());
    QVERIFY(Child<QLabel>(form, "sent")->isEnabled());
}

// Drives the clock by hand and calls CheckStale() itself, so the limit can be tested to a tenth of
// a second. Lines arrive every 4 seconds, which makes the data stale after 3 x 4 = 12 seconds
// instead of the 3 seconds in the test above.
void TestSorvaneForm::staleDataIsShownAsStale()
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
    // The loop adds 4000 after the last line as well. Taking it back sets the clock to 8000, the
    // moment the last line arrived, so the ages below count from there.
    now -= 4000;
    auto* sent = Child<QLabel>(form, "sent");
    auto* received = Child<QLabel>(form, "received");
    auto* bar = Child<QStatusBar>(form, "sbSV");
    // Snapshots of what must stay the same when the data turns stale, apart from the graph
    // picture, which must change.
    const QString sentText = sent->text();
    const QString caption = form.windowTitle();
    const QImage icon = form.Tray().Icon();
    const int idleTicks = core.State().FIdleTicks;
    const QImage graph = form.Presenter().GraphImage(GraphBox::Send);
    QVERIFY(!form.Presenter().Stale());

    now += 11'900; // just under three intervals
    form.CheckStale();
    QVERIFY(sent->isEnabled());
    QCOMPARE(bar->currentMessage(), QString());
    // The age is now exactly 12000 milliseconds. Stale therefore begins at the limit itself and
    // not just after it.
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
    QVERIFY(form.Presenter().GraphImage(GraphBox::Send) != graph);

    // One line is enough to undo the stale look in the labels, the status bar and the presenter.
    now += 1000;
    lines.csSVRead("DATA 7144 6644\r\n");
    QVERIFY(sent->isEnabled());
    QVERIFY(received->isEnabled());
    QCOMPARE(bar->currentMessage(), QString());
    QVERIFY(!form.Presenter().Stale());
}

// The sent total grows by 1024 bytes and the received one by 2048, which gives 1.0 and 2.0 kb/s.
// The panels show the totals since the start: 1024 is still written as "1,024.00 bytes", while
// 2048 becomes "2.00KB".
void TestSorvaneForm::optionsReachTitleAndStatusBar()
{
    SettingsRecord settings = ServerSettings("10.0.0.2", std::nullopt, "eth0");
    settings.LogData = true;
    settings.ShowTrafficInTitle = true;
    FakeSettingsStore store(settings);
    TSorvaneForm form(store, Environment());
    form.Lines().csSVRead("DATA 1000 500\r\nDATA 3048 1524\r\n");

    // The traffic goes in front of the caption in the icon text, and the window title on the next
    // line stays without it even though the option is set.
    QCOMPARE(form.windowIconText(), QString::fromStdString("[S: 1.0 kb/s - R: 2.0 kb/s] - " + Caption));
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - eth0"));
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString("Sent: 1,024.00 bytes"));
    QCOMPARE(Child<QLabel>(form, "sbSVPanel1")->text(), QString("Recv: 2.00KB"));
    QVERIFY(Child<QLabel>(form, "sbSVPanel2")->text().startsWith("Log started at "));

    form.Core().Timer1Timer(); // not connected: the reset empties the panels
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString());
}

// Exit is chosen while a real loopback connection is up. The test follows both ends: the form must
// close once, stop its timer and drop the socket, and the peer must see the connection end.
void TestSorvaneForm::exitWhileConnectedHandlesDisconnect()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FakeSettingsStore store(ServerSettings("127.0.0.1", server.serverPort(), "lo"));
    TSorvaneForm form(store, Environment());
    QSignalSpy closed(&form, &TSorvaneForm::Closed);
    QTRY_VERIFY(server.hasPendingConnections() || form.Socket().Connected());
    // The accepted socket belongs to the server as its child. The unique_ptr is declared after the
    // server, so it deletes the socket first and the server does not delete it again.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_VERIFY(form.Socket().Connected());
    // The greeting may already have been buffered or may still be on its way. The short wait
    // covers the second case and is repeated by the retry.
    QTRY_COMPARE(peer->bytesAvailable() > 0 || peer->waitForReadyRead(10), true);
    QCOMPARE(peer->readAll(), QByteArray("PASS pw\r\n"));
    QCOMPARE(Child<QLabel>(form, "status")->text(), QString("Connected!"));

    Child<QAction>(form, "Exit1")->trigger();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.Timer().isActive());
    QVERIFY(!form.Socket().Connected());
    // The disconnect ran its refresh before the window closed.
    QCOMPARE(form.windowTitle(), QString::fromStdString(Caption + " - ERROR: Unknown Error - lo"));
    // The disconnect resets the interface label to "?", while the title still names the interface.
    QCOMPARE(Child<QLabel>(form, "lxinterface")->text(), QString("?"));
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

// Every row uses the same traffic, 1024 bytes sent and 2048 received. Decimal units divide by
// 1000, so the totals read 1.02 and 2.05 kB; binary units divide by 1024. With bits the rates are
// 8 x 1024 = 8192, shown as 8.2 kbit/s, and 16.4 kbit/s, but the totals stay in bytes. Missing and
// unknown names both fall back to Classic.
void TestSorvaneForm::unitsReachEveryText_data()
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
    QTest::newRow("decimal") << "bytes, decimal" << int(UnitSystem::BytesDecimal) << "1.0 kB/s"
                             << "2.0 kB/s"
                             << "1.02 kB"
                             << "2.05 kB";
    QTest::newRow("binary") << "bytes, binary" << int(UnitSystem::BytesBinary) << "1.0 KiB/s"
                            << "2.0 KiB/s"
                            << "1.00 KiB"
                            << "2.00 KiB";
    QTest::newRow("bits") << "bits" << int(UnitSystem::Bits) << "8.2 kbit/s"
                          << "16.4 kbit/s"
                          << "1.02 kB"
                          << "2.05 kB";
    QTest::newRow("unknown to this version") << "furlongs" << int(UnitSystem::Classic) << "1.0 kb/s"
                                             << "2.0 kb/s"
                                             << "1,024.00 bytes"
                                             << "2.00KB";
}

void TestSorvaneForm::unitsReachEveryText()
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
    // An empty column leaves Units unset instead of storing an empty string, so the first row
    // tests a record without that setting.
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
    // The painter is read after GraphImage() has made a picture, so the check concerns the units
    // in force when a graph is drawn, beside the presenter's own setting.
    QCOMPARE(int(form.Presenter().Painter().Units()), system);
    QCOMPARE(int(form.Presenter().Units()), system);
}

// A record that has units but no host counts as not configured. The form then says so in the
// status label, first panel and tray hint, and leaves the other value labels empty. The test goes
// on through the one-time dialog to a first working connection.
void TestSorvaneForm::firstStartLeadsToTheConfiguration()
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
    // One load from the constructor and one from the tick. The tick must come to the same result
    // again and neither invent a host nor open a connection.
    QCOMPARE(store.Loads, 2);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), notConfigured);
    QVERIFY(form.Core().Host().empty());
    QVERIFY(!form.Socket().Connected() && !form.Sources().Scrape.Connected());

    // The first show opens the configuration over the window, once.
    int dialogs = 0;
    OnNextModal([&dialogs](QWidget* modal) {
        // Counts just configuration dialogs. Any other modal would still be rejected below, and
        // the expected count of 1 would then fail.
        dialogs += qobject_cast<TSorvaneConfigForm*>(modal) != nullptr;
        static_cast<QDialog*>(modal)->reject();
    });
    form.tiSVClick();
    // The count is awaited with a retry because the dialog may open from the event loop after
    // tiSVClick() has returned.
    QTRY_COMPARE(dialogs, 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(form.Timer().isActive()); // running again after the dialog
    // A second hide and show must not ask again, even though there is still no host. The 200
    // milliseconds give a wrongly opened dialog time to appear before the check.
    form.hide();
    form.tiSVClick();
    QTest::qWait(200);
    QVERIFY(!QApplication::activeModalWidget());

    // A host configured: the texts make way and the connection is made.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    store.Stored.Values = ServerSettings("127.0.0.1", server.serverPort(), "lo");
    store.Stored.Values.Units = "bytes, decimal";
    // The store's new contents take effect with this reset, which loads them again. The panel and
    // the tray hint change at once, while the connection and the "Connected!" status need the
    // event loop.
    form.Core().ResetAndConnect();
    QVERIFY(!form.Core().NotConfigured());
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), QString());
    QCOMPARE(form.Tray().Hint(), QString("Sorvane [127.0.0.1] lo"));
    QTRY_VERIFY(server.hasPendingConnections());
    QTRY_COMPARE(Child<QLabel>(form, "status")->text(), QString("Connected!"));
}

// Joins the two special starts: no host, and controls that are built on first show. The status
// texts and the units were settled before the labels and the usage tab existed, and must be found
// in them afterwards.
void TestSorvaneForm::firstStartWithControlsMadeAtFirstShow()
{
    // As the program starts on a desktop with a tray: a new settings file's units are applied
    // before the window has any controls, the usage tab among them.
    SettingsRecord created;
    created.Units = "bytes, decimal";
    FakeSettingsStore store(created);
    FormEnvironment environment = Environment();
    environment.WindowAtFirstShow = true;
    TSorvaneForm form(store, environment);
    QVERIFY(form.findChildren<QWidget*>().isEmpty());
    const QString notConfigured("Not configured: File > Configuration...");
    QCOMPARE(form.Tray().Hint(), "Sorvane\n" + notConfigured);

    int dialogs = 0;
    OnNextModal([&dialogs](QWidget* modal) {
        dialogs += qobject_cast<TSorvaneConfigForm*>(modal) != nullptr;
        static_cast<QDialog*>(modal)->reject();
    });
    form.tiSVClick();
    // Showing the window has to build the controls and then open the configuration dialog once, as
    // it does in a form whose controls were made in the constructor.
    QTRY_COMPARE(dialogs, 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(Child<QLabel>(form, "status")->text(), notConfigured);
    QCOMPARE(Child<QLabel>(form, "sbSVPanel0")->text(), notConfigured);
    auto* usage = Child<UsageTab>(form, "tabUsage");
    // Replaces the tab's data source with one fixed bar, so that the cell depends on the units
    // alone. In decimal units 1,500,000 bytes read "1.50 MB"; the tab must have received these
    // units although it was created after they were applied.
    usage->Load = [] {
        UsageBar today{"16", "Wed 16 Dec 2026", 1'500'000, 250'000, UsageCoverage::Watched};
        return UsageSummary{{today}, {}, {}};
    };
    usage->Reload();
    QCOMPARE(usage->Cell(UsageTab::Today, 0), QString("1.50 MB"));
}

void TestSorvaneForm::configuredStartOpensNoDialog()
{
    // A host without Units (an earlier version's file) and a new file with a host: no dialog, no text.
    for (const bool withUnits : {false, true}) {
        SettingsRecord settings = ServerSettings("127.0.0.1", 9, "eth0");
        if (withUnits)
            settings.Units = "bits";
        FakeSettingsStore store(settings);
        TSorvaneForm form(store, Environment());
        QVERIFY(!form.Core().NotConfigured());
        QVERIFY(Child<QLabel>(form, "status")->text() != "Not configured: File > Configuration...");
        form.tiSVClick();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Nothing signals that a dialog is not going to open, so the test waits a moment and then
        // looks.
        QTest::qWait(200);
        QVERIFY(!QApplication::activeModalWidget());
    }
}

// The list of busiest interfaces costs an extra query, which must be made just while the window is
// visible. The server counts the two kinds of query separately, and the test compares the counts
// while hidden, shown and hidden again.
void TestSorvaneForm::busiestListedWhileShown()
{
    // A Prometheus server played on loopback, which scrapes every second: each query is answered by
    // its kind.
    int busiestAsked = 0, ratesAsked = 0;
    // The lambda refers to the server it is passed to. That works because it first runs when a
    // request arrives, after the server has been constructed. The first matching text in the
    // request decides the answer.
    FakeHttpServer server([&](QTcpSocket& socket, int) {
        const QByteArray request = server.Requests.last();
        QByteArray body = R"({"status":"success","data":{"resultType":"vector","result":[)";
        if (request.contains("count_over_time")) {
            body += R"({"metric":{"device":"eth0","instance":"a:9100"},"value":[1000,"120"]}]}})";
        } else if (request.contains("topk%285%2C")) {
            // The text tested for is the percent-encoded form of "topk(5,". The answer lists eth0
            // with 1500 before wlan0 with 3,000,000, so the labels are right only if the program
            // sorts by rate itself.
            ++busiestAsked;
            body += R"({"metric":{"device":"eth0","instance":"a:9100"},"value":[1000,"1500"]},)"
                    R"({"metric":{"device":"wlan0","instance":"b:9100"},"value":[1000,"3000000"]}]}})";
        } else if (request.contains("label_replace")) {
            ++ratesAsked;
            body += R"({"metric":{"direction":"receive"},"value":[1000,"1000"]},)"
                    R"({"metric":{"direction":"transmit"},"value":[1000,"500"]}]}})";
        } else {
            // The remaining queries get samples at 997, 998 and 999, one second apart, from which
            // a scrape interval of one second can be told.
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
    // The wait above ends after at least one rate query, so a count of 0 means that the busiest
    // query was left out, not that nothing had been asked yet.
    QCOMPARE(busiestAsked, 0); // hidden: the rates alone

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* panel = Child<QWidget>(form, "pnlBusiest");
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 10000);
    QCOMPARE(Child<QLabel>(form, "lblBusiest0")->text(), QString("Busiest now:"));
    // The tooltip holds the whole entry, while the label may be cut to fit; its text is therefore
    // compared by its beginning further down. In decimal units 3,000,000 bytes per second read 3.0
    // MB/s and 1500 read 1.5 kB/s. With two entries in the answer, the third label stays empty.
    QCOMPARE(Child<QLabel>(form, "lblBusiest1")->toolTip(), QString("1. wlan0 on b:9100, 3.0 MB/s"));
    QCOMPARE(Child<QLabel>(form, "lblBusiest2")->toolTip(), QString("2. eth0 on a:9100, 1.5 kB/s"));
    QCOMPARE(Child<QLabel>(form, "lblBusiest3")->text(), QString());
    QVERIFY(Child<QLabel>(form, "lblBusiest1")->text().startsWith("1. wlan0"));
    // Below the activity box, within the tab.
    const QRect activity = Child<QWidget>(form, "GroupBox1")->geometry();
    QVERIFY(panel->geometry().top() > activity.bottom());
    QVERIFY(Child<QWidget>(form, "Panel1")->rect().contains(panel->geometry()));

    form.hide();
    QVERIFY(!panel->isVisible());
    const int rates = ratesAsked;
    QTRY_VERIFY_WITH_TIMEOUT(ratesAsked > rates, 10000); // a busiest list on its way is followed by rates
    // Taken after one more rate query, so that a busiest query already under way when the window
    // was hidden is included. From here on the count must stand still through three more updates.
    const int asked = busiestAsked;
    QTRY_VERIFY_WITH_TIMEOUT(ratesAsked >= rates + 3, 10000); // updates go on ...
    QCOMPARE(busiestAsked, asked);                            // ... without the busiest
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots above. The moc
// output is included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestSorvaneForm)
#include "TestSorvaneForm.moc"
