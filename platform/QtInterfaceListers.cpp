// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtInterfaceListers.h"

#include "MetricsPage.h"
#include "PageFetcher.h"
#include "Protocol.h"

namespace {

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
    ConnectToList(FPlain, FList);
    ConnectToList(FTls, FList);
    QObject::connect(&FTls, &QtTlsLineSocket::Failed, &FTls,
                     [this](const std::string& text) { FList.SocketFailed(text); });
    FTimer.SetOnExpiry([this] { FList.TimerExpired(); });
}

SorvanedInterfaceLister::~SorvanedInterfaceLister()
{
    Cancel();
}

void SorvanedInterfaceLister::Start(const SettingsRecord& settings, Done done)
{
    const bool tls = settings.Tls.value_or(false);
    if (tls)
        FTls.SetPinnedFingerprint(settings.TlsFingerprint.value_or(std::string()));
    const auto port = static_cast<std::uint16_t>(settings.Port.value_or(Protocol::DefaultPort));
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
        const NetdevDevices devices =
            ListNetdevDevices(answer.Body, InterfaceLimits::MaxInterfaces, InterfaceLimits::MaxNameBytes);
        if (!devices.Readable) {
            listing.Problem = "The page is not a metrics page (line " + std::to_string(devices.Line) + ": " +
                              std::string(devices.Problem) + ")";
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
    return listers;
}
