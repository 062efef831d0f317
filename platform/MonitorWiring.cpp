#include "MonitorWiring.h"

#include "Monitor.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"

void ConnectSocketToMonitor(QtLineSocket& csSV, Monitor& monitor)
{
    QObject::connect(&csSV, &QtLineSocket::SocketConnected, &csSV, [&monitor] { monitor.csSVConnect(); });
    QObject::connect(&csSV, &QtLineSocket::Read, &csSV,
                     [&monitor](const std::string& text) { monitor.csSVRead(text); });
    QObject::connect(&csSV, &QtLineSocket::Disconnected, &csSV, [&monitor] { monitor.csSVDisconnect(); });
    QObject::connect(&csSV, &QtLineSocket::ErrorOccurred, &csSV,
                     [&monitor](int code) { monitor.csSVError(code); });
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
