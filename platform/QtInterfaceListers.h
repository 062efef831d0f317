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
/// or the TLS client when the settings say Tls, with their pinned fingerprint (none pinned: the
/// certificate met is taken for this listing and not stored).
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

/// The listers of the sources this program has.
std::unique_ptr<InterfaceListers> MakeInterfaceListers();
