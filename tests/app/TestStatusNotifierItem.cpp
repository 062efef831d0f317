// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon as a StatusNotifierItem on a real session bus (the test runs under dbus-run-session)
// against a stand-in watcher process (scripts/e2e/sni-watcher.py), read back over the bus as a
// panel reads it.
#include "StatusNotifierItem.h"
#include "TrayIcon.h"

#include "Printing.h"
#include "SniMarshalling.h"
#include "SniObserver.h"

#include <TrayIconPainter.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest/QTest>

#include <memory>

namespace {

using namespace SniNames;
// The background handed to the drawing rule for the expected and the published pictures alike; a
// different value on one side would break the pixel comparisons.
constexpr QRgb ButtonFace = qRgb(240, 240, 240);

/// The look of the icon for one case, drawn by the monitor's drawing rule at any size.
struct Look
{
    // The defaults matter because many tests write Look{true}: the error look with a maximum of 1
    // and both counts at 0.
    bool Error = false;
    bool NewColor = false;
    std::int64_t Maximum = 1;
    std::int64_t Sent = 0;
    std::int64_t Received = 0;

    QImage Draw(QSize size) const
    {
        // The order differs from this struct's own: TrayLook takes the maximum last. Look{false,
        // true, 900, 300, 900} has Maximum 900, Sent 300 and Received 900, and is passed on as
        // 300, 900, 900.
        return DrawTrayIcon(size, TrayLook{Error, NewColor, Sent, Received, Maximum}, ButtonFace);
    }
    TTrayIcon::IconPainter Painter() const
    {
        // Captures a copy, not the object: the tests call Painter() on temporaries, and the tray
        // icon may draw long after those are gone.
        return [look = *this](QSize size) { return look.Draw(size); };
    }
};

// Switches the X11 icon off, so that what a test sees can come from the bus item alone.
TTrayIcon::Options ItemOnly()
{
    TTrayIcon::Options options;
    options.XEmbed = false;
    return options;
}

QString ItemKey(const TTrayIcon& tray)
{
    // The service name followed by the object path, which is how the watcher lists an item.
    // Comparing the whole list with this one key also shows that nothing is registered twice.
    return tray.Item()->ServiceName() + QStringLiteral("/StatusNotifierItem");
}

} // namespace

// Lets a Look travel through a QtTest data column. The macro specialises a Qt template and so has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Look)

class TestStatusNotifierItem : public QObject
{
    Q_OBJECT

private slots:
    void registersWithWatcherThereAtStart();
    void registersWhenWatcherAppearsLater();
    void registersAgainAfterPanelRestart();
    void onTrayOnlyOnceHostRegisters();
    void leavesWatcherWhenInactive();
    void iconPixmapIsTheDrawingRuleAtEverySize_data();
    void iconPixmapIsTheDrawingRuleAtEverySize();
    void newIconOnlyWhenPicturesChange();
    void toolTipFollowsHint();
    void needsAttentionWhileAsked();
    void introspectionListsWhatGetAllAnswers();
    void signalsStayOffTheBusWithoutWatcher();
    void clicksFromThePanel_data();
    void clicksFromThePanel();
    void x11TrayOnlyWhileNoPanelTakesItem();

public slots:
    // These slots are public because QtTest runs private slots as tests. They are connected by
    // name through SLOT() and count what really came over the bus, unlike the QSignalSpy objects,
    // which watch the item inside this process.
    void NewIconReceived() { ++FNewIconSignals; }
    void NewToolTipReceived() { ++FNewToolTipSignals; }
    void NewAttentionIconReceived() { ++FNewAttentionIconSignals; }
    void NewStatusReceived(const QString& status) { FStatuses.append(status); }

private:
    Observer FObserver;
    // QtTest uses one object for all the tests, so these counters live on from one to the next; a
    // test that reads one sets it to zero first.
    int FNewIconSignals = 0;
    int FNewToolTipSignals = 0;
    int FNewAttentionIconSignals = 0;
    QStringList FStatuses; // NewStatus as heard on the bus
};

