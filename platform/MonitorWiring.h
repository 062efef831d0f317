// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>

class CertificateTrust;
class CountersProbe;
class Monitor;
class QtLineClient;
class QtTlsLineSocket;
class QtOneShotTimer;
class QtPageFetcher;
class PrometheusSource;

/// Forwards the socket's signals to the monitor's connection events: SocketConnected to csSVConnect,
/// Read to csSVRead, Disconnected to csSVDisconnect and ErrorOccurred to csSVError. The connections
/// end with the socket; the monitor must outlive it or be destroyed after it has stopped emitting
/// (a destroyed client emits nothing).
void ConnectSocketToMonitor(QtLineClient& csSV, Monitor& monitor);

/// The same for the TLS client, and its Failed (a TLS failure in words, such as a changed certificate)
/// puts the monitor into the error state with that text.
void ConnectSocketToMonitor(QtTlsLineSocket& csSV, Monitor& monitor);

/// Makes the line flush timer's expiry run the monitor's FlushPendingLine.
void ConnectLineFlushTimerToMonitor(QtOneShotTimer& timer, Monitor& monitor);

/// Gives the monitor the HTTP client and the tick of the node_exporter source: the fetcher's answers
/// go to PageFetched and the tick's expiry to ScrapeTimer.
void ConnectPageFetcherToMonitor(QtPageFetcher& fetcher, QtOneShotTimer& scrapeTick, Monitor& monitor);

/// Gives the Prometheus source its HTTP client and its update tick: the fetcher's answers go to
/// PageFetched and the tick's expiry to Tick.
void ConnectPageFetcherToSource(QtPageFetcher& fetcher, QtOneShotTimer& tick, PrometheusSource& source);

/// Forwards a line socket's events to the counters probe: connect, read, and a disconnect or error
/// (either ends its question); for the TLS client also a TLS failure, with its words.
void ConnectSocketToProbe(QtLineClient& socket, CountersProbe& probe);
void ConnectSocketToProbe(QtTlsLineSocket& socket, CountersProbe& probe);

/// Hands the TLS client's held certificates to the trust question (CertificateTrust::Met); the client
/// must hold them (UnknownCertificate::Hold). The connection is returned: the trust must end it, or
/// outlive the socket.
QMetaObject::Connection ConnectSocketToTrust(QtTlsLineSocket& socket, CertificateTrust& trust);
