// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineProtocol.h"
#include "PrometheusSource.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"
#include "ScrapeSource.h"
#include "SourceSwitch.h"
#include "TrafficServerSocket.h"

#include <QMetaObject>

class CertificateTrust;
class CountersProbe;
class Monitor;
class QtLineClient;

/// Forwards the client's signals to the line protocol's connection events: SocketConnected to
/// csSVConnect, Read to csSVRead, Disconnected to csSVDisconnect and ErrorOccurred to csSVError.
/// The connections end with the client; the protocol must outlive it or be destroyed after it has
/// stopped emitting (a destroyed client emits nothing).
void ConnectSocketToLines(QtLineClient& csSV, LineProtocol& lines);

/// The same for the TLS client; its Failed (a TLS failure in words, such as a changed certificate)
/// goes to csSVFailed.
void ConnectSocketToLines(QtTlsLineSocket& csSV, LineProtocol& lines);

/// Makes the line flush timer's expiry run the protocol's FlushPendingLine.
void ConnectLineFlushTimer(QtOneShotTimer& timer, LineProtocol& lines);

/// The fetcher's answers go to the node_exporter source's PageFetched and the tick's expiry to its
/// ScrapeTimer.
void ConnectPageFetcher(QtPageFetcher& fetcher, QtOneShotTimer& scrapeTick, ScrapeSource& scrape);

/// Gives the Prometheus source its HTTP client and update tick: the fetcher's answers go to its
/// PageFetched and the tick's expiry to its Tick.
void ConnectPageFetcherToSource(QtPageFetcher& fetcher, QtOneShotTimer& tick, PrometheusSource& source);

/// Forwards a line socket's events to the counters probe: connect, read, and a disconnect or error
/// (either ends its question); for the TLS client also a TLS failure, with its words.
void ConnectSocketToProbe(QtLineClient& socket, CountersProbe& probe);
void ConnectSocketToProbe(QtTlsLineSocket& socket, CountersProbe& probe);

/// Hands the TLS client's held certificates to the trust question (CertificateTrust::Met); the client
/// must hold them (UnknownCertificate::Hold). The connection is returned: the trust must end it, or
/// outlive the socket.
QMetaObject::Connection ConnectSocketToTrust(QtTlsLineSocket& socket, CertificateTrust& trust);

/// Every source of the program over its Qt adapters, wired, with the switch that puts the one the
/// setting Source names under the monitor at each reset. Built after the monitor, which it serves
/// from its construction to its destruction.
///
/// To add a source: a member for it (and its adapters) below, its wiring and one Switch.Add in the
/// constructor.
class MonitorSources
{
public:
    explicit MonitorSources(Monitor& monitor);
    ~MonitorSources();
    MonitorSources(const MonitorSources&) = delete;
    MonitorSources& operator=(const MonitorSources&) = delete;

    /// Ends every connection and fetch (the window closes): a connected traffic server's loss is
    /// reported, with its last refresh.
    void CloseAll() { Switch.CloseAll(); }

    // The traffic server's line protocol, over the plain client or, when the settings say so, the
    // TLS client.
    QtLineSocket csSV;
    QtTlsLineSocket csSVTls;
    TrafficServerSocket TrafficSocket;
    QtOneShotTimer LineFlushTimer;
    LineProtocol Lines;

    // The HTTP client of node_exporter's metrics page, asked for once a second, and of a Prometheus
    // server, asked once per scrape interval; only the source in use fetches.
    QtPageFetcher Fetcher;
    QtOneShotTimer ScrapeTick;
    ScrapeSource Scrape;
    QtOneShotTimer PrometheusTick;
    PrometheusSource Prometheus;

    SourceSwitch Switch;

private:
    Monitor& FMonitor;
};