void TestStatusNotifierItem::registersWithWatcherThereAtStart()
{
    WatcherProcess panel;
    // The argument says whether the watcher also has a host, that is, something that shows the
    // items. It runs before the tray icon exists, so the item finds it on its first attempt.
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QVERIFY2(tray.OnTray(), "known before SetActive returns: the start-up decides on it");
    QVERIFY(tray.Item()->Registered());
    QCOMPARE(FObserver.RegisteredItems(), QStringList{ItemKey(tray)});
}

void TestStatusNotifierItem::registersWhenWatcherAppearsLater()
{
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    // Three stages are told apart: the item is on the bus without any panel, registered once a
    // watcher has taken it, and on the tray when a host is there to show it.
    QVERIFY(tray.Item()->OnBus());
    QVERIFY(!tray.OnTray());
    // Created after SetActive, so that it counts the change brought by the watcher and not those
    // of the start.
    QSignalSpy changed(&tray, &TTrayIcon::TrayChanged);

    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    QTRY_VERIFY(tray.OnTray());
    QVERIFY(changed.count() >= 1);
    QCOMPARE(FObserver.RegisteredItems(), QStringList{ItemKey(tray)});
}

void TestStatusNotifierItem::registersAgainAfterPanelRestart()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QVERIFY(tray.OnTray());

    // Twice, since an item that registers again after the first restart might still miss the
    // second.
    for (int restart = 0; restart < 2; ++restart) {
        panel.Stop();
        // The loss has to be seen before the new watcher starts. Otherwise the wait for OnTray()
        // below could pass on the old state.
        QTRY_VERIFY(!tray.OnTray());
        QVERIFY(panel.Start(true)); // a new watcher knows nothing of the item until it registers again
        QTRY_VERIFY(tray.OnTray());
        QCOMPARE(FObserver.RegisteredItems(), QStringList{ItemKey(tray)});
    }
}

void TestStatusNotifierItem::onTrayOnlyOnceHostRegisters()
{
    WatcherProcess panel;
    // A watcher without a host: it accepts the item, but nobody displays it.
    QVERIFY(panel.Start(false));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QVERIFY(tray.Item()->Registered());
    QVERIFY2(!tray.OnTray(), "a watcher without a host shows nothing");

    {
        // A bus connection of its own, because the host has to vanish later while the test and the
        // item stay connected.
        QDBusConnection host =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        QDBusMessage registration = QDBusMessage::createMethodCall(
            WatcherName, WatcherObject, WatcherName, QStringLiteral("RegisterStatusNotifierHost"));
        registration << QStringLiteral("org.kde.StatusNotifierHost-test");
        QDBusPendingCall call = host.asyncCall(registration);
        call.waitForFinished();
        QCOMPARE(call.reply().type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(tray.OnTray());
    }
    // Comes after the block on purpose: Qt keeps a connection open while a QDBusConnection object
    // still refers to it, so the local one must be gone first.
    QDBusConnection::disconnectFromBus(QStringLiteral("host")); // the panel's host goes away
    QTRY_VERIFY(!tray.OnTray());
    // The watcher is still running and still knows the item; losing the host takes away just the
    // display.
    QVERIFY(tray.Item()->Registered());
}

void TestStatusNotifierItem::leavesWatcherWhenInactive()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QCOMPARE(FObserver.RegisteredItems().size(), 1);
    tray.SetActive(false);
    // The tray icon's own answer changes at once, while the watcher's list is retried below
    // because another process updates it.
    QVERIFY(!tray.OnTray());
    QTRY_VERIFY(FObserver.RegisteredItems().isEmpty());
    // Switching on again must register anew, since the watcher has dropped the item by now.
    tray.SetActive(true);
    QTRY_VERIFY(tray.OnTray());
    QCOMPARE(FObserver.RegisteredItems(), QStringList{ItemKey(tray)});
}

void TestStatusNotifierItem::iconPixmapIsTheDrawingRuleAtEverySize_data()
{
    QTest::addColumn<Look>("look");
    // The values are Error, NewColor, Maximum, Sent and Received. In the last row 300 of 900 puts
    // one meter at a third and 900 of 900 puts the other at the top.
    QTest::newRow("error: both squares red") << Look{true, false, 1, -1, -1};
    QTest::newRow("classic: sent idle, received busy") << Look{false, false, 1000, 0, 500};
    QTest::newRow("new style: meters at a third and at the top") << Look{false, true, 900, 300, 900};
}

