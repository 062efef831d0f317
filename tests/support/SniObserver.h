// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A panel's view of the tray item on the session bus: the stand-in watcher process
// (scripts/e2e/sni-watcher.py, its path in SNI_WATCHER) and a connection of its own that reads the
// item's properties and hears its signals. Needs python3-dbus and python3-gi.

#include "StatusNotifierItem.h"
#include "TestProcess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtTest/QTest>

namespace SniNames {
inline const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString ItemObject = QStringLiteral("/StatusNotifierItem");
inline const QString WatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString WatcherObject = QStringLiteral("/StatusNotifierWatcher");
} // namespace SniNames

/// The stand-in panel on the session bus (DBUS_SESSION_BUS_ADDRESS): a watcher process, with or without
/// a host of its own.
class WatcherProcess
{
public:
    bool Start(bool host)
    {
        QStringList arguments{QStringLiteral(SNI_WATCHER)};
        if (host)
            arguments << QStringLiteral("--host");
        return FProcess.Start(QStringLiteral("/usr/bin/python3"), arguments) &&
               FProcess.WaitForLine("ready", 10000);
    }

    void Stop() { FProcess.Stop(); }

private:
    TestProcess FProcess;
};

/// A connection of its own on the session bus, as a panel has; calls are made asynchronously, as
/// the item answers from this very thread.
class Observer
{
public:
    Observer()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer")))
    {}
    ~Observer() { QDBusConnection::disconnectFromBus(QStringLiteral("observer")); }

    QDBusConnection& Bus() { return FBus; }

    QDBusMessage Call(const QDBusMessage& message)
    {
        QDBusPendingCall call = FBus.asyncCall(message, 5000);
        for (int i = 0; i < 600 && !call.isFinished(); ++i)
            QTest::qWait(10);
        call.waitForFinished();
        return call.reply();
    }

    QVariant Property(const QString& service, const QString& path, const QString& interface,
                      const QString& name)
    {
        QDBusMessage get =
            QDBusMessage::createMethodCall(service, path, SniNames::Properties, QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = Call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    QStringList RegisteredItems()
    {
        const QVariant items = Property(SniNames::WatcherName, SniNames::WatcherObject, SniNames::WatcherName,
                                        QStringLiteral("RegisteredStatusNotifierItems"));
        return qdbus_cast<QStringList>(items);
    }

    QVariant ItemProperty(const StatusNotifierItem& item, const char* name)
    {
        return Property(item.ServiceName(), SniNames::ItemObject, SniNames::ItemInterface,
                        QString::fromLatin1(name));
    }

    QDBusMessage CallItem(const StatusNotifierItem& item, const QString& method,
                          const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(item.ServiceName(), SniNames::ItemObject,
                                                           SniNames::ItemInterface, method);
        call.setArguments(arguments);
        return Call(call);
    }

    /// Calls receiver's slot (a method taking the status text) on each NewStatus of the item.
    bool ConnectNewStatus(const StatusNotifierItem& item, QObject* receiver, const char* slot)
    {
        return FBus.connect(item.ServiceName(), SniNames::ItemObject, SniNames::ItemInterface,
                            QStringLiteral("NewStatus"), receiver, slot);
    }

private:
    QDBusConnection FBus;
};
