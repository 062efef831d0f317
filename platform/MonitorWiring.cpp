// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonitorWiring.h"

#include "CertificateTrust.h"
#include "CountersProbe.h"
#include "Monitor.h"
#include "QtLineClient.h"

// Connects the Qt signals of sockets, timers and the page fetcher to plain C++ objects, and
// assembles the traffic sources from them. The lambdas hold their receiver by reference, so it
// must still exist whenever the sender emits; in the signal connections the sender is also the
// context object, so they end with it. The MonitorSources constructor wires each source, adds it
// to Switch under its TrafficSource value and last hands Switch to the monitor, which then reaches
// the sources through it.
void ConnectSocketToLines(QtLineClient& csSV, LineProtocol& lines)
{
    QObject::connect(&csSV, &QtLineClient::SocketConnected, &csSV, [&lines] { lines.csSVConnect(); });
    QObject::connect(&csSV, &QtLineClient::Read, &csSV,
                     [&lines](const std::string& text) { lines.csSVRead(text); });
    QObject::connect(&csSV, &QtLineClient::Disconnected, &csSV, [&lines] { lines.csSVDisconnect(); });
    QObject::connect(&csSV, &QtLineClient::ErrorOccurred, &csSV,
                     [&lines](int code) { lines.csSVError(code); });
}

void ConnectSocketToLines(QtTlsLineSocket& csSV, LineProtocol& lines)
{
    // The cast selects the overload for the base class; without it the call would resolve to this
    // same function and recurse without end.
    ConnectSocketToLines(static_cast<QtLineClient&>(csSV), lines);
    QObject::connect(&csSV, &QtTlsLineSocket::Failed, &csSV,
                     [&lines](const std::string& text) { lines.csSVFailed(text); });
}

void ConnectLineFlushTimer(QtOneShotTimer& timer, LineProtocol& lines)
{
    timer.SetOnExpiry([&lines] { lines.FlushPendingLine(); });
}

void ConnectPageFetcher(QtPageFetcher& fetcher, QtOneShotTimer& scrapeTick, ScrapeSource& scrape)
{
    QObject::connect(&fetcher, &QtPageFetcher::Answered, &fetcher,
                     [&scrape](const PageAnswer& answer) { scrape.PageFetched(answer); });
    scrapeTick.SetOnExpiry([&scrape] { scrape.ScrapeTimer(); });
}

void ConnectPageFetcherToSource(QtPageFetcher& fetcher, QtOneShotTimer& tick, PrometheusSource& source)
{
    QObject::connect(&fetcher, &QtPageFetcher::Answered, &fetcher,
                     [&source](const PageAnswer& answer) { source.PageFetched(answer); });
    tick.SetOnExpiry([&source] { source.Tick(); });
    source.SetPageFetcher(&fetcher, &tick);
}

void ConnectSocketToProbe(QtLineClient& socket, CountersProbe& probe)
{
    QObject::connect(&socket, &QtLineClient::SocketConnected, &socket, [&probe] { probe.SocketConnected(); });
    QObject::connect(&socket, &QtLineClient::Read, &socket,
                     [&probe](const std::string& text) { probe.SocketRead(text); });
    QObject::connect(&socket, &QtLineClient::Disconnected, &socket, [&probe] { probe.SocketClosed(); });
    // A failing established connection emits ErrorOccurred and then Disconnected, so SocketClosed
    // can run twice for one connection; a failed attempt emits the error alone.
    QObject::connect(&socket, &QtLineClient::ErrorOccurred, &socket, [&probe](int) { probe.SocketClosed(); });
}

void ConnectSocketToProbe(QtTlsLineSocket& socket, CountersProbe& probe)
{
    ConnectSocketToProbe(static_cast<QtLineClient&>(socket), probe);
    QObject::connect(&socket, &QtTlsLineSocket::Failed, &socket,
                     [&probe](const std::string& text) { probe.SocketFailed(text); });
}

QMetaObject::Connection ConnectSocketToTrust(QtTlsLineSocket& socket, CertificateTrust& trust)
{
    return QObject::connect(
        &socket, &QtTlsLineSocket::CertificateHeld, &socket,
        [&trust](const std::string& seen, const std::string& pinned) { trust.Met(seen, pinned); });
}

// Members are built in the order the class declares them, so the sockets, timers and fetcher exist
// before the sources that are given them, and are destroyed after those sources. Moving a
// declaration in the class changes both orders.
MonitorSources::MonitorSources(Monitor& monitor)
    : TrafficSocket(csSV, csSVTls)
    , Lines(monitor, TrafficSocket, LineFlushTimer)
    , Scrape(monitor, Fetcher, ScrapeTick)
    , Prometheus(monitor)
    , FMonitor(monitor)
{
    csSV.setObjectName(QStringLiteral("csSV"));
    csSVTls.setObjectName(QStringLiteral("csSVTls"));
    ConnectSocketToLines(csSV, Lines);
    ConnectSocketToLines(csSVTls, Lines);
    ConnectLineFlushTimer(LineFlushTimer, Lines);
    Switch.Add(TrafficSource::Sorvaned, Lines);

    ConnectPageFetcher(Fetcher, ScrapeTick, Scrape);
    Switch.Add(TrafficSource::NodeExporter, Scrape);

    // Fetcher is now connected to Scrape and to Prometheus, so each answer reaches PageFetched of
    // both; their ticks are separate timers.
    ConnectPageFetcherToSource(Fetcher, PrometheusTick, Prometheus);
    Prometheus.ConfigureFromSettings();
    Switch.Add(TrafficSource::Prometheus, Prometheus);

    monitor.SetSource(&Switch);
}

MonitorSources::~MonitorSources()
{
    // Runs before the members are destroyed, so the monitor drops its pointer while Switch still
    // exists.
    FMonitor.SetSource(nullptr);
}