void TestStatusNotifierItem::iconPixmapIsTheDrawingRuleAtEverySize()
{
    QFETCH(Look, look);
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(look.Painter());
    tray.SetActive(true);

    const QVariant value = FObserver.ItemProperty(*tray.Item(), "IconPixmap");
    // A structured value arrives as a QDBusArgument that is still undecoded; the operator from the
    // marshalling header then unpacks it into the list.
    QVERIFY(value.canConvert<QDBusArgument>());
    SniPixmapList pixmaps;
    value.value<QDBusArgument>() >> pixmaps;
    // Also protects the loop: a failed QCOMPARE returns here, so no index beyond the list is used.
    QCOMPARE(pixmaps.size(), 6);
    const int sides[] = {16, 22, 24, 32, 48, 64};
    for (int i = 0; i < 6; ++i) {
        const QSize size(sides[i], sides[i]);
        QCOMPARE(QSize(pixmaps[i].Width, pixmaps[i].Height), size);
        // Four bytes a pixel without padding between rows: 16 * 16 * 4 = 1024 bytes for the
        // smallest, 64 * 64 * 4 = 16384 for the largest.
        QCOMPARE(pixmaps[i].Bytes.size(), sides[i] * sides[i] * 4);
        QCOMPARE(SniPixmapImage(pixmaps[i]), look.Draw(size)); // pixel for pixel, drawn at that size
    }
    // Network byte order: A, R, G, B. At 64 pixels the sent square's inside starts at (2, 2).
    const QByteArray& big = pixmaps[5].Bytes;
    const QRgb inside = look.Draw(QSize(64, 64)).pixel(2, 2);
    // Row 2, column 2 of a 64-pixel picture: (2 * 64 + 2) * 4 = byte 520, where the alpha of that
    // pixel stands.
    const int at = (2 * 64 + 2) * 4;
    // Puts the expected four bytes together one by one, alpha 255 first, so the check does not
    // depend on the byte order of this machine.
    QCOMPARE(QByteArray(big.constData() + at, 4), QByteArray::fromRawData("\xff", 1) + char(qRed(inside)) +
                                                      char(qGreen(inside)) + char(qBlue(inside)));
    // 3 * 4 * 64 + 63 * 4 = byte 1020, the alpha of the last pixel in row 3, counted from 0.
    QCOMPARE(uchar(big.at(0 + 3 * 4 * 64 + 63 * 4)), uchar(0)); // top right corner: transparent
}

void TestStatusNotifierItem::newIconOnlyWhenPicturesChange()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    // Reset after the first icon has been set, because the count is about the four calls below.
    FNewIconSignals = 0;
    QVERIFY(FObserver.Bus().connect(tray.Item()->ServiceName(), QStringLiteral("/StatusNotifierItem"),
                                    ItemInterface, QStringLiteral("NewIcon"), this, SLOT(NewIconReceived())));

    // A painter is passed anew in all four calls, so whether something changed can be told only
    // from the pictures it draws. The second and the fourth call differ from what was there
    // before, which makes two signals.
    tray.SetIcon(Look{true}.Painter());                       // the same pictures
    tray.SetIcon(Look{false, false, 1000, 0, 500}.Painter()); // green
    tray.SetIcon(Look{false, false, 1000, 0, 700}.Painter()); // busy either way: the same pictures
    tray.SetIcon(Look{false, true, 1000, 0, 700}.Painter());  // the meter shows the change
    // Signals of one sender arrive in order: once the second is here, any extra one would be too.
    QTRY_COMPARE(FNewIconSignals, 2);
    QCOMPARE(FObserver.RegisteredItems().size(), 1); // one more round trip
    QCOMPARE(FNewIconSignals, 2);
}

