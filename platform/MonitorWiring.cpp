// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonitorWiring.h"

#include "CertificateTrust.h"
#include "CountersProbe.h"
#include "Monitor.h"
#include "PrometheusSource.h"
#include "QtLineClient.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"

void ConnectSocketToMonitor(QtLineClient& csSV, Monitor& monitor)
{
    QObject::connect(&csSV, &QtLineClient::SocketConnected, &csSV, [&monitor] { monitor.csSVConnect(); });
    QObject::connect(&csSV, &QtLineClient::Read, &csSV,
                     [&monitor](const std::string& text) { monitor.csSVRead(text); });
    QObject::connect(&csSV, &QtLineClient::Disconnected, &csSV, [&monitor] { monitor.csSVDisconnect(); });
    QObject::connect(&csSV, &QtLineClient::ErrorOccurred, &csSV,
                     [&monitor](int code) { monitor.csSVError(code); });
}

void ConnectSocketToProbe(QtLineClient& socket, CountersProbe& probe)
{
    QObject::connect(&socket, &QtLineClient::SocketConnected, &socket, [&probe] { probe.SocketConnected(); });
    QObject::connect(&socket, &QtLineClient::Read, &socket,
                     [&probe](const std::string& text) { probe.SocketRead(text); });
    QObject::connect(&socket, &QtLineClient::Disconnected, &socket, [&probe] { probe.SocketClosed(); });
    QObject::connect(&socket, &QtLineClient::ErrorOccurred, &socket, [&probe](int) { probe.SocketClosed(); });
}

void ConnectSocketToProbe(QtTlsLineSocket& socket, CountersProbe& probe)
{
    ConnectSocketToProbe(static_cast<QtLineClient&>(socket), probe);
    QObject::connect(&socket, &QtTlsLineSocket::Failed, &socket,
                     [&probe](const std::string& text) { probe.SocketFailed(text); });
}

void ConnectSocketToMonitor(QtTlsLineSocket& csSV, Monitor& monitor)
{
    ConnectSocketToMonitor(static_cast<QtLineClient&>(csSV), monitor);
    QObject::connect(&csSV, &QtTlsLineSocket::Failed, &csSV,
                     [&monitor](const std::string& text) { monitor.SourceFailed(text); });
}

void ConnectLineFlushTimerToMonitor(QtOneShotTimer& timer, Monitor& monitor)
{
    timer.SetOnExpiry([&monitor] { monitor.FlushPendingLine(); });
}

void ConnectPageFetcherToMonitor(QtPageFetcher& fetcher, QtOneShotTimer& scrapeTick, Monitor& monitor)
{
    QObject::connect(&fetcher, &QtPageFetcher::Answered, &fetcher,
                     [&monitor](const PageAnswer& answer) { monitor.PageFetched(answer); });
    scrapeTick.SetOnExpiry([&monitor] { monitor.ScrapeTimer(); });
    monitor.SetPageFetcher(&fetcher, &scrapeTick);
}

void ConnectPageFetcherToSource(QtPageFetcher& fetcher, QtOneShotTimer& tick, PrometheusSource& source)
{
    QObject::connect(&fetcher, &QtPageFetcher::Answered, &fetcher,
                     [&source](const PageAnswer& answer) { source.PageFetched(answer); });
    tick.SetOnExpiry([&source] { source.Tick(); });
    source.SetPageFetcher(&fetcher, &tick);
}

QMetaObject::Connection ConnectSocketToTrust(QtTlsLineSocket& socket, CertificateTrust& trust)
{
    return QObject::connect(
        &socket, &QtTlsLineSocket::CertificateHeld, &socket,
        [&trust](const std::string& seen, const std::string& pinned) { trust.Met(seen, pinned); });
}
