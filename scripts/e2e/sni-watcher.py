#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small org.kde.StatusNotifierWatcher for tests, where no real panel can run.

    sni-watcher.py [--host] [--ready-file FILE]

Owns org.kde.StatusNotifierWatcher on the session bus, object /StatusNotifierWatcher, with the
methods RegisterStatusNotifierItem and RegisterStatusNotifierHost, the properties
RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered and ProtocolVersion (listed in its
introspection data, where Qt looks for them) and the four signals. Items and hosts are dropped when
their bus name goes away. With --host it registers a host of its own at start, as a panel does.
Prints one line per event ("item NAME/PATH", "item-gone ...", "host NAME") to stdout.
Needs python3-dbus and python3-gi (Debian packages, for /usr/bin/python3).
"""
import argparse
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
PROPS = "org.freedesktop.DBus.Properties"

INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def say(text):
    print(text, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.items = {}  # "name/path" -> owning bus name
        self.hosts = set()
        bus.add_signal_receiver(self.owner_changed, signal_name="NameOwnerChanged",
                                dbus_interface="org.freedesktop.DBus", path="/org/freedesktop/DBus")

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(IFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        owner = self.bus.get_name_owner(name) if not name.startswith(":") else name
        key = f"{name}{path}"
        self.items[key] = owner
        say(f"item {key}")
        self.StatusNotifierItemRegistered(key)

    @dbus.service.method(IFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        self.hosts.add(sender)
        say(f"host {service}")
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(sorted(self.items), signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.properties()
        if interface != IFACE or name not in props:
            raise dbus.exceptions.DBusException(f"no property {name}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == IFACE else {}

    def owner_changed(self, name, old, new):
        if new:
            return
        for key, owner in list(self.items.items()):
            if owner == old or key.startswith(name + "/"):
                del self.items[key]
                say(f"item-gone {key}")
                self.StatusNotifierItemUnregistered(key)
        if old in self.hosts:
            self.hosts.discard(old)
            say("host-gone")
            self.StatusNotifierHostUnregistered()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", action="store_true", help="register a host at start, as a panel does")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)  # the object is there before the name, so no caller finds a name without it
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    if args.host:
        watcher.hosts.add(bus.get_unique_name())
        say(f"host org.kde.StatusNotifierHost-{os.getpid()}")
        watcher.StatusNotifierHostRegistered()
    say("ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


if __name__ == "__main__":
    sys.exit(main())
