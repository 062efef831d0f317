// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's compact view and clicks, the way back from the tray, and its modal dialogs.

#include "BringBack.h"
#include "SorvaneConfigForm.h"
#include "SorvaneForm.h"

#include "FormFixture.h"
#include "Printing.h"

#include <StatusPresenter.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

// Drives a real TSorvaneForm through its slots, mouse events and menu actions, then checks what a
// user would see: the view, the visibility, the dialogs and the timer. A test builds its own
// FakeSettingsStore and then the form that uses it, so no settings or window state pass from one
// data row to the next. Menu commands open their dialog inside trigger(), which returns once the
// dialog is answered; OnNextModal must therefore be armed before the trigger. ShowErrorText
// returns at once instead and leaves its box open for the test to examine and close.
class TestSorvaneFormViewsAndDialogs : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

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
};

void TestSorvaneFormViewsAndDialogs::cleanup()
{
    // QtTest calls this after a row whether it passed or failed. A failed check returns early from
    // the test, so an error box could otherwise stay open into the next one.
    DeleteMessageBoxes();
}

void TestSorvaneFormViewsAndDialogs::compactViewRoundTrip_data()
{
    // Two heights, so that a size rule with a fixed 19 in place of the title bar cannot pass by
    // chance: the compact height must be 280 for 19 pixels and 276 for 23.
    QTest::addColumn<int>("titleBar");
    QTest::newRow("19-pixel title bar") << 19;
    QTest::newRow("23-pixel title bar") << 23;
}

void TestSorvaneFormViewsAndDialogs::compactViewRoundTrip()
{
    QFETCH(int, titleBar);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment(titleBar));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The starting size for all the sums below. At 299 the graph is 299 - 20 - 50 - 19 - 30 = 180
    // pixels high, the 180 in the compact check.
    form.SetOuterSize(QSize(400, 299));
    QTRY_COMPARE(form.OuterSize(), QSize(400, 299));
    auto* pages = Child<QTabWidget>(form, "pagemain");
    pages->setCurrentIndex(1);

    form.pnlOnlyClick();
    QVERIFY(!form.FullView());
    // Changing the flags of a window makes Qt hide it, so the form has to show itself again after
    // the switch; without that this check fails.
    QVERIFY(form.isVisible());
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The menus are checked through their action in the menu bar, since a QMenu itself is visible
    // only while it is popped up.
    QVERIFY(!Child<QMenu>(form, "File1")->menuAction()->isVisible());
    QVERIFY(!Child<QMenu>(form, "Help1")->menuAction()->isVisible());
    QVERIFY(!Child<QStatusBar>(form, "sbSV")->isVisible());
    QCOMPARE(pages->currentIndex(), 1); // the open tab stays
    QCOMPARE(form.OuterSize(), QSize(400, 299 - titleBar));
    // The form's own OuterSize() is right at once, but size() gets a retry because the window
    // system applies the new geometry in its own time.
    QTRY_COMPARE(form.size(), QSize(400, 299 - titleBar)); // no frame in the compact view
    // The graphs gain the status bar's height + 30 and lose the title bar.
    QCOMPARE(Child<QWidget>(form, "pbSend")->height(), 180 + 19 + 30 - titleBar);

    // The same slot switches both ways. Visibility is checked again because the flags change a
    // second time.
    form.pnlOnlyClick();
    QVERIFY(form.FullView());
    QVERIFY(form.isVisible());
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(Child<QMenu>(form, "File1")->menuAction()->isVisible());
    QVERIFY(Child<QStatusBar>(form, "sbSV")->isVisible());
    QCOMPARE(pages->currentIndex(), 1);
    // Back with the title bar at unchanged outer height, then 19 more.
    QCOMPARE(form.OuterSize(), QSize(400, 299 - titleBar + 19));
    // With a 19-pixel title bar the height is 299 - 19 + 19 = 299 and the graph is 180 again, as
    // at the start. With 23 pixels it is 295 and the graph 176: the round trip restores the height
    // exactly only for a title bar of 19.
    QCOMPARE(Child<QWidget>(form, "pbSend")->height(), 299 - titleBar + 19 - 20 - 50 - 19 - 30);
}

