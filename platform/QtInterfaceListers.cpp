// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtInterfaceListers.h"

#include "MetricsPage.h"
#include "PageFetcher.h"
#include "PrometheusApi.h"
#include "PrometheusSource.h"
#include "Protocol.h"

#include <QDateTime>

namespace {

// Fetches the names offered for the interface and instance settings, over connections separate
// from the monitor's. Each lister's Start takes the connection details from the settings and keeps
// the caller's callback, and Cancel drops the request. The line protocol lister leaves the
// conversation to ServerInterfaceList and only feeds it socket and timer events. The two HTTP
// listers turn the fetcher's answer into either a list of names or a problem text, and pass it to
// the callback once. The factories at the end register a lister for each traffic source that has
// one.
template <class Socket> void ConnectToList(Socket& socket, ServerInterfaceList& list)
{
    QObject::connect(&socket, &Socket::SocketConnected, &socket, [&list] { list.SocketConnected(); });
    QObject::connect(&socket, &Socket::Read, &socket,
                     [&list](const std::string& text) { list.SocketRead(text); });
    QObject::connect(&socket, &Socket::Disconnected, &socket, [&list] { list.SocketDisconnected(); });
    QObject::connect(&socket, &Socket::ErrorOccurred, &socket, [&list](int code) { list.SocketError(code); });
}

} // namespace

SorvanedInterfaceLister::SorvanedInterfaceLister()
    : FList(FTimer)
{
    // Both clients feed the same list; Start decides which of them it uses.
    ConnectToList(FPlain, FList);
    ConnectToList(FTls, FList);
    // Connected apart from the template, which wires just the four signals that both clients
    // share.
    QObject::connect(&FTls, &QtTlsLineSocket::Failed, &FTls,
                     [this](const std::string& text) { FList.SocketFailed(text); });
    FTimer.SetOnExpiry([this] { FList.TimerExpired(); });
}

SorvanedInterfaceLister::~SorvanedInterfaceLister()
{
    // Cancels in the destructor's body, while the list, timer and sockets are all still alive.
    Cancel();
}

void SorvanedInterfaceLister::Start(const SettingsRecord& settings, Done done)
{
    const bool tls = settings.Tls.value_or(false);
    // The pin is set again at each TLS start, so a fingerprint from earlier settings does not
    // linger when the new ones have none.
    if (tls)
        FTls.SetPinnedFingerprint(settings.TlsFingerprint.value_or(std::string()));
    const auto port = static_cast<std::uint16_t>(settings.Port.value_or(Protocol::DefaultPort));
    // The cast gives both branches of the conditional the common type LineSocket; the two client
    // classes would not convert to each other.
    FList.Start(tls ? static_cast<LineSocket&>(FTls) : FPlain, settings.Host.value_or(std::string()), port,
                settings.Password.value_or(std::string()), std::move(done));
}

void SorvanedInterfaceLister::Cancel()
{
    FList.Cancel();
}

ExporterInterfaceLister::ExporterInterfaceLister()
{
    QObject::connect(&FFetcher, &QtPageFetcher::Answered, &FFetcher,
                     [this](const PageAnswer& answer) { Answered(answer); });
}

ExporterInterfaceLister::~ExporterInterfaceLister()
{
    Cancel();
}

void ExporterInterfaceLister::Start(const SettingsRecord& settings, Done done)
{
    PageRequest request;
    request.Https = settings.Https.value_or(false);
    request.Host = settings.Host.value_or(std::string());
    request.Port = static_cast<std::uint16_t>(settings.Port.value_or(NodeExporter::DefaultPort));
    request.User = settings.User.value_or(std::string());
    if (!request.User.empty())
        request.Password = settings.Password.value_or(std::string()); // sent only with a user name
    // Replaces the callback of a listing still running, which is then never called.
    FDone = std::move(done);
    FFetcher.Fetch(request); // abandons a fetch still running
}

void ExporterInterfaceLister::Cancel()
{
    FFetcher.Cancel();
    FDone = nullptr;
}

void ExporterInterfaceLister::Answered(const PageAnswer& answer)
{
    InterfaceListing listing;
    switch (answer.Result) {
    case PageAnswer::Kind::Page: {
        // The limits bound how many names, and how long a name, a page from the server can make
        // the program hold.
        const NetdevDevices devices =
            ListNetdevDevices(answer.Body, InterfaceLimits::MaxInterfaces, InterfaceLimits::MaxNameBytes);
        if (!devices.Readable) {
            listing.Problem = "The page is not a metrics page (line " + std::to_string(devices.Line) + ": " +
                              std::string(devices.Problem) + ")";
            // Leaves only the switch, so the problem is still reported to the callback below.
            break;
        }
        for (const std::string& name : devices.Names) {
            if (!UsableInterfaceName(name))
                continue;
            InterfaceInfo info;
            info.Name = name;
            info.Loopback = name == "lo";
            listing.Interfaces.push_back(std::move(info));
        }
        OrderInterfaces(listing.Interfaces);
        // Checked after the filter, so a page whose names are all unusable is reported in the same
        // way as one without devices.
        if (listing.Interfaces.empty())
            listing.Problem = "The page lists no network devices";
        break;
    }
    case PageAnswer::Kind::HttpStatus:
        listing.Problem = "HTTP status " + std::to_string(answer.Code);
        break;
    case PageAnswer::Kind::NetworkError:
        listing.Problem = "TCP Error: " + std::to_string(answer.Code);
        break;
    case PageAnswer::Kind::TooLarge:
        listing.Problem = "The page is too large";
        break;
    case PageAnswer::Kind::Failed:
        listing.Problem = answer.Message;
        break;
    }
    // The callback is moved out and the member cleared before the call, so a handler may call
    // Start or Cancel without destroying the function that is running, and a new callback it sets
    // is not wiped afterwards.
    Done done = std::move(FDone);
    FDone = nullptr;
    if (done)
        done(listing);
}

