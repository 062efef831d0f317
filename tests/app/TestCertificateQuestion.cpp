// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateQuestion.h"
#include "SorvaneConfigForm.h"
#include "SorvaneForm.h"
#include "TrustForm.h"

#include "Fakes.h"
#include "LoopbackPeers.h"
#include "Printing.h"
#include "PrivateBus.h"
#include "SniObserver.h"
#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>
#include <string>

// Plays a server certificate that needs the user's decision and follows the question through the
// trust dialog, the tray, the notifications and the saved settings. No TLS server runs: each test
// lets the first connection to a dead loopback port fail, then calls Met() with a fingerprint as
// the TLS client would. That order matters, since a late connection error would replace the
// waiting text under test. The question then ends by Trust, Cancel or changed settings. The tests
// share one bus and one usage database, while each builds its own window and settings store.
class TestCertificateQuestion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownWindowAsksAtOnce_data();
    void shownWindowAsksAtOnce();
    void hiddenWindowWaitsBehindTheTray();
    void acceptedConfigurationTakesTheQuestionAway();
    void trayItemNeedsAttentionWhileAsking_data();
    void trayItemNeedsAttentionWhileAsking();

public slots:
    // Connected through the SLOT() text in trayItemNeedsAttentionWhileAsking, so a changed name or
    // parameter still compiles and shows only when the test runs.
    void NewStatusReceived(const QString& status) { FStatuses.append(status); }

private:
    /// The window watching a TLS port on loopback where nobody listens, notices on the test's bus;
    /// with item, its tray icon is a StatusNotifierItem on that bus.
    std::unique_ptr<TSorvaneForm> MakeForm(FakeSettingsStore& store, bool item = false);

    std::unique_ptr<PrivateBus> FBus;
    // Holds the usage database that the windows of all tests open, one after another.
    QTemporaryDir FDir;
    QStringList FStatuses; // the tray item's NewStatus as heard on the bus
};

namespace {

// Both fingerprints have 32 pairs of hex digits, as SHA-256 gives. They must differ, or the row
// with a changed certificate would show no change.
const std::string Seen = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                         "10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:FE";
const std::string Pinned = "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:"
                           "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";

// An empty pinned leaves TlsFingerprint without a value, which is the state before the first
// contact with a server.
SettingsRecord TlsSettings(std::string pinned)
{
    SettingsRecord settings;
    settings.Host = "127.0.0.1";
    settings.Port = FreePort(); // nobody listens: a new connection is refused
    settings.Interface = "eth0";
    settings.Password = "pw";
    settings.Tls = true;
    if (!pinned.empty())
        settings.TlsFingerprint = std::move(pinned);
    return settings;
}

/// The visible trust forms.
QList<TTrustForm*> ShownForms()
{
    QList<TTrustForm*> forms;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TTrustForm*>(top); form && form->isVisible())
            forms.append(form);
    return forms;
}

} // namespace

void TestCertificateQuestion::initTestCase()
{
    FBus = std::make_unique<PrivateBus>();
    QVERIFY2(!FBus->Address().isEmpty(), "dbus-daemon did not start");
    QVERIFY(FDir.isValid());
    // The tray item, the stand-in panel and the observer meet on the test's bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", FBus->Address());
}

std::unique_ptr<TSorvaneForm> TestCertificateQuestion::MakeForm(FakeSettingsStore& store, bool item)
{
    FormEnvironment environment;
    // Exactly one kind of tray icon is switched on, so a test knows which one it is looking at.
    environment.StatusNotifierTray = item;
    environment.XEmbedTray = !item;
    environment.TitleBarHeight = 19;
    environment.NotificationBus = FBus->Address();
    environment.UsageDatabase = FDir.filePath(QStringLiteral("usage.sqlite"));
    return std::make_unique<TSorvaneForm>(store, environment);
}

void TestCertificateQuestion::shownWindowAsksAtOnce_data()
{
    QTest::addColumn<std::string>("pinned");
    QTest::addColumn<QString>("title");
    // The stored pin alone decides the kind of question: none makes the certificate new, a
    // different one makes it changed.
    QTest::newRow("first contact") << std::string() << "Sorvane - New certificate";
    QTest::newRow("changed certificate") << Pinned << "Sorvane - Changed certificate";
}

