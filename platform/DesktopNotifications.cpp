#include "DesktopNotifications.h"

#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* Service = "org.freedesktop.Notifications";
constexpr const char* ServicePath = "/org/freedesktop/Notifications";
constexpr std::uint64_t UsPerMs = 1000;

/// A notice waiting for the service's answer.
struct PendingNotice
{
    DesktopNotifications* Owner;
    QString Summary;
    QString Body;
};

} // namespace

/// The sd-bus callbacks.
struct DesktopNotificationsBus
{
    static int Answered(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
    {
        const auto& notice = *static_cast<PendingNotice*>(userdata);
        notice.Owner->Answered(reply, notice.Summary, notice.Body);
        return 0;
    }

    static void Forget(void* userdata) { delete static_cast<PendingNotice*>(userdata); }
};

DesktopNotifications::DesktopNotifications(QByteArray address, QObject* parent)
    : QObject(parent)
    , FAddress(std::move(address))
{}

DesktopNotifications::~DesktopNotifications()
{
    Close();
}

bool DesktopNotifications::Open()
{
    if (FBus)
        return true;
    int r = 0;
    if (FAddress.isEmpty()) {
        r = sd_bus_open_user(&FBus);
    } else {
        r = sd_bus_new(&FBus);
        if (r >= 0)
            r = sd_bus_set_address(FBus, FAddress.constData());
        if (r >= 0)
            r = sd_bus_set_bus_client(FBus, 1);
        if (r >= 0)
            r = sd_bus_start(FBus);
    }
    const int fd = r >= 0 ? sd_bus_get_fd(FBus) : -1;
    if (fd < 0) {
        if (FBus)
            FBus = sd_bus_close_unref(FBus);
        FBus = nullptr;
        return false;
    }
    FReadable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    FWritable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    FWritable->setEnabled(false);
    FTimeout = new QTimer(this);
    FTimeout->setSingleShot(true);
    connect(FReadable, &QSocketNotifier::activated, this, &DesktopNotifications::Process);
    connect(FWritable, &QSocketNotifier::activated, this, &DesktopNotifications::Process);
    connect(FTimeout, &QTimer::timeout, this, &DesktopNotifications::Process);
    return true;
}

void DesktopNotifications::Close()
{
    // Called from the notifiers' own signals too: they go once back in the event loop.
    for (QObject* watch : std::initializer_list<QObject*>{FReadable, FWritable, FTimeout})
        if (watch) {
            watch->disconnect(this);
            watch->deleteLater();
        }
    if (FReadable)
        FReadable->setEnabled(false);
    if (FWritable)
        FWritable->setEnabled(false);
    FReadable = FWritable = nullptr;
    FTimeout = nullptr;
    if (FBus)
        FBus = sd_bus_close_unref(FBus); // notices still waiting are dropped with their slots
}

void DesktopNotifications::Notify(const QString& summary, const QString& body)
{
    auto unavailable = [this, summary, body] {
        // Later, as an answer would come: the caller sees one order of events either way.
        QMetaObject::invokeMethod(
            this, [this, summary, body] { emit Unavailable(summary, body); }, Qt::QueuedConnection);
    };
    if (!Open())
        return unavailable();

    const QByteArray summaryText = summary.toUtf8();
    const QByteArray bodyText = body.toUtf8();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(FBus, &call, Service, ServicePath, Service, "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    if (r >= 0)
        r = sd_bus_message_append(call, "susss", "Sorvane", 0u, "sorvane", summaryText.constData(),
                                  bodyText.constData());
    if (r >= 0)
        r = sd_bus_message_append_strv(call, nullptr);
    if (r >= 0)
        r = sd_bus_message_append(call, "a{sv}i", 0, -1);
    auto* pending = new PendingNotice{this, summary, body};
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(FBus, &slot, call, &DesktopNotificationsBus::Answered, pending,
                              std::uint64_t(CallTimeoutMs) * UsPerMs);
    sd_bus_message_unref(call);
    if (r < 0) {
        delete pending;
        return unavailable();
    }
    sd_bus_slot_set_destroy_callback(slot, &DesktopNotificationsBus::Forget);
    sd_bus_slot_set_floating(slot, 1); // the connection keeps it until the answer
    sd_bus_slot_unref(slot);
    Arm();
}

void DesktopNotifications::Answered(sd_bus_message* reply, const QString& summary, const QString& body)
{
    quint32 id = 0;
    if (!reply || sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "u", &id) <= 0) {
        emit Unavailable(summary, body);
        return;
    }
    emit Shown(id);
}

void DesktopNotifications::Process()
{
    if (!FBus || FProcessing)
        return;
    FProcessing = true;
    int r = 0;
    while ((r = sd_bus_process(FBus, nullptr)) > 0) {
    }
    FProcessing = false;
    if (r < 0) {
        // The bus went away: closing, the connection hands every answer still owed back as an error.
        for (int i = 0; i < 10'000 && sd_bus_process(FBus, nullptr) > 0; ++i) {
        }
        Close();
        return;
    }
    Arm();
}

void DesktopNotifications::Arm()
{
    if (!FBus || FProcessing)
        return;
    const int events = sd_bus_get_events(FBus);
    FWritable->setEnabled(events > 0 && (events & POLLOUT) != 0);
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(FBus, &until) < 0 || until == UINT64_MAX) {
        FTimeout->stop();
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
    FTimeout->start(until > nowUs ? int((until - nowUs + UsPerMs - 1) / UsPerMs) : 0);
}