void TestStatusNotifierItem::toolTipFollowsHint()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QSignalSpy newToolTip(tray.Item(), &StatusNotifierItem::NewToolTip);
    // The hint is split at the carriage returns: the first line becomes the title, the others
    // become the text, joined by line feeds. What follows the bar is left out.
    tray.SetHint("Sorvane [10.0.0.2] eth0\rSent: 2.0 kb/s\rRecv: 12 b/s|ignored");
    QCOMPARE(newToolTip.count(), 1);
    tray.SetHint("Sorvane [10.0.0.2] eth0\rSent: 2.0 kb/s\rRecv: 12 b/s|other"); // shows the same
    // The count stays at 1 because the two hints differ only behind the bar, so the panel would
    // show the same tooltip.
    QCOMPARE(newToolTip.count(), 1);

    const QVariant value = FObserver.ItemProperty(*tray.Item(), "ToolTip");
    QVERIFY(value.canConvert<QDBusArgument>());
    SniToolTip toolTip;
    value.value<QDBusArgument>() >> toolTip;
    QCOMPARE(toolTip.Title, QString("Sorvane [10.0.0.2] eth0"));
    QCOMPARE(toolTip.Text, QString("Sent: 2.0 kb/s\nRecv: 12 b/s"));
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Title").toString(), QString("Sorvane"));
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Id").toString(), QString("sorvane"));
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Status").toString(), QString("Active"));
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Category").toString(), QString("ApplicationStatus"));
    // Tells a host that the item is more than a menu, so that a left click is sent as Activate.
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "ItemIsMenu").toBool(), false);
}

void TestStatusNotifierItem::needsAttentionWhileAsked()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    // Not an error look, so the attention icon and the normal icon differ and cannot be mistaken
    // for each other below.
    const Look busy{false, false, 1000, 0, 500};
    tray.SetIcon(busy.Painter());
    tray.SetActive(true);
    QVERIFY(tray.OnTray());
    FStatuses.clear();
    FNewAttentionIconSignals = 0;
    QVERIFY(FObserver.ConnectNewStatus(*tray.Item(), this, SLOT(NewStatusReceived(QString))));
    QVERIFY(FObserver.Bus().connect(tray.Item()->ServiceName(), ItemObject, ItemInterface,
                                    QStringLiteral("NewAttentionIcon"), this,
                                    SLOT(NewAttentionIconReceived())));
    QSignalSpy newStatus(tray.Item(), &StatusNotifierItem::NewStatus);
    // Reads a picture list over the bus. A value that does not come as a structured argument gives
    // an empty list.
    const auto pixmaps = [this, &tray](const char* name) {
        SniPixmapList list;
        const QVariant value = FObserver.ItemProperty(*tray.Item(), name);
        if (value.canConvert<QDBusArgument>())
            value.value<QDBusArgument>() >> list;
        return list;
    };
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Status").toString(), QString("Active"));
    QVERIFY(pixmaps("AttentionIconPixmap").isEmpty());

    tray.SetNeedsAttention(true);
    tray.SetNeedsAttention(true); // no change: nothing to tell
    // Retried because the signal comes over the bus. The list holds one entry although the call
    // was made twice.
    QTRY_COMPARE(FStatuses, QStringList{"NeedsAttention"});
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Status").toString(), QString("NeedsAttention"));
    QCOMPARE(newStatus.count(), 1);
    QCOMPARE(FNewAttentionIconSignals, 1); // sent before NewStatus: here already
    // A host that shows the attention icon instead shows the error look, at every size.
    const SniPixmapList attention = pixmaps("AttentionIconPixmap");
    QCOMPARE(attention.size(), TTrayIcon::ItemSizes().size());
    for (qsizetype i = 0; i < attention.size(); ++i) {
        const int side = TTrayIcon::ItemSizes().at(i);
        // The attention picture does not depend on what the monitor is drawing: the icon is busy
        // here, yet this list shows the error look.
        QCOMPARE(SniPixmapImage(attention[i]), Look{true}.Draw(QSize(side, side)));
    }
    // The icon stays the one the monitor draws.
    const SniPixmapList icon = pixmaps("IconPixmap");
    QCOMPARE(icon.size(), TTrayIcon::ItemSizes().size());
    // The last size is the 64-pixel one. While attention is asked for, the normal icon must not
    // turn into the error look.
    QCOMPARE(SniPixmapImage(icon.last()), busy.Draw(QSize(64, 64)));

    tray.SetNeedsAttention(false);
    // The whole history is compared, so a repeated or swapped status would show up as well as a
    // missing one.
    QTRY_COMPARE(FStatuses, (QStringList{"NeedsAttention", "Active"}));
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Status").toString(), QString("Active"));
    QCOMPARE(newStatus.count(), 2);
    QCOMPARE(newStatus.last().first().toString(), QString("Active"));
    QVERIFY(pixmaps("AttentionIconPixmap").isEmpty());
    // Clearing the request empties the attention pictures, and that is a change of its own to
    // announce: the second signal.
    QCOMPARE(FNewAttentionIconSignals, 2);
}