PrometheusLister::PrometheusLister(Listing listing)
    : FListing(listing)
{
    QObject::connect(&FFetcher, &QtPageFetcher::Answered, &FFetcher,
                     [this](const PageAnswer& answer) { Answered(answer); });
}

PrometheusLister::~PrometheusLister()
{
    Cancel();
}

void PrometheusLister::Start(const SettingsRecord& settings, Done done)
{
    const PrometheusSource::Config config = PrometheusSource::ConfigOf(settings);
    // Kept for Answered, which needs the instance to pick the devices but does not get the
    // settings.
    FInstance = config.Selection.Instance;
    // The instance typed so far narrows the listing on the server: its devices, or the instances
    // whose name holds it.
    const std::string path = Prometheus::SeriesPath(config.PathPrefix, config.Selection, FInstance, MaxSeries,
                                                    QDateTime::currentSecsSinceEpoch());
    FDone = std::move(done);
    FFetcher.Fetch(PrometheusSource::RequestOf(
        config, settings.Host.value_or(std::string()),
        static_cast<std::uint16_t>(settings.Port.value_or(Prometheus::DefaultPort)), path));
}

void PrometheusLister::Cancel()
{
    FFetcher.Cancel();
    FDone = nullptr;
}

void PrometheusLister::Answered(const PageAnswer& answer)
{
    InterfaceListing listing;
    Prometheus::Answer read;
    if (answer.Result == PageAnswer::Kind::Page || answer.Result == PageAnswer::Kind::HttpStatus)
        read = Prometheus::ReadSeriesList(answer.Body, MaxSeries); // a refusal carries its reason in JSON
    switch (answer.Result) {
    case PageAnswer::Kind::Page:
    case PageAnswer::Kind::HttpStatus:
        // The order of these tests matters: status 400 with a readable JSON error shows the
        // server's own reason as a Query Error, while status 502 with an HTML body shows "HTTP
        // Error: 502" rather than an unreadable answer. An HTTP error status is a problem even if
        // its body reads well.
        if (read.Outcome == Prometheus::Answer::Result::QueryError)
            listing.Problem = "Query Error: " + read.Problem;
        else if (answer.Result == PageAnswer::Kind::HttpStatus)
            listing.Problem = "HTTP Error: " + std::to_string(answer.Code);
        else if (read.Outcome == Prometheus::Answer::Result::Unreadable)
            listing.Problem = "Unreadable answer (" + read.Problem + ")";
        break;
    case PageAnswer::Kind::NetworkError:
        listing.Problem = "TCP Error: " + std::to_string(answer.Code);
        break;
    case PageAnswer::Kind::TooLarge:
        // Whole-number division rounds down: a limit of 1572864 bytes would be shown as 1 MiB.
        listing.Problem =
            "Answer too large (over " + std::to_string(Prometheus::MaxAnswerBytes / 1024 / 1024) + " MiB)";
        break;
    case PageAnswer::Kind::Failed:
        listing.Problem = answer.Message;
        break;
    }
    if (listing.Problem.empty()) {
        // Devices are narrowed to the instance asked for; for the instance listing no instance is
        // passed, as the server has already applied the typed part.
        const Prometheus::Catalog catalog =
            Prometheus::CatalogOf(read, FListing == Listing::Devices ? FInstance : std::string());
        for (const std::string& name : FListing == Listing::Devices ? catalog.Devices : catalog.Instances) {
            // The interface name rule applies to devices alone. Instance names have their own
            // form, often host:port, and are held only to the length limit below.
            if (FListing == Listing::Devices && !UsableInterfaceName(name))
                continue;
            if (name.size() > InterfaceLimits::MaxNameBytes)
                continue;
            InterfaceInfo info;
            info.Name = name;
            info.Loopback = FListing == Listing::Devices && name == "lo";
            listing.Interfaces.push_back(std::move(info));
        }
        OrderInterfaces(listing.Interfaces);
        if (listing.Interfaces.empty())
            listing.Problem = "No such series";
    }
    // As in the exporter's lister, the member is cleared first so that the handler may start the
    // next listing.
    Done done = std::move(FDone);
    FDone = nullptr;
    if (done)
        done(listing);
}

std::unique_ptr<InterfaceListers> MakeInterfaceListers()
{
    auto listers = std::make_unique<InterfaceListers>();
    listers->Set(TrafficSource::Sorvaned, std::make_unique<SorvanedInterfaceLister>());
    listers->Set(TrafficSource::NodeExporter, std::make_unique<ExporterInterfaceLister>());
    listers->Set(TrafficSource::Prometheus,
                 std::make_unique<PrometheusLister>(PrometheusLister::Listing::Devices));
    return listers;
}

// Sources other than Prometheus get no lister here.
std::unique_ptr<InterfaceListers> MakeInstanceListers()
{
    auto listers = std::make_unique<InterfaceListers>();
    listers->Set(TrafficSource::Prometheus,
                 std::make_unique<PrometheusLister>(PrometheusLister::Listing::Instances));
    return listers;
}