void TestSorvaneFormViewsAndDialogs::doubleClickSwitchesView_data()
{
    QTest::addColumn<QString>("target");
    // The page that holds the target. A QTabWidget shows one page at a time, so the tab has to be
    // opened before the widget can be clicked.
    QTest::addColumn<int>("tab");
    for (const char* name : {"pbSend", "pbReceive", "pbIcon"})
        QTest::newRow(name) << name << 1;
    for (const char* name : {"Panel1", "grpcon", "GroupBox1", "Label1"})
        QTest::newRow(name) << name << 0;
}

void TestSorvaneFormViewsAndDialogs::doubleClickSwitchesView()
{
    QFETCH(QString, target);
    QFETCH(int, tab);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Child<QTabWidget>(form, "pagemain")->setCurrentIndex(tab);
    QWidget* widget = Child<QWidget>(form, target);
    const QPoint inside(widget->width() - 3, widget->height() - 3); // away from the labels on the boxes

    // The view is checked after the first double click as well as after the second: a gesture that
    // switched twice would end in the view it began in and look right at the end.
    QTest::mouseDClick(widget, Qt::LeftButton, {}, inside);
    QVERIFY(!form.FullView());
    QTest::mouseDClick(Child<QWidget>(form, target), Qt::LeftButton, {}, inside);
    QVERIFY(form.FullView());
}

void TestSorvaneFormViewsAndDialogs::singleClicks_data()
{
    QTest::addColumn<QString>("target");
    // Passed as int and cast back in the test, so the column needs no metatype of its own. The
    // left and right rows on pnlOnly differ in nothing but this value.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("switches");
    QTest::newRow("graph") << "pbSend" << int(Qt::LeftButton) << false;
    QTest::newRow("icon box") << "pbIcon" << int(Qt::LeftButton) << false;
    QTest::newRow("empty part of the Graph tab") << "pnlOnly" << int(Qt::LeftButton) << true;
    QTest::newRow("right button on the Graph tab") << "pnlOnly" << int(Qt::RightButton) << false;
}

void TestSorvaneFormViewsAndDialogs::singleClicks()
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
    // For pnlOnly the click lands 3 pixels from the left and bottom edges; for the graph and the
    // icon box at (5, 5).
    const QPoint spot = target == "pnlOnly" ? QPoint(3, widget->height() - 3) : QPoint(5, 5);
    QTest::mouseClick(widget, static_cast<Qt::MouseButton>(button), {}, spot);
    // A new form is in the full view, so FullView() stays true exactly when the row expects no
    // switch.
    QCOMPARE(form.FullView(), !switches);
}

void TestSorvaneFormViewsAndDialogs::leftButtonDragsWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    // Both rows make the same movement; the right button is the counter-check that a move alone
    // does not shift the window.
    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right") << int(Qt::RightButton) << false;
}

void TestSorvaneFormViewsAndDialogs::leftButtonDragsWindow()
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
    // Built by hand so that it looks like a move during a drag: no button changes with this event
    // (NoButton), while the pressed one is still reported as held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), graph->mapToGlobal(QPointF(40, 30)), Qt::NoButton,
                     pressed, {});
    QApplication::sendEvent(graph, &move);
    QTest::mouseRelease(graph, pressed, {}, QPoint(40, 30));
    // From the press at (10, 10) to the move at (40, 30) the pointer travels (30, 20), and the
    // window must shift by just that.
    QCOMPARE(form.pos(), moves ? before + QPoint(30, 20) : before);
    QVERIFY2(form.FullView(), "a drag is no click");
}

void TestSorvaneFormViewsAndDialogs::trayClickShowsWindow_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("left") << int(QSystemTrayIcon::Trigger) << true;
    // A right click brings the window up too, just like a left or a double click; the middle
    // button is the one that must do nothing.
    QTest::newRow("right") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("double") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << false;
}

void TestSorvaneFormViewsAndDialogs::trayClickShowsWindow()
{
    QFETCH(int, reason);
    QFETCH(bool, shows);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* tray = form.Tray().findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // The signal is emitted by hand, in place of a click on a desktop's tray. Qt signals are
    // public, so the test can do this from outside.
    emit tray->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    // The form has not been shown before this point, so it is visible only if the click did it.
    QCOMPARE(form.isVisible(), shows);
    if (shows)
        QVERIFY(!form.isMinimized());
}

