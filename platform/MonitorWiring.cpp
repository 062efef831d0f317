#include "MonitorWiring.h"

#include "Monitor.h"
#include "PrometheusSource.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"

namespace {

/// The events both line connections share, each handed to the monitor as it comes.
template <class LineSocket> void ConnectLineEvents(LineSocket& csSV, Monitor& monitor)
{
    QObject::connect(&csSV, &LineSocket::SocketConnected, &csSV, [&monitor] { monitor.csSVConnect(); });
    QObject::connect(&csSV, &LineSocket::Read, &csSV,
                     [&monitor](const std::string& text) { monitor.csSVRead(text); });
    QObject::connect(&csSV, &LineSocket::Disconnected, &csSV, [&monitor] { monitor.csSVDisconnect(); });
    QObject::connect(&csSV, &LineSocket::ErrorOccurred, &csSV,
                     [&monitor](int code) { monitor.csSVError(code); });
}

} // namespace

void ConnectSocketToMonitor(QtLineSocket& csSV, Monitor& monitor)
{
    ConnectLineEvents(csSV, monitor);
}

void ConnectSocketToMonitor(QtTlsLineSocket& csSV, Monitor& monitor)
{
    ConnectLineEvents(csSV, monitor);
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
