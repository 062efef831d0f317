// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QtEndian>
#include <QtGlobal>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

namespace {

// Puts a tray item on the session bus, over a connection of its own, for desktop panels to read
// and click. A property table answers the panels from bytes prepared beforehand, and sd-bus
// callbacks turn incoming messages into calls on the item. Going active takes a bus name and
// registers it with the watcher, while queries and signals tell whether a host is there; both
// results meet in SetState, which reports changes to the application. Asynchronous answers carry
// the generation they were asked in, so a later bump voids them. New data is stored before its
// signal goes out, because hosts read it back in response.
constexpr const char* ItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
// Five seconds in microseconds, the unit sd-bus takes. When it runs out, the callback still runs,
// with an error message as its reply, so a silent watcher is handled like one that refuses.
constexpr quint64 CallTimeoutUs = 5'000'000; // the watcher's answers
constexpr quint64 UsPerMs = 1000;

/// An answer the item waits for, with the watcher generation it was asked of.
struct PendingCall
{
    StatusNotifierItem* Item;
    quint64 Generation;
    void (StatusNotifierItem::*Answer)(sd_bus_message* reply, quint64 generation);
};

/// IsStatusNotifierHostRegistered out of the answer to Properties.Get; false for an error.
bool HostFlag(sd_bus_message* reply)
{
    if (!reply || sd_bus_message_is_method_error(reply, nullptr))
        return false;
    // An int and not a bool: sd-bus writes four bytes for the type 'b'.
    int flag = 0;
    if (sd_bus_message_enter_container(reply, 'v', "b") <= 0 ||
        sd_bus_message_read_basic(reply, 'b', &flag) <= 0)
        return false;
    return flag != 0;
}

// Appends the whole array, one (width, height, bytes) struct for each picture. The first failure
// ends the loop and is returned, leaving the message half built, so the caller must drop it. An
// empty list still writes a valid empty array, which the properties without a picture rely on.
int AppendPixmaps(sd_bus_message* message, const SniPixmapList& pixmaps)
{
    int r = sd_bus_message_open_container(message, 'a', "(iiay)");
    for (auto it = pixmaps.cbegin(); r >= 0 && it != pixmaps.cend(); ++it) {
        r = sd_bus_message_open_container(message, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(message, "ii", it->Width, it->Height);
        if (r >= 0)
            r = sd_bus_message_append_array(message, 'y', it->Bytes.constData(), size_t(it->Bytes.size()));
        if (r >= 0)
            r = sd_bus_message_close_container(message);
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

int AppendText(sd_bus_message* message, const char* text)
{
    return sd_bus_message_append_basic(message, 's', text);
}

} // namespace

// Turns a picture into the tightly packed, big-endian ARGB bytes that the protocol carries. A 22 x
// 22 picture becomes 22 * 22 * 4 = 1936 bytes.
SniPixmap SniPixmap::FromImage(const QImage& image)
{
    // The pixel loop reads 32-bit values with straight alpha, so a premultiplied or indexed
    // picture has to be converted first.
    const QImage argb =
        image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.Width = argb.width();
    pixmap.Height = argb.height();
    // The cast comes first so that the product is computed in qsizetype and not in int.
    pixmap.Bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* to = reinterpret_cast<uchar*>(pixmap.Bytes.data());
    const int width = argb.width();
    for (int y = 0; y < argb.height(); ++y) {
        // Each row is looked up by itself, as an image may pad its rows, while the target pointer
        // runs on without gaps from one row to the next.
        const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x, to += 4)
            qToBigEndian<quint32>(from[x], to); // 0xAARRGGBB becomes the bytes A, R, G, B
    }
    return pixmap;
}

/// The item's side of the bus: its object's properties, methods and signals, and the answers and
/// signals of the watcher, as sd-bus callbacks.
struct StatusNotifierItemBus
{
    using Append = int (*)(const StatusNotifierItem& item, sd_bus_message* message);

    // One row of the property table. Signature serves both the vtable entry and the variant around
    // the value, so Value must append exactly that type, or sd-bus refuses the message.
    struct Property
    {
        const char* Name;
        const char* Signature;
        Append Value;
    };

    // Opens the struct by hand, since the signature of a container's contents goes without the
    // outer parentheses: "(sa(iiay)ss)" in the table is "sa(iiay)ss" here. The four fields must
    // follow in that order.
    static int ToolTip(const StatusNotifierItem& item, sd_bus_message* m)
    {
        int r = sd_bus_message_open_container(m, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = AppendText(m, ""); // no icon of its own: the host shows the item's
        if (r >= 0)
            r = AppendPixmaps(m, {});
        if (r >= 0)
            r = sd_bus_message_append(m, "ss", item.FToolTipTitle.constData(), item.FToolTipBody.constData());
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // The one list of properties: Object and Get answer from it and ItemVtable declares from it,
    // so a new row needs no change elsewhere. The lambdas capture nothing, which lets them convert
    // to plain function pointers and keeps the table a compile-time constant.
    static constexpr Property Properties[] = {
        {"Category", "s",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, "ApplicationStatus"); }},
        {"Id", "s",
         [](const StatusNotifierItem& item, sd_bus_message* m) {
             return AppendText(m, item.FIdText.constData());
         }},
        {"Title", "s",
         [](const StatusNotifierItem& item, sd_bus_message* m) {
             return AppendText(m, item.FTitleText.constData());
         }},
        {"Status", "s",
         [](const StatusNotifierItem& item, sd_bus_message* m) { return AppendText(m, item.StatusText()); }},
        {"WindowId", "i",
         [](const StatusNotifierItem&, sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); }},
        {"IconThemePath", "s",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, ""); }},
        {"IconName", "s", [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, ""); }},
        {"IconPixmap", "a(iiay)",
         [](const StatusNotifierItem& item, sd_bus_message* m) { return AppendPixmaps(m, item.FPixmaps); }},
        {"OverlayIconName", "s",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, ""); }},
        {"OverlayIconPixmap", "a(iiay)",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendPixmaps(m, {}); }},
        {"AttentionIconName", "s",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, ""); }},
        {"AttentionIconPixmap", "a(iiay)",
         [](const StatusNotifierItem& item, sd_bus_message* m) {
             return AppendPixmaps(m, item.FAttentionPixmaps);
         }},
        {"AttentionMovieName", "s",
         [](const StatusNotifierItem&, sd_bus_message* m) { return AppendText(m, ""); }},
        {"ToolTip", "(sa(iiay)ss)", &ToolTip},
        {"ItemIsMenu", "b",
         [](const StatusNotifierItem&, sd_bus_message* m) { return sd_bus_message_append(m, "b", 0); }},
    };

    static const Property* Find(const char* name)
    {
        for (const Property& property : Properties)
            if (std::strcmp(property.Name, name) == 0)
                return &property;
        return nullptr;
    }

    // Wraps a value in a variant, as Properties.Get and GetAll both return it. Get below appends
    // the bare value instead, because there sd-bus has already opened the variant.
    static int AppendVariant(const StatusNotifierItem& item, sd_bus_message* m, const Property& property)
    {
        int r = sd_bus_message_open_container(m, 'v', property.Signature);
        if (r >= 0)
            r = property.Value(item, m);
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    /// Properties.Get and GetAll of the item's interface, answered here directly: the vtable's own
    /// answer costs more, and a panel asks for everything twice a second.
    static int Object(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
    {
        const auto& item = *static_cast<const StatusNotifierItem*>(userdata);
        // The return value steers sd-bus: 0 passes the call on to the next handler, 1 says it has
        // been answered, and a negative errno becomes an error reply.
        const bool all = sd_bus_message_is_method_call(call, PropertiesInterface, "GetAll") > 0;
        if (!all && sd_bus_message_is_method_call(call, PropertiesInterface, "Get") <= 0)
            return 0;
        const char* interface = nullptr;
        const char* name = nullptr;
        if ((all ? sd_bus_message_read(call, "s", &interface)
                 : sd_bus_message_read(call, "ss", &interface, &name)) <= 0 ||
            std::strcmp(interface, ItemInterface) != 0) {
            // Reading moved the message's cursor, so it goes back to the start; otherwise the next
            // handler would find the arguments already used up.
            sd_bus_message_rewind(call, true);
            return 0; // the vtable answers (or refuses) the rest
        }
        // Null stands for "all of them" from here on. A Get of an unknown name leaves below, so
        // the single-property branch has a row to dereference.
        const Property* only = all ? nullptr : Find(name);
        if (!all && !only) {
            sd_bus_message_rewind(call, true);
            return 0;
        }
        // Stays null if the reply cannot be created; the unref at the end accepts that, so success
        // and failure share one way out.
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0 && all) {
            // GetAll returns a dictionary: an array of entries, each a name and a variant. Every
            // step tests r, so after a failure the rest of the loop does nothing and the
            // unfinished reply is not sent.
            r = sd_bus_message_open_container(reply, 'a', "{sv}");
            for (const Property& property : Properties) {
                if (r >= 0)
                    r = sd_bus_message_open_container(reply, 'e', "sv");
                if (r >= 0)
                    r = AppendText(reply, property.Name);
                if (r >= 0)
                    r = AppendVariant(item, reply, property);
                if (r >= 0)
                    r = sd_bus_message_close_container(reply);
            }
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        } else if (r >= 0) {
            r = AppendVariant(item, reply, *only);
        }
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    /// A property asked for any other way (GetAll of every interface).
    static int Get(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* name,
                   sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
    {
        const Property* property = Find(name);
        return property ? property->Value(*static_cast<const StatusNotifierItem*>(userdata), reply) : -ENOENT;
    }

    static int Activate(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
    {
        // Directly connected slots run before the reply goes out, so a slow one keeps the panel
        // waiting. The click position in the arguments is not read.
        emit static_cast<StatusNotifierItem*>(userdata)->Activated();
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int ContextMenu(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/)
    {
        emit static_cast<StatusNotifierItem*>(userdata)->ContextMenuRequested();
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int Ignore(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/)
    {
        return sd_bus_reply_method_return(call, nullptr); // the middle button and the wheel do nothing
    }

    static int WatcherOwner(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/)
    {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // The bus gives an empty new owner when a name has been let go. A first owner and a change
        // of owner both count as present.
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) > 0)
            static_cast<StatusNotifierItem*>(userdata)->WatcherOwnerChanged(newOwner && *newOwner);
        return 0;
    }

    static int HostRegistered(sd_bus_message* /*message*/, void* userdata, sd_bus_error* /*error*/)
    {
        static_cast<StatusNotifierItem*>(userdata)->HostRegisteredSignal();
        return 0;
    }

    static int HostUnregistered(sd_bus_message* /*message*/, void* userdata, sd_bus_error* /*error*/)
    {
        static_cast<StatusNotifierItem*>(userdata)->HostUnregisteredSignal();
        return 0;
    }

    static int Answered(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
    {
        // The slot owns the pending record and frees it through Forget once it is destroyed, so
        // nothing is deleted here.
        const auto& pending = *static_cast<PendingCall*>(userdata);
        (pending.Item->*pending.Answer)(reply, pending.Generation);
        return 0;
    }

    static void Forget(void* userdata) { delete static_cast<PendingCall*>(userdata); }
};

namespace {

/// What Introspect lists (hosts and watchers built on Qt look there first): the properties of
/// StatusNotifierItemBus::Properties, answered there, then the methods and signals.
constexpr sd_bus_vtable ItemMembers[] = {
    SD_BUS_METHOD_WITH_NAMES("Activate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", ,
                             StatusNotifierItemBus::Activate, 0),
    SD_BUS_METHOD_WITH_NAMES("ContextMenu", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", ,
                             StatusNotifierItemBus::ContextMenu, 0),
    SD_BUS_METHOD_WITH_NAMES("SecondaryActivate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", ,
                             StatusNotifierItemBus::Ignore, 0),
    SD_BUS_METHOD_WITH_NAMES("Scroll", "is", SD_BUS_PARAM(delta) SD_BUS_PARAM(orientation), "", ,
                             StatusNotifierItemBus::Ignore, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL_WITH_NAMES("NewStatus", "s", SD_BUS_PARAM(status), 0),
    SD_BUS_VTABLE_END,
};

// Joins the start entry, the properties and the members into one array at compile time. With 15
// properties and 11 member entries that makes 1 + 15 + 11 = 27: properties at 1 to 15, members
// from 16, and the end marker of ItemMembers last, where sd-bus stops reading. It has to be
// static, since sd-bus keeps a pointer to the table and does not copy it.
constexpr auto ItemVtable = [] {
    constexpr std::size_t propertyCount = std::size(StatusNotifierItemBus::Properties);
    std::array<sd_bus_vtable, 1 + propertyCount + std::size(ItemMembers)> table{};
    table[0] = sd_bus_vtable SD_BUS_VTABLE_START(0);
    for (std::size_t i = 0; i < propertyCount; ++i) {
        const StatusNotifierItemBus::Property& property = StatusNotifierItemBus::Properties[i];
        table[1 + i] = sd_bus_vtable SD_BUS_PROPERTY(property.Name, property.Signature,
                                                     StatusNotifierItemBus::Get, 0, 0);
    }
    for (std::size_t i = 0; i < std::size(ItemMembers); ++i)
        table[1 + propertyCount + i] = ItemMembers[i];
    return table;
}();

// The arg0 condition makes the bus filter by name; without it every program joining or leaving the
// bus would wake this connection.
const char* const WatcherOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

} // namespace

// Sets up the connection, the object and the subscriptions, but takes no name and registers
// nothing: that waits for SetActive. A failure on the way returns early and leaves an item without
// a bus, which the later methods notice through OnBus. Id and title are also kept as UTF-8, so
// that a property read needs no conversion.
StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, QObject* parent)
    : QObject(parent)
    , FId(id)
    , FTitle(title)
    , FIdText(id.toUtf8())
    , FTitleText(title.toUtf8())
{
    static std::atomic<int> count{0};
    // Tells several items of one process apart: the second item of process 4242 is named
    // org.kde.StatusNotifierItem-4242-2.
    const int number = ++count;
    // A connection of its own: its object path and name are the item's alone.
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return;
    FServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(number);
    if (sd_bus_add_object_vtable(bus, nullptr, ItemPath, ItemInterface, ItemVtable.data(), this) < 0 ||
        sd_bus_add_object(bus, nullptr, ItemPath, &StatusNotifierItemBus::Object, this) < 0) {
        // FLoop has not been given the connection yet, so it must be closed here.
        sd_bus_close_unref(bus);
        return;
    }
    if (!FLoop.Attach(bus))
        return;
    connect(&FLoop, &SdBusLoop::Lost, this, &StatusNotifierItem::BusLost);
    // The bus handles these in order: a watcher that comes after the question below is announced.
    sd_bus_add_match_async(bus, nullptr, WatcherOwnerMatch, &StatusNotifierItemBus::WatcherOwner, nullptr,
                           this);
    sd_bus_match_signal_async(bus, nullptr, WatcherService, WatcherPath, WatcherService,
                              "StatusNotifierHostRegistered", &StatusNotifierItemBus::HostRegistered, nullptr,
                              this);
    sd_bus_match_signal_async(bus, nullptr, WatcherService, WatcherPath, WatcherService,
                              "StatusNotifierHostUnregistered", &StatusNotifierItemBus::HostUnregistered,
                              nullptr, this);
    QueryHost(); // a watcher that is there already announces nothing
}

// FLoop closes the connection: the bus drops the name with it, and the watcher the item.
StatusNotifierItem::~StatusNotifierItem() = default;

// Voids the answers still awaited and reports the item as gone from the tray. The error is a
// negative errno, as sd-bus gives it, hence the minus sign for strerror.
void StatusNotifierItem::BusLost(int error)
{
    qWarning("The tray item left the session bus: %s", std::strerror(-error));
    ++FGeneration;
    FWatcherPresent = false;
    SetState(false, false);
}

// Sends a call without blocking and has the given method handle the answer. The caller keeps its
// own reference to the message and must still release it. If sending fails, the method is not
// called at all.
void StatusNotifierItem::CallLater(sd_bus_message* call, Answer answer)
{
    auto* pending = new PendingCall{this, FGeneration, answer};
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(FLoop.Bus(), &slot, call, &StatusNotifierItemBus::Answered, pending,
                          CallTimeoutUs) < 0) {
        // No slot exists to run Forget, so the record is freed by hand.
        delete pending;
        return;
    }
    sd_bus_slot_set_destroy_callback(slot, &StatusNotifierItemBus::Forget);
    // Must come before the unref below: with a slot that is not floating, dropping the last
    // reference would cancel the call.
    sd_bus_slot_set_floating(slot, 1); // the connection keeps it until the answer
    sd_bus_slot_unref(slot);
    FLoop.Arm();
}

// Asks for the name or gives it back, once for each change of wish. FNameWanted records the
// request and not its outcome: no callback is passed, and sd-bus then uses its own, which closes
// the connection if the name is refused.
void StatusNotifierItem::OwnName(bool own)
{
    if (own == FNameWanted || !OnBus())
        return;
    FNameWanted = own;
    const QByteArray name = FServiceName.toUtf8();
    // Flags 0: no queueing, no replacement; a name someone else holds stays theirs.
    if (own)
        sd_bus_request_name_async(FLoop.Bus(), nullptr, name.constData(), 0, nullptr, nullptr);
    else
        sd_bus_release_name_async(FLoop.Bus(), nullptr, name.constData(), nullptr,
                                  nullptr); // the watcher drops the item
    FLoop.Arm();
}

// Switches the item on or off. With probe the caller blocks until the watcher has answered or
// timed out; without it the registration runs in the background and its result comes through
// OnTrayChanged. The wish is stored even without a bus.
void StatusNotifierItem::SetActive(bool active, bool probe)
{
    if (active == FActive)
        return;
    FActive = active;
    if (!OnBus())
        return;
    // Before the registration, because that hands this name to the watcher.
    OwnName(active);
    if (active && probe) {
        Probe();
    } else if (active) {
        Register();
    } else {
        ++FGeneration; // an answer still on its way no longer counts
        // Only the registration ends; a host that was there still is.
        SetState(false, FHostRegistered);
    }
}

namespace {

// Returns a new message that the caller must unref, or null. The two builders below pass null on,
// and turn a message they could not fill into null as well, since sd_bus_message_unref returns
// null.
sd_bus_message* NewWatcherCall(sd_bus* bus, const char* interface, const char* member)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, StatusNotifierItem::WatcherService,
                                       StatusNotifierItem::WatcherPath, interface, member) < 0)
        return nullptr;
    return call;
}

sd_bus_message* NewHostQuery(sd_bus* bus)
{
    sd_bus_message* call = NewWatcherCall(bus, PropertiesInterface, "Get");
    if (call && sd_bus_message_append(call, "ss", StatusNotifierItem::WatcherService,
                                      "IsStatusNotifierHostRegistered") < 0)
        call = sd_bus_message_unref(call);
    return call;
}

sd_bus_message* NewRegistration(sd_bus* bus, const QString& service)
{
    sd_bus_message* call =
        NewWatcherCall(bus, StatusNotifierItem::WatcherService, "RegisterStatusNotifierItem");
    if (call && AppendText(call, service.toUtf8().constData()) < 0)
        call = sd_bus_message_unref(call);
    return call;
}

} // namespace