void TestStatusNotifierItem::introspectionListsWhatGetAllAnswers()
{
    // A host built on Qt reads Introspect first and then every property: a property missing from
    // either side, or listed with another type, breaks such a host.
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    // No watcher is started: the item answers calls as soon as it is on the bus, registered or
    // not.
    QVERIFY(tray.Item()->OnBus());
    const QString service = tray.Item()->ServiceName();
    const QString path = QStringLiteral("/StatusNotifierItem");

    const QDBusMessage introspect = FObserver.Call(QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    QCOMPARE(introspect.type(), QDBusMessage::ReplyMessage);
    const QString xml = introspect.arguments().constFirst().toString();
    // The description can hold several interfaces. Cutting out the part from this tag to its
    // closing tag keeps properties of the others from being counted.
    const qsizetype from = xml.indexOf(QStringLiteral("<interface name=\"%1\">").arg(ItemInterface));
    QVERIFY(from >= 0);
    const QString itemXml = xml.mid(from, xml.indexOf(QStringLiteral("</interface>"), from) - from);
    QMap<QString, QString> listed; // name -> type
    // Catches the name and the type of a property, and expects them in that order: name="Id"
    // type="s" becomes Id -> s.
    static const QRegularExpression property(QStringLiteral("<property name=\"(\\w+)\" type=\"([^\"]+)\""));
    for (auto it = property.globalMatch(itemXml); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        listed.insert(match.captured(1), match.captured(2));
    }

    QDBusMessage getAll = QDBusMessage::createMethodCall(service, path, Properties, QStringLiteral("GetAll"));
    getAll << ItemInterface;
    const QDBusMessage all = FObserver.Call(getAll);
    QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
    QMap<QString, QString> answered;
    const QDBusArgument map = all.arguments().constFirst().value<QDBusArgument>();
    // The answer maps names to variants and is read by hand, entry by entry. The begin and end
    // calls must pair up, or the reading loses its place.
    map.beginMap();
    while (!map.atEnd()) {
        QString name;
        QDBusVariant value;
        map.beginMapEntry();
        map >> name >> value;
        map.endMapEntry();
        const QVariant variant = value.variant();
        // Structured values are still undecoded and carry their signature with them. Simple ones
        // have become Qt types already, so theirs is looked up: a bool gives "b", a QString "s".
        answered.insert(name, variant.canConvert<QDBusArgument>()
                                  ? variant.value<QDBusArgument>().currentSignature()
                                  : QString::fromLatin1(QDBusMetaType::typeToSignature(variant.metaType())));
    }
    map.endMap();
    // Comparing the two maps alone would also pass if both were empty; the fixed number rules that
    // out and has to change when a property is added or removed.
    QCOMPARE(listed.size(), 15);
    QCOMPARE(listed, answered);
    // A list of pictures, each with width, height and bytes.
    QCOMPARE(listed.value("IconPixmap"), QString("a(iiay)"));
    // In order: an icon name, a list of pictures, the title and the text.
    QCOMPARE(listed.value("ToolTip"), QString("(sa(iiay)ss)"));
}

void TestStatusNotifierItem::signalsStayOffTheBusWithoutWatcher()
{
    // The X11 tray's case: no panel on the bus, the icon and its hint change every second.
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    QVERIFY(tray.Item()->OnBus());
    // Both counters start at zero here and must still be zero after the changes made without a
    // panel, so that the last two checks count from a known point.
    FNewIconSignals = 0;
    FNewToolTipSignals = 0;
    const QString service = tray.Item()->ServiceName();
    const QString path = QStringLiteral("/StatusNotifierItem");
    QVERIFY(FObserver.Bus().connect(service, path, ItemInterface, QStringLiteral("NewIcon"), this,
                                    SLOT(NewIconReceived())));
    QVERIFY(FObserver.Bus().connect(service, path, ItemInterface, QStringLiteral("NewToolTip"), this,
                                    SLOT(NewToolTipReceived())));

    // Watches the item inside the process, next to the bus counters: the picture must be taken
    // over even though nobody is told.
    QSignalSpy newIcon(tray.Item(), &StatusNotifierItem::NewIcon);
    tray.SetIcon(Look{false, true, 1000, 0, 300}.Painter());
    tray.SetHint("Sorvane [10.0.0.2] eth0\rSent: 300 b/s");
    QCOMPARE(newIcon.count(), 1); // the item itself follows the picture
    // The item answers in order: a signal it had sent would be here before this answer.
    QCOMPARE(FObserver.ItemProperty(*tray.Item(), "Id").toString(), QString("sorvane"));
    QCOMPARE(FNewIconSignals, 0);
    QCOMPARE(FNewToolTipSignals, 0);

    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    // The changes below have to wait for this, since signals go out to the bus once a panel has
    // taken the item.
    QTRY_VERIFY(tray.OnTray());
    // The level goes from 300 to 700 of 1000 in the style that shows a meter, so the picture is
    // sure to differ and a signal is due.
    tray.SetIcon(Look{false, true, 1000, 0, 700}.Painter());
    tray.SetHint("Sorvane [10.0.0.2] eth0\rSent: 700 b/s");
    QTRY_COMPARE(FNewIconSignals, 1);
    QTRY_COMPARE(FNewToolTipSignals, 1);
}

void TestStatusNotifierItem::clicksFromThePanel_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // How many Click signals the call must cause. The middle click and the wheel still have to be
    // answered, but cause none.
    QTest::addColumn<int>("clicks");
    // The numbers are the screen position that a panel sends along. Scroll takes a distance and a
    // direction instead.
    QTest::newRow("Activate: left click") << "Activate" << QVariantList{10, 20} << 1;
    QTest::newRow("ContextMenu: right click") << "ContextMenu" << QVariantList{10, 20} << 1;
    QTest::newRow("SecondaryActivate: middle click") << "SecondaryActivate" << QVariantList{10, 20} << 0;
    QTest::newRow("Scroll") << "Scroll" << QVariantList{120, QStringLiteral("vertical")} << 0;
}