void TestSorvaneFormViewsAndDialogs::trayAvailabilityComesFromTheTrayIconByDefault()
{
    FakeSettingsStore store;
    FormEnvironment environment = Environment();
    environment.TrayAvailable = nullptr; // as on the desktop: the tray icon answers
    TSorvaneForm form(store, environment);
    // The environment was handed over without this function, so the form must have put in one of
    // its own, and the next lines may call it.
    QVERIFY(form.Environment().TrayAvailable);
    // Offscreen there is no X11 tray and the icon is on no panel.
    QCOMPARE(form.Environment().TrayAvailable(), form.Tray().OnTray());
    QVERIFY(!form.TrayAvailable());
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    // A fixed wait, not a retry: the window is visible already, so a retry would pass at once and
    // miss a hide that comes a moment later.
    QTest::qWait(50);
    QVERIFY2(form.isVisible(), "without a tray the window must stay reachable");
}

void TestSorvaneFormViewsAndDialogs::minimiseHidesToTray_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("desktop with a tray") << true;
    QTest::newRow("desktop without a tray") << false;
}

void TestSorvaneFormViewsAndDialogs::minimiseHidesToTray()
{
    QFETCH(bool, trayAvailable);
    FakeSettingsStore store;
    // 19 is the title bar height used elsewhere in these tests; the second argument decides what
    // the form is told about the tray.
    TSorvaneForm form(store, Environment(19, trayAvailable));
    form.tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    if (trayAvailable) {
        // Retried, since the hiding may come after showMinimized() has returned.
        QTRY_VERIFY(!form.isVisible());
        form.tiSVClick();
        QVERIFY(form.isVisible());
        // The window was minimised before it was hidden, so making it visible is not enough: the
        // minimised state has to be cleared as well.
        QVERIFY(!form.isMinimized());
    } else {
        QTest::qWait(50);
        QVERIFY2(form.isVisible(), "without a tray the window must stay reachable");
    }
}

void TestSorvaneFormViewsAndDialogs::dialogComesBackWithTheWindow_data()
{
    QTest::addColumn<QString>("dialog"); // a menu command, or "error" for the error box
    QTest::addColumn<QString>("away");   // how the window went out of sight
    // Three dialogs times four ways out of sight make twelve rows, named for example "About1,
    // compact then hide".
    for (const char* dialog : {"Configuration1", "About1", "error"})
        for (const char* away : {"minimise", "hide", "compact then hide", "dialog minimised too"})
            QTest::addRow("%s, %s", dialog, away) << QString(dialog) << QString(away);
}

void TestSorvaneFormViewsAndDialogs::dialogComesBackWithTheWindow()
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

    // Set as the last step of check(). A failed QVERIFY inside a lambda leaves just that lambda,
    // and a callback that was not called fails nothing by itself; this flag catches both.
    bool checked = false;
    // Takes the window away, proves that another window still gets its clicks, then brings the
    // window back and looks for the dialog. For a menu command it runs inside the dialog's own
    // event loop, for the error box straight from the test.
    auto check = [&](QWidget* box) {
        if (away == "compact then hide") {
            form.pnlOnlyClick();
            form.hide();
        } else if (away == "hide") {
            form.hide();
        } else {
            form.showMinimized();
            QTRY_VERIFY(!form.isVisible()); // hidden to the tray
            if (away == "dialog minimised too")
                box->showMinimized(); // as a window manager does with a transient of an iconified window
        }
        // Through the window system, where a modal window blocks the input of the windows it blocks.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
        // Zero would mean that the open dialog blocks this window too and not just the form, which
        // would leave a tray icon dead and the user without a way back.
        QCOMPARE(otherClicked.count(), 1);
        form.tiSVClick();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QVERIFY2(box->isVisible() && !box->isMinimized(), "the dialog comes back with the window");
        if (dialog != "error")
            QCOMPARE(QApplication::activeModalWidget(), box);
        checked = true;
    };
    if (dialog == "error") {
        form.ShowErrorText(QStringLiteral("TCP Error: 10061"));
        QMessageBox* box = form.Errors().Box();
        QVERIFY(box);
        check(box);
        box->close();
    } else {
        OnNextModal([&](QWidget* modal) {
            check(modal);
            // Runs even when check() gave up early, since that returns from check() alone. Without
            // the close, trigger() would go on waiting.
            modal->close();
        });
        Child<QAction>(form, dialog)->trigger();
    }
    QVERIFY(checked);
    QVERIFY(form.isVisible());
}