// Asks for a host, and registers if need be, while the caller waits. Each of the two calls has the
// full timeout, so 250 ms can block for up to 500 ms.
void StatusNotifierItem::Probe(int timeoutMs)
{
    if (!OnBus())
        return;
    // Answers to earlier asynchronous calls become void, so they cannot overwrite what is learned
    // here.
    const quint64 generation = ++FGeneration;
    // At least 1 ms, that is 1000 us: sd-bus takes a timeout of 0 as its long default, not as "do
    // not wait".
    const uint64_t timeout = uint64_t(std::max(timeoutMs, 1)) * UsPerMs;
    sd_bus_message* query = NewHostQuery(FLoop.Bus());
    sd_bus_message* hostReply = nullptr;
    // An error reply and a timeout both make sd_bus_call negative, so either counts as no watcher.
    FWatcherPresent = query && sd_bus_call(FLoop.Bus(), query, timeout, nullptr, &hostReply) >= 0;
    sd_bus_message_unref(query);
    const bool host = FWatcherPresent && HostFlag(hostReply);
    sd_bus_message_unref(hostReply);
    if (!FWatcherPresent) {
        SetState(false, false); // no watcher
        FLoop.Arm();
        return;
    }
    // An item that is registered already, or not active, keeps its state and costs no second call.
    bool registered = FRegistered;
    if (FActive && !FRegistered) {
        sd_bus_message* registration = NewRegistration(FLoop.Bus(), FServiceName);
        registered = registration && sd_bus_call(FLoop.Bus(), registration, timeout, nullptr, nullptr) >= 0;
        sd_bus_message_unref(registration);
    }
    if (generation == FGeneration)
        SetState(registered, host);
    FLoop.Arm(); // what came in meanwhile waits in the connection: handle it from the event loop
}