void TestCertificateQuestion::shownWindowAsksAtOnce()
{
    QFETCH(std::string, pinned);
    QFETCH(QString, title);
    NotificationServer server;
    // No notice is expected in this test, but the server has to run: without it the empty list at
    // the end would prove nothing.
    QVERIFY(server.Start(FBus->Address()));
    FakeSettingsStore store(TlsSettings(pinned));
    const auto form = MakeForm(store);
    // The window starts hidden; this click on the tray icon shows it, so the question may open at
    // once.
    form->tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The first attempt ends (nobody listens); then what the TLS client reports when it holds a
    // finished handshake.
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);
    form->Certificates().Trust().Met(Seen, pinned);
    QTRY_COMPARE(ShownForms().size(), 1);
    TTrustForm* question = ShownForms().first();
    QCOMPARE(question, form->Certificates().Form());
    QCOMPARE(question->parentWidget(), form.get());
    // Window modality blocks the main window beneath the question and no unrelated windows.
    QCOMPARE(question->windowModality(), Qt::WindowModal);
    QCOMPARE(question->windowTitle(), title);
    // The label breaks the fingerprint over several lines, so the line breaks are taken out before
    // comparing.
    QCOMPARE(question->findChild<QLabel*>("lblFingerprint")->text().remove(u'\n'),
             QString::fromStdString(Seen));
    auto* was = question->findChild<QLabel*>("lblPinned");
    // The label for the pinned fingerprint exists only when there is a pin to compare with.
    QCOMPARE(was != nullptr, !pinned.empty());
    if (was)
        QCOMPARE(was->text().remove(u'\n'), QString::fromStdString(pinned));
    // Behind it the window says why it is not connected, and so does the red tray icon's tooltip.
    const QString waiting = QString::fromStdString(
        pinned.empty() ? CertificateTexts::Waiting(Seen) : CertificateTexts::ChangedWaiting(Seen, pinned));
    QVERIFY(form->Core().State().FError);
    QVERIFY2(form->Tray().Hint().contains("\nERROR: " + waiting), qPrintable(form->Tray().Hint()));
    // The label's tooltip is HTML, unlike the tray's plain text, so the expected text is escaped
    // first.
    QVERIFY(form->findChild<QLabel*>("status")->toolTip().contains(waiting.toHtmlEscaped()));

    QTest::mouseClick(question->findChild<QPushButton*>("btnTrust"), Qt::LeftButton);
    QTRY_VERIFY(ShownForms().isEmpty());
    QVERIFY(!form->Certificates().Asking());
    QCOMPARE(store.Saved.size(), std::size_t(1));
    // The saved pin is the fingerprint that was met, replacing the old one in the row that had
    // one.
    QCOMPARE(store.Saved.front().TlsFingerprint, std::optional<std::string>(Seen));
    // Nothing is held any more: a new connection meets the pin (and is refused here: nobody listens).
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);
    // Gives a late notice time to arrive, since an empty list right away could just mean that it
    // is still on its way.
    QTest::qWait(300);
    QVERIFY(server.Notices().isEmpty()); // the window was in view: no notification
}

void TestCertificateQuestion::hiddenWindowWaitsBehindTheTray()
{
    NotificationServer server;
    QVERIFY(server.Start(FBus->Address()));
    FakeSettingsStore store(TlsSettings(std::string()));
    const auto form = MakeForm(store);
    QVERIFY(!form->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);

    form->Certificates().Trust().Met(Seen, std::string());
    QTRY_COMPARE_WITH_TIMEOUT(server.Notices().size(), 1, 10000);
    // Only the beginning is compared: the port after the address is a free one picked for this
    // run.
    QVERIFY2(server.Notices().first().startsWith(
                 "notify Sorvane|Sorvane: a server certificate needs a decision|127.0.0.1:"),
             server.Notices().first().constData());
    QVERIFY(ShownForms().isEmpty()); // it waits for the window
    QVERIFY2(form->Tray().Hint().contains("\nERROR: TLS: a new certificate waits for a decision"),
             qPrintable(form->Tray().Hint()));

    // The watchdog leaves the held connection alone while the question waits.
    QVERIFY(QMetaObject::invokeMethod(&form->Timer(), "timeout"));
    // The timer's signal was raised by hand, so the test need not wait for its interval. The error
    // text must still be the waiting one; a new attempt at the dead port would bring back the TCP
    // error.
    QVERIFY(form->Core().State().FError);
    QCOMPARE(form->Core().State().FErrorText, CertificateTexts::Waiting(Seen));
    QVERIFY(form->Certificates().Asking());
    // The same certificate met again (a reconnect) is the same question: no second notice.
    form->Certificates().Trust().Met(Seen, std::string());

    // Showing the window is what lets the waiting question appear.
    form->tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE(ShownForms().size(), 1);
    QCOMPARE(QApplication::activeModalWidget(), ShownForms().first());
    QTest::mouseClick(ShownForms().first()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QTRY_VERIFY(ShownForms().isEmpty());
    // Cancel stores nothing, neither a pin nor a refusal; only the error text moves from waiting
    // to declined.
    QVERIFY(store.Saved.empty());
    QCOMPARE(form->Core().State().FErrorText, CertificateTexts::Declined(Seen));
    QTest::qWait(300);
    // Still the one notice from the start: meeting the certificate again, opening the window and
    // declining added none.
    QCOMPARE(server.Notices().size(), 1);
}

void TestCertificateQuestion::acceptedConfigurationTakesTheQuestionAway()
{
    // The settings may name another server now: an answer given later would pin this certificate
    // for it.
    NotificationServer server;
    QVERIFY(server.Start(FBus->Address()));
    FakeSettingsStore store(TlsSettings(std::string()));
    const auto form = MakeForm(store);
    form->tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);
    form->Certificates().Trust().Met(Seen, std::string());
    QTRY_COMPARE(ShownForms().size(), 1);

    QTimer okWhenShown; // the configuration dialog runs its own event loop
    okWhenShown.setInterval(20);
    connect(&okWhenShown, &QTimer::timeout, this, [&form, &okWhenShown] {
        // Until the action below opens the dialog this finds nothing, and the timer simply tries
        // again 20 ms later.
        auto* dialog = form->findChild<TSorvaneConfigForm*>();
        if (dialog && dialog->isVisible()) {
            // Stopped before the click so that no later tick can press OK a second time.
            okWhenShown.stop();
            dialog->findChild<QPushButton*>("btnOK")->click();
        }
    });
    // Must run before the action is triggered: trigger() returns only after the dialog has closed,
    // so nothing after it could press the button.
    okWhenShown.start();
    form->findChild<QAction*>("Configuration1")->trigger();

    QTRY_VERIFY(ShownForms().isEmpty());
    QVERIFY(!form->Certificates().Asking());
    QCOMPARE(form->Certificates().Form(), nullptr);
    QCOMPARE(store.Saved.size(), std::size_t(1)); // the configuration's own save
    // No value and an empty string both mean that nothing is pinned. Accepting the dialog must not
    // pin the certificate still in question.
    QCOMPARE(store.Saved.front().TlsFingerprint.value_or(std::string()), std::string());
    // The TCP error in place of the waiting text shows that the held connection was let go and a
    // new one tried.
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);
}

