#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small org.freedesktop.Notifications service for tests, where no desktop runs.

    notification-server.py [--address ADDRESS] [--fail]

Owns org.freedesktop.Notifications on the bus at ADDRESS (default: the session bus), object
/org/freedesktop/Notifications, with Notify, CloseNotification, GetCapabilities and
GetServerInformation. Prints "ready" once it owns the name, then one line per notice:
"notify APP_NAME|SUMMARY|BODY" (line feeds in the texts written as "\\n"). With --fail every
Notify is answered with an error, as a broken service would.
Needs python3-dbus and python3-gi (Debian packages, for /usr/bin/python3).
"""
import argparse
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(text):
    print(text, flush=True)


class Server(dbus.service.Object):
    def __init__(self, bus, fail):
        super().__init__(bus, PATH)
        self.fail = fail
        self.last = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        def flat(text):
            return str(text).replace("\n", "\\n")
        say("notify %s|%s|%s" % (flat(app_name), flat(summary), flat(body)))
        if self.fail:
            raise dbus.exceptions.DBusException("broken", name="org.freedesktop.DBus.Error.Failed")
        self.last += 1
        return dbus.UInt32(self.last)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notice_id):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["stand-in", "Sorvane tests", "1", "1.2"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address")
    parser.add_argument("--fail", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address) if args.address else dbus.SessionBus()
    server = Server(bus, args.fail)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    say("ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