// A new watcher knows nothing of the item, so the state starts from nothing each time. The
// generation moves first: an answer asked for in generation 4 is ignored once this has made it 5,
// while the two calls below already carry 5.
void StatusNotifierItem::WatcherOwnerChanged(bool present)
{
    ++FGeneration;
    FWatcherPresent = present;
    SetState(false, false);
    if (!present)
        return; // the panel went away; its successor announces itself here again
    if (FActive)
        Register();
    QueryHost();
}

void StatusNotifierItem::Register()
{
    if (!OnBus() || !FActive)
        return;
    if (sd_bus_message* call = NewRegistration(FLoop.Bus(), FServiceName)) {
        CallLater(call, &StatusNotifierItem::Registered);
        sd_bus_message_unref(call);
    }
}

// Takes the watcher's answer to a registration. An error, a timeout included, counts as not
// registered. The host flag is passed through unchanged, since this answer says nothing about
// hosts.
void StatusNotifierItem::Registered(sd_bus_message* reply, quint64 generation)
{
    if (generation != FGeneration || !FActive)
        return;
    SetState(!sd_bus_message_is_method_error(reply, nullptr), FHostRegistered);
}

void StatusNotifierItem::QueryHost()
{
    if (!OnBus())
        return;
    if (sd_bus_message* call = NewHostQuery(FLoop.Bus())) {
        CallLater(call, &StatusNotifierItem::HostAnswered);
        sd_bus_message_unref(call);
    }
}

