// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceList.h"
#include "QtLineSocket.h"
#include "QtOneShotTimer.h"
#include "QtPageFetcher.h"
#include "QtTlsLineSocket.h"

#include <QObject>

#include <memory>

/// The traffic server's interfaces (ServerInterfaceList) on a connection of its own: the plain client,
/// or the TLS client when the settings say Tls, with their pinned fingerprint. Another certificate,
/// or any while none is pinned, is refused before the password is sent, and the listing's problem
/// says so: the monitor's own connection asks whether to trust it.
class SorvanedInterfaceLister : public QObject, public InterfaceLister
{
public:
    SorvanedInterfaceLister();
    ~SorvanedInterfaceLister() override;

    void Start(const SettingsRecord& settings, Done done) override;
    void Cancel() override;

private:
    QtLineSocket FPlain;
    QtTlsLineSocket FTls;
    QtOneShotTimer FTimer;
    ServerInterfaceList FList;
};

/// node_exporter's devices: the device labels of its netdev page, fetched as the monitor fetches it
/// (https, basic authentication with a user name); "lo" counts as loopback, as the page says no more.
class ExporterInterfaceLister : public QObject, public InterfaceLister
{
public:
    ExporterInterfaceLister();
    ~ExporterInterfaceLister() override;

    void Start(const SettingsRecord& settings, Done done) override;
    void Cancel() override;

private:
    void Answered(const PageAnswer& answer);

    QtPageFetcher FFetcher;
    Done FDone;
};

/// What a Prometheus server's series listing (the receive counters of the settings' Job and
/// LabelFilter, of the last hour) is asked for: the devices of the settings' Instance (of every
/// instance when it is empty), or the instances whose name holds what the Instance setting holds so
/// far. At most MaxSeries series are read, and the answer is bounded as the source's answers are.
class PrometheusLister : public QObject, public InterfaceLister
{
public:
    static constexpr std::size_t MaxSeries = 2000;

    enum class Listing
    {
        Devices,
        Instances,
    };

    explicit PrometheusLister(Listing listing);
    ~PrometheusLister() override;

    void Start(const SettingsRecord& settings, Done done) override;
    void Cancel() override;

private:
    void Answered(const PageAnswer& answer);

    Listing FListing;
    std::string FInstance; // the Instance setting of the running listing
    QtPageFetcher FFetcher;
    Done FDone;
};

/// The listers of the sources this program has.
std::unique_ptr<InterfaceListers> MakeInterfaceListers();

/// The listers of the instances a source watches (Prometheus only).
std::unique_ptr<InterfaceListers> MakeInstanceListers();
