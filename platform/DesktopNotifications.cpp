// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace {

constexpr const char* Service = "org.freedesktop.Notifications";
constexpr const char* ServicePath = "/org/freedesktop/Notifications";
constexpr std::uint64_t UsPerMs = 1000;

/// A notice waiting for the service's answer.
struct PendingNotice
{
    // Borrowed, not owned. The object owns FLoop, whose connection holds the waiting notices, so
    // they are dropped no later than the object itself.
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

    // Runs when sd-bus frees the slot, after the answer or when the connection goes, so each
    // notice is deleted exactly once either way.
    static void Forget(void* userdata) { delete static_cast<PendingNotice*>(userdata); }
};

DesktopNotifications::DesktopNotifications(QByteArray address, QObject* parent)
    : QObject(parent)
    , FAddress(std::move(address))
{}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::Open()
{
    // A failed connection attempt attaches no bus, so the next notice tries to connect again.
    if (FLoop.Bus())
        return true;
    sd_bus* bus = nullptr;
    int r = 0;
    if (FAddress.isEmpty()) {
        r = sd_bus_open_user(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0)
            r = sd_bus_set_address(bus, FAddress.constData());
        // Makes the start say Hello to the bus daemon, which a connection to a given address does
        // not do by itself.
        if (r >= 0)
            r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0)
            r = sd_bus_start(bus);
    }
    if (r < 0) {
        if (bus)
            sd_bus_close_unref(bus);
        return false;
    }
    return FLoop.Attach(bus);
}

void DesktopNotifications::Notify(const QString& summary, const QString& body)
{
    // The strings are captured by copy because the caller's references may be gone when the queued
    // call runs.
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
    int r = sd_bus_message_new_method_call(FLoop.Bus(), &call, Service, ServicePath, Service, "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    if (r >= 0)
        r = sd_bus_message_append(call, "susss", "Sorvane", 0u, "sorvane", summaryText.constData(),
                                  bodyText.constData());
    // A null list appends an empty array, which fills the actions argument. The 0 in the next
    // append is likewise the entry count of an empty hints map.
    if (r >= 0)
        r = sd_bus_message_append_strv(call, nullptr);
    if (r >= 0)
        r = sd_bus_message_append(call, "a{sv}i", 0, -1);
    // Until the destroy callback is set below, this function owns the notice and must delete it on
    // failure.
    auto* pending = new PendingNotice{this, summary, body};
    sd_bus_slot* slot = nullptr;
    // The timeout is in microseconds: 5000 ms becomes 5,000,000. When it expires, sd-bus calls
    // Answered with an error reply, so silence and refusal take the same path.
    if (r >= 0)
        r = sd_bus_call_async(FLoop.Bus(), &slot, call, &DesktopNotificationsBus::Answered, pending,
                              std::uint64_t(CallTimeoutMs) * UsPerMs);
    sd_bus_message_unref(call);
    if (r < 0) {
        delete pending;
        return unavailable();
    }
    sd_bus_slot_set_destroy_callback(slot, &DesktopNotificationsBus::Forget);
    // Must come before the unref: dropping the last reference to a slot that is not floating would
    // cancel the call.
    sd_bus_slot_set_floating(slot, 1); // the connection keeps it until the answer
    sd_bus_slot_unref(slot);
    FLoop.Arm();
}

void DesktopNotifications::Answered(sd_bus_message* reply, const QString& summary, const QString& body)
{
    quint32 id = 0;
    // Reading gives 0 at the end of the message and a negative value on a wrong type, so a reply
    // without an id also counts as unavailable.
    if (!reply || sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "u", &id) <= 0) {
        emit Unavailable(summary, body);
        return;
    }
    emit Shown(id);
}