// The counterpart of Registered: this answer settles the watcher and the host and leaves the
// registration as it is. An error clears both, as HostFlag gives false for it.
void StatusNotifierItem::HostAnswered(sd_bus_message* reply, quint64 generation)
{
    if (generation != FGeneration)
        return;
    FWatcherPresent = !sd_bus_message_is_method_error(reply, nullptr);
    SetState(FRegistered, HostFlag(reply));
}

void StatusNotifierItem::HostRegisteredSignal()
{
    // One host is enough, so the signal itself settles the flag without a query.
    SetState(FRegistered, true);
}

void StatusNotifierItem::HostUnregisteredSignal()
{
    // The old flag stands until the answer comes, so the item does not flicker off the tray while
    // another host remains. The generation is not moved, and a registration under way still
    // counts.
    QueryHost(); // another host may still be there
}

// The place where both flags are written. It compares OnTray before and after, so repeated or
// irrelevant changes stay silent, and emits last, so that a slot already sees the new state.
void StatusNotifierItem::SetState(bool registered, bool hostRegistered)
{
    const bool was = OnTray();
    FRegistered = registered;
    FHostRegistered = hostRegistered;
    if (OnTray() != was)
        emit OnTrayChanged(OnTray());
}

// Sends one of the item's signals, with a single string argument or with none. Nothing is queued
// when it may not send: the stored properties hold the current values for a later read.
void StatusNotifierItem::EmitOnBus(const char* member, const char* argument)
{
    if (!OnBus() || !Announcing())
        return;
    if (argument)
        sd_bus_emit_signal(FLoop.Bus(), ItemPath, ItemInterface, member, "s", argument);
    else
        sd_bus_emit_signal(FLoop.Bus(), ItemPath, ItemInterface, member, nullptr);
    FLoop.Arm();
}