void TestSorvaneFormViewsAndDialogs::dialogMappedAgainKeepsWaiting_data()
{
    QTest::addColumn<QString>("dialog"); // the menu command
    QTest::addColumn<QString>("button"); // pressed once the dialog has been mapped anew
    // How often the settings must have been written by the end: once for OK in the configuration,
    // not at all for About.
    QTest::addColumn<int>("saved");
    QTest::newRow("Configuration, OK") << "Configuration1"
                                       << "btnOK" << 1;
    QTest::newRow("About, Close") << "About1"
                                  << "btnClose" << 0;
}

void TestSorvaneFormViewsAndDialogs::dialogMappedAgainKeepsWaiting()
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
    // Becomes null by itself when the dialog is deleted, which lets the test ask after it at the
    // end without touching a dead widget.
    QPointer<QWidget> shown;
    bool answered = false;
    OnNextModal([&](QWidget* modal) {
        shown = modal;
        MapAgain(modal);
        MapAgain(modal);
        // Answered from the dialog's own event loop later, only if the dialog is still there.
        QTimer::singleShot(200, modal, [&answered, &button, modal] {
            // Being visible is not enough: a dialog that is mapped anew but no longer modal fails
            // this too, and answered stays false.
            if (modal->isVisible() && QApplication::activeModalWidget() == modal) {
                answered = true;
                modal->findChild<QPushButton*>(button)->click();
            }
        });
    });
    Child<QAction>(form, dialog)->trigger();
    // Reached when the dialog's wait ends. Had the mapping ended it early, the 200 ms timer would
    // not have fired yet and answered would still be false.
    QVERIFY2(answered, "the dialog did not wait, open and modal, for its answer after it was mapped anew");
    QCOMPARE(store.Saved.size(), std::size_t(saved));
    QVERIFY(!shown); // gone with its answer
    QVERIFY(form.Timer().isActive());
}

void TestSorvaneFormViewsAndDialogs::errorBoxStaysAboveTheCompactView_data()
{
    QTest::addColumn<bool>("compact");
    QTest::newRow("full view") << false;
    QTest::newRow("compact view") << true;
}

void TestSorvaneFormViewsAndDialogs::errorBoxStaysAboveTheCompactView()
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
    // Makes sure of the starting point: the form itself is kept on top in the compact view and not
    // in the full one. The box is then held to the same flag.
    QCOMPARE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), compact);
    form.ShowErrorText(QStringLiteral("TCP Error: 10061"));
    QMessageBox* box = form.Errors().Box();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), compact);
    // Window modal blocks the form it belongs to and leaves other windows of the program usable.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    box->close();
}

void TestSorvaneFormViewsAndDialogs::configurationStopsTimer_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestSorvaneFormViewsAndDialogs::configurationStopsTimer()
{
    QFETCH(bool, ok);
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    // One load from building the form. The count ends at 2 after Cancel and at 3 after OK.
    QCOMPARE(store.Loads, 1);
    // Starts as true, the wrong answer, so that the test also fails if the callback is not run.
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
    // The dialog must be deleted and not merely hidden: findChild would still find a hidden one.
    QVERIFY(!form.findChild<TSorvaneConfigForm*>());
}

void TestSorvaneFormViewsAndDialogs::aboutOpensModalDialog()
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
    // No modal dialog may be left behind, or the form would stay blocked.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestSorvaneFormViewsAndDialogs::showHelpTogglesCheckMark()
{
    FakeSettingsStore store;
    TSorvaneForm form(store, Environment());
    auto* item = Child<QAction>(form, "Showhelp1");
    // Called directly first, which turns the help on, then through the menu, which turns it off.
    // On both paths the check mark and the presenter's flag have to agree.
    form.Showhelp1Click();
    QVERIFY(item->isChecked());
    QVERIFY(form.Presenter().ShowHelp());
    item->trigger(); // from the menu
    QVERIFY(!item->isChecked());
    QVERIFY(!form.Presenter().ShowHelp());
}
// Supplies the QApplication that the widgets need. The include below it is required because a
// class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestSorvaneFormViewsAndDialogs)
#include "TestSorvaneFormViewsAndDialogs.moc"
