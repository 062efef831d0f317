#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Waits, in one light process, until a viewable window of a class is on the X display.

    wait-window.py CLASSNAME [WIDTHxHEIGHT] [TIMEOUT_SECONDS]

Prints "ready" once it watches (start the program after that line), then, when a viewable window
whose WM_CLASS instance name is CLASSNAME (and whose size is WIDTHxHEIGHT, if given) is found, the
wall-clock time in nanoseconds and the window id, and ends with status 0; status 1 after the timeout.
The whole window tree is looked at every few milliseconds by this one process, so the measurement
costs the machine little and the same for every program measured.
"""
import ctypes
import sys
import time


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
x.XFree.argtypes = [ctypes.c_void_p]
# A window that goes away between the listing and the question is no error worth ending for.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(ERROR_HANDLER)


def children(display, window):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                        ctypes.byref(count)):
        return []
    result = [kids[i] for i in range(count.value)]
    if kids:
        x.XFree(kids)
    return result


def matches(display, window, name, size):
    hint = XClassHint()
    if not x.XGetClassHint(display, window, ctypes.byref(hint)):
        return False
    found = bool(hint.res_name) and ctypes.string_at(hint.res_name) == name
    for text in (hint.res_name, hint.res_class):
        if text:
            x.XFree(text)
    if not found:
        return False
    attributes = XWindowAttributes()
    if not x.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
        return False
    if attributes.map_state != IS_VIEWABLE:
        return False
    return size is None or (attributes.width, attributes.height) == size


def main():
    name = sys.argv[1].encode()
    size = tuple(int(v) for v in sys.argv[2].split("x")) if len(sys.argv) > 2 and sys.argv[2] else None
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 1
    root = x.XDefaultRootWindow(display)
    print("ready", flush=True)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pending = [root]
        while pending:
            window = pending.pop()
            if matches(display, window, name, size):
                print(time.time_ns(), window, flush=True)
                return 0
            pending.extend(children(display, window))
        time.sleep(0.003)
    return 1


sys.exit(main())
