#include "MonitorWiring.h"

#include "Monitor.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"

void ConnectSocketToMonitor(QtLineSocket& csSV, Monitor& monitor)
{
    QObject::connect(&csSV, &QtLineSocket::SocketConnected, &csSV, [&monitor] { monitor.csSVConnect(); });
    QObject::connect(&csSV, &QtLineSocket::Read, &csSV,
                     [&monitor](const std::string& text) { monitor.csSVRead(text); });
    QObject::connect(&csSV, &QtLineSocket::Disconnected, &csSV, [&monitor] { monitor.csSVDisconnect(); });
    QObject::connect(&csSV, &QtLineSocket::ErrorOccurred, &csSV,
                     [&monitor](int code) { monitor.csSVError(code); });
}

void ConnectSocketToMonitor(QtTlsLineSocket& csSV, Monitor& monitor)
{
    QObject::connect(&csSV, &QtTlsLineSocket::SocketConnected, &csSV, [&monitor] { monitor.csSVConnect(); });
    QObject::connect(&csSV, &QtTlsLineSocket::Read, &csSV,
                     [&monitor](const std::string& text) { monitor.csSVRead(text); });
    QObject::connect(&csSV, &QtTlsLineSocket::Disconnected, &csSV, [&monitor] { monitor.csSVDisconnect(); });
    QObject::connect(&csSV, &QtTlsLineSocket::ErrorOccurred, &csSV,
                     [&monitor](int code) { monitor.csSVError(code); });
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