void TestCertificateQuestion::trayItemNeedsAttentionWhileAsking_data()
{
    QTest::addColumn<QString>("button"); // the question's button pressed; empty: the settings changed
    // Tells whether the answer leads to a save; here it is a flag, not a fingerprint as in
    // shownWindowAsksAtOnce.
    QTest::addColumn<bool>("pinned");
    QTest::newRow("Trust") << "btnTrust" << true;
    QTest::newRow("Cancel") << "btnCancel" << false;
    QTest::newRow("withdrawn by new settings") << QString() << false;
}

void TestCertificateQuestion::trayItemNeedsAttentionWhileAsking()
{
    QFETCH(QString, button);
    QFETCH(bool, pinned);
    NotificationServer server;
    QVERIFY(server.Start(FBus->Address()));
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    Observer observer;
    FakeSettingsStore store(TlsSettings(std::string()));
    const auto form = MakeForm(store, true);
    StatusNotifierItem* item = form->Tray().Item();
    QVERIFY(item && item->OnTray());
    // The list belongs to the test object and still holds the signals of the previous row.
    FStatuses.clear();
    QVERIFY(observer.ConnectNewStatus(*item, this, SLOT(NewStatusReceived(QString))));
    form->tiSVClick();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_COMPARE_WITH_TIMEOUT(form->Core().State().FErrorText, std::string("TCP Error: 10061"), 10000);
    QCOMPARE(observer.ItemProperty(*item, "Status").toString(), QString("Active"));

    form->Certificates().Trust().Met(Seen, std::string());
    QTRY_COMPARE(ShownForms().size(), 1);
    // The signal travels over the bus, so its arrival is polled for; the property is then read
    // from the item directly.
    QTRY_COMPARE(FStatuses, QStringList{"NeedsAttention"});
    QCOMPARE(observer.ItemProperty(*item, "Status").toString(), QString("NeedsAttention"));
    form->Certificates().Trust().Met(Seen, std::string()); // a reconnect: the same question
    QCOMPARE(observer.ItemProperty(*item, "Status").toString(), QString("NeedsAttention"));

    // An empty button name stands for the row without an answer: the question is withdrawn as it
    // would be after new settings, with no dialog involved.
    if (button.isEmpty())
        form->Certificates().SettingsChanged();
    else
        QTest::mouseClick(ShownForms().first()->findChild<QPushButton*>(button), Qt::LeftButton);
    QTRY_VERIFY(ShownForms().isEmpty());
    QVERIFY(!form->Certificates().Asking());
    // The exact list also shows that the repeated Met() sent no second NeedsAttention, and that
    // all three endings return the item to Active once.
    QTRY_COMPARE(FStatuses, (QStringList{"NeedsAttention", "Active"}));
    QCOMPARE(observer.ItemProperty(*item, "Status").toString(), QString("Active"));
    // Only Trust writes the settings; Cancel and the withdrawal leave the store untouched.
    QCOMPARE(store.Saved.size(), std::size_t(pinned ? 1 : 0));
}

QTEST_MAIN(TestCertificateQuestion)
#include "TestCertificateQuestion.moc"
