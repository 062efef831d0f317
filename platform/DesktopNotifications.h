// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SdBusLoop.h"

#include <QByteArray>
#include <QObject>
#include <QString>

struct sd_bus_message;

/// Notices on the desktop through the notification service of the session bus
/// (org.freedesktop.Notifications), over sd-bus, served from the event loop of the thread that
/// made the object. The bus is opened at the first notice, so a program that tells nothing opens
/// nothing.
///
/// A notice that no service takes, because there is no session bus, no service on it, the service
/// answers an error or does not answer within CallTimeoutMs, is handed back through Unavailable,
/// for the program to show another way. Nothing blocks and nothing fails beyond that.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static constexpr int CallTimeoutMs = 5000;

    /// address: a D-Bus address ("unix:path=..."); empty: the user's session bus.
    explicit DesktopNotifications(QByteArray address = {}, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    /// Sends a notice from "Sorvane" with its summary (the first line) and body; returns at once.
    void Notify(const QString& summary, const QString& body);

signals:
    /// The service showed the notice under this id.
    void Shown(quint32 id);
    /// No service showed the notice.
    void Unavailable(const QString& summary, const QString& body);

private:
    friend struct DesktopNotificationsBus;

    bool Open();
    void Answered(sd_bus_message* reply, const QString& summary, const QString& body);

    QByteArray FAddress;
    SdBusLoop FLoop; // opened at the first notice; closing it drops the notices still waiting
};
