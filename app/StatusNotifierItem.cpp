#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>

#include <atomic>

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QString Watcher()
{
    return QString::fromLatin1(StatusNotifierItem::WatcherService);
}

QDBusMessage WatcherCall(const QString& method)
{
    return QDBusMessage::createMethodCall(Watcher(), QString::fromLatin1(StatusNotifierItem::WatcherPath),
                                          Watcher(), method);
}

QDBusMessage HostQuery()
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(Watcher(), QString::fromLatin1(StatusNotifierItem::WatcherPath),
                                       PropertiesInterface, QStringLiteral("Get"));
    message << Watcher() << QStringLiteral("IsStatusNotifierHostRegistered");
    return message;
}

bool HostFlag(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void RegisterTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

} // namespace

SniPixmap SniPixmap::FromImage(const QImage& image)
{
    const QImage argb =
        image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.Width = argb.width();
    pixmap.Height = argb.height();
    pixmap.Bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* to = reinterpret_cast<uchar*>(pixmap.Bytes.data());
    const int width = argb.width();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x, to += 4)
            qToBigEndian<quint32>(from[x], to); // 0xAARRGGBB becomes the bytes A, R, G, B
    }
    return pixmap;
}

QImage SniPixmap::ToImage() const
{
    if (Width <= 0 || Height <= 0 || Bytes.size() != qsizetype(Width) * Height * 4)
        return QImage();
    QImage image(Width, Height, QImage::Format_ARGB32);
    const auto* from = reinterpret_cast<const uchar*>(Bytes.constData());
    for (int y = 0; y < Height; ++y) {
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x, from += 4)
            to[x] = qFromBigEndian<quint32>(from);
    }
    return image;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.Width << pixmap.Height << pixmap.Bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.Width >> pixmap.Height >> pixmap.Bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.IconName << toolTip.Pixmaps << toolTip.Title << toolTip.Text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.IconName >> toolTip.Pixmaps >> toolTip.Title >> toolTip.Text;
    argument.endStructure();
    return argument;
}

/// The org.kde.StatusNotifierItem interface of the item's object.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ NoName)
    Q_PROPERTY(QString IconName READ NoName)
    Q_PROPERTY(SniPixmapList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ NoName)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ NoName)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ NoName)
    Q_PROPERTY(SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item)
        , FItem(item)
    {
        setAutoRelaySignals(false);
        connect(item, &StatusNotifierItem::NewIcon, this, [this] {
            if (FItem->Announcing())
                emit NewIcon();
        });
        connect(item, &StatusNotifierItem::NewToolTip, this, [this] {
            if (FItem->Announcing())
                emit NewToolTip();
        });
    }

    QString Category() const { return FItem->Category(); }
    QString Id() const { return FItem->Id(); }
    QString Title() const { return FItem->Title(); }
    QString Status() const { return FItem->Status(); }
    int WindowId() const { return 0; }
    QString NoName() const { return {}; }
    SniPixmapList IconPixmap() const { return FItem->Pixmaps(); }
    SniPixmapList NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const { return FItem->ToolTip(); }
    bool ItemIsMenu() const { return false; }

public slots:
    void Activate(int /*x*/, int /*y*/) { emit FItem->Activated(); }
    void ContextMenu(int /*x*/, int /*y*/) { emit FItem->ContextMenuRequested(); }
    void SecondaryActivate(int /*x*/, int /*y*/) {} // the middle button does nothing
    void Scroll(int /*delta*/, const QString& /*orientation*/) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* FItem;
};

StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, QObject* parent)
    : QObject(parent)
    , FId(id)
    , FTitle(title)
    , FBus(QString())
{
    RegisterTypes();
    static std::atomic<int> count{0};
    const int number = ++count;
    FConnectionName = QStringLiteral("sorvane-status-notifier-%1").arg(number);
    // A connection of its own: its object path and name are the item's alone.
    FBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, FConnectionName);
    if (!FBus.isConnected())
        return;
    FServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(number);
    new StatusNotifierItemAdaptor(this);
    FOnBus = FBus.registerObject(QString::fromLatin1(ItemPath), this, QDBusConnection::ExportAdaptors);
    if (!FOnBus)
        return;
    FWatcher = new QDBusServiceWatcher(Watcher(), FBus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &StatusNotifierItem::WatcherOwnerChanged);
    const QString path = QString::fromLatin1(WatcherPath);
    FBus.connect(Watcher(), path, Watcher(), QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(HostRegisteredSignal()));
    FBus.connect(Watcher(), path, Watcher(), QStringLiteral("StatusNotifierHostUnregistered"), this,
                 SLOT(HostUnregisteredSignal()));
    QueryHost(); // a watcher that is there already announces nothing
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (FBus.isConnected()) {
        OwnName(false);
        FBus.unregisterObject(QString::fromLatin1(ItemPath));
    }
    QDBusConnection::disconnectFromBus(FConnectionName);
}