void TestStatusNotifierItem::clicksFromThePanel()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(int, clicks);
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon tray(ItemOnly());
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    // Created after the start and before the call, so it counts what this one call causes.
    QSignalSpy click(&tray, &TTrayIcon::Click);
    const QDBusMessage reply = FObserver.CallItem(*tray.Item(), method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage); // answered: the click has been handled
    QCOMPARE(click.count(), clicks);
}

void TestStatusNotifierItem::x11TrayOnlyWhileNoPanelTakesItem()
{
    WatcherProcess panel;
    QVERIFY(panel.Start(true));
    TTrayIcon::Options options;
    // Allows the X11 icon as a fallback; the other tests here switch it off.
    options.XEmbed = true;
    TTrayIcon tray(options);
    tray.SetIcon(Look{true}.Painter());
    tray.SetActive(true);
    // The pointer is null: the X11 icon is not even created as long as a panel shows the item from
    // the start.
    QVERIFY2(!tray.XEmbedIcon(), "no X11 tray icon while a panel shows the item");

    panel.Stop();
    // Losing the panel creates the fallback, and the pointer becomes valid. The checks below
    // depend on this one, which returns on failure.
    QTRY_VERIFY(tray.XEmbedIcon());
    QVERIFY(tray.XEmbedIcon()->isVisible());
    QCOMPARE(tray.XEmbedIcon()->toolTip(), tray.Hint());

    QVERIFY(panel.Start(true));
    QTRY_VERIFY(tray.OnTray());
    // From here on the X11 icon exists and is hidden when a panel returns, not deleted. That is
    // why its visibility is checked and not the pointer.
    QVERIFY2(!tray.XEmbedIcon()->isVisible(), "one icon, not two: the panel shows the item");
    QSignalSpy click(&tray, &TTrayIcon::Click);
    QCOMPARE(FObserver.CallItem(*tray.Item(), "Activate", {0, 0}).type(), QDBusMessage::ReplyMessage);
    // After the change from panel to X11 icon and back, one click on the panel must still arrive
    // once.
    QCOMPARE(click.count(), 1);
}

// Supplies the application object and its event loop, which the retried checks need to receive
// signals from the bus.
QTEST_MAIN(TestStatusNotifierItem)
#include "TestStatusNotifierItem.moc"