// Replaces all the pictures, skipping null ones; if none remain, hosts get an empty array. There
// is no comparison with the old pictures, so each call is announced.
void StatusNotifierItem::SetPictures(const QList<QImage>& pictures)
{
    FPixmaps.clear();
    for (const QImage& picture : pictures)
        if (!picture.isNull())
            FPixmaps.append(SniPixmap::FromImage(picture)); // the bytes every read of IconPixmap sends
    EmitOnBus("NewIcon");
    emit NewIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text)
{
    if (text == FToolTipText)
        return;
    // Stored first, because ToolTip() splits this member and not the argument.
    FToolTipText = text;
    const SniToolTip toolTip = ToolTip();
    FToolTipTitle = toolTip.Title.toUtf8();
    FToolTipBody = toolTip.Text.toUtf8();
    EmitOnBus("NewToolTip");
    emit NewToolTip();
}

// Acts only when the state flips: pictures passed while attention is already on are not taken
// over. Switching it off empties the attention pictures.
void StatusNotifierItem::SetNeedsAttention(bool needs, const QList<QImage>& attention)
{
    if (needs == FNeedsAttention)
        return;
    FNeedsAttention = needs;
    FAttentionPixmaps.clear();
    if (needs)
        for (const QImage& picture : attention)
            if (!picture.isNull())
                FAttentionPixmaps.append(SniPixmap::FromImage(picture));
    // The picture first: a host that reads everything on NewStatus finds the one that goes with it.
    EmitOnBus("NewAttentionIcon");
    EmitOnBus("NewStatus", StatusText());
    emit NewStatus(Status());
}

// Splits at the first line break: "Net\nUp 3\nDown 5" gives the title "Net" and the text "Up
// 3\nDown 5". Without a break lineEnd is -1, for which left() returns the whole string, so all of
// it becomes the title and the text stays empty.
SniToolTip StatusNotifierItem::ToolTip() const
{
    SniToolTip toolTip;
    const qsizetype lineEnd = FToolTipText.indexOf(u'\n');
    toolTip.Title = FToolTipText.left(lineEnd);
    if (lineEnd >= 0)
        toolTip.Text = FToolTipText.mid(lineEnd + 1);
    return toolTip;
}