void StatusNotifierItem::OwnName(bool own)
{
    if (own == FNameOwned || !FOnBus)
        return;
    QDBusConnectionInterface* bus = FBus.interface();
    if (own)
        FNameOwned = bus->registerService(FServiceName, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement)
                         .value() == QDBusConnectionInterface::ServiceRegistered;
    else
        FNameOwned = !bus->unregisterService(FServiceName).value(); // the watcher drops the item
}

void StatusNotifierItem::SetActive(bool active, bool probe)
{
    if (active == FActive)
        return;
    FActive = active;
    if (!FOnBus)
        return;
    OwnName(active);
    if (active && probe) {
        Probe();
    } else if (active) {
        Register();
    } else {
        ++FGeneration; // an answer still on its way no longer counts
        SetState(false, FHostRegistered);
    }
}

void StatusNotifierItem::Probe(int timeoutMs)
{
    if (!FOnBus)
        return;
    const quint64 generation = ++FGeneration;
    const QDBusMessage hostReply = FBus.call(HostQuery(), QDBus::Block, timeoutMs);
    FWatcherPresent = hostReply.type() == QDBusMessage::ReplyMessage;
    if (!FWatcherPresent) {
        SetState(false, false); // no watcher
        return;
    }
    bool registered = FRegistered;
    if (FActive && !FRegistered) {
        QDBusMessage registration = WatcherCall(QStringLiteral("RegisterStatusNotifierItem"));
        registration << FServiceName;
        registered = FBus.call(registration, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
    }
    if (generation == FGeneration)
        SetState(registered, HostFlag(hostReply));
}

void StatusNotifierItem::WatcherOwnerChanged(const QString& /*service*/, const QString& /*oldOwner*/,
                                             const QString& newOwner)
{
    ++FGeneration;
    FWatcherPresent = !newOwner.isEmpty();
    SetState(false, false);
    if (newOwner.isEmpty())
        return; // the panel went away; its successor announces itself here again
    if (FActive)
        Register();
    QueryHost();
}

void StatusNotifierItem::Register()
{
    if (!FOnBus || !FActive)
        return;
    QDBusMessage call = WatcherCall(QStringLiteral("RegisterStatusNotifierItem"));
    call << FServiceName;
    const quint64 generation = FGeneration;
    auto* pending = new QDBusPendingCallWatcher(FBus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (generation != FGeneration || !FActive)
                    return;
                SetState(!call->isError(), FHostRegistered);
            });
}

void StatusNotifierItem::QueryHost()
{
    if (!FOnBus)
        return;
    const quint64 generation = FGeneration;
    auto* pending = new QDBusPendingCallWatcher(FBus.asyncCall(HostQuery(), 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (generation != FGeneration)
                    return;
                FWatcherPresent = !call->isError();
                SetState(FRegistered, HostFlag(call->reply()));
            });
}

void StatusNotifierItem::HostRegisteredSignal()
{
    SetState(FRegistered, true);
}

void StatusNotifierItem::HostUnregisteredSignal()
{
    QueryHost(); // another host may still be there
}

void StatusNotifierItem::SetState(bool registered, bool hostRegistered)
{
    const bool was = OnTray();
    FRegistered = registered;
    FHostRegistered = hostRegistered;
    if (OnTray() != was)
        emit OnTrayChanged(OnTray());
}

void StatusNotifierItem::SetPictures(const QList<QImage>& pictures)
{
    FPixmaps.clear();
    for (const QImage& picture : pictures)
        if (!picture.isNull())
            FPixmaps.append(SniPixmap::FromImage(picture));
    emit NewIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text)
{
    if (text == FToolTipText)
        return;
    FToolTipText = text;
    emit NewToolTip();
}

SniToolTip StatusNotifierItem::ToolTip() const
{
    SniToolTip toolTip;
    const qsizetype lineEnd = FToolTipText.indexOf(u'\n');
    toolTip.Title = FToolTipText.left(lineEnd);
    if (lineEnd >= 0)
        toolTip.Text = FToolTipText.mid(lineEnd + 1);
    return toolTip;
}

#include "StatusNotifierItem.moc"
