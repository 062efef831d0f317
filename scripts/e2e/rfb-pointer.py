#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the pointer of a VNC server on this machine (for wayvnc, whose virtual pointer is a real
pointer device of a wlroots compositor's seat, so clients get the motion, button and move events a
mouse gives).

    rfb-pointer.py PORT|SOCKET ACTION...

Connects to 127.0.0.1:PORT, or to the server's UNIX socket file SOCKET, without authentication (RFB 3.8, security type None) and sends one
pointer event per step, 40 ms apart. Actions, in output pixels:
    at:X:Y          moves the pointer to X,Y
    down, up        presses or releases the left button where the pointer is
    by:DX:DY:N      N moves of DX,DY each, the button held as it is
Gives up after 10 s without an answer from the server.
"""
import socket
import struct
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    where = sys.argv[1]
    if where.isdigit():
        sock = socket.create_connection(("127.0.0.1", int(where)), timeout=10)
    else:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(10)
        sock.connect(where)

    def read(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                sys.exit("rfb-pointer: the server closed the connection")
            data += chunk
        return data

    if not read(12).startswith(b"RFB 003."):
        sys.exit("rfb-pointer: no RFB server")
    sock.sendall(b"RFB 003.008\n")
    count = read(1)[0]
    if count == 0 or 1 not in read(count):
        sys.exit("rfb-pointer: the server asks for authentication")
    sock.sendall(b"\x01")
    if struct.unpack(">I", read(4))[0] != 0:
        sys.exit("rfb-pointer: the server refused the connection")
    sock.sendall(b"\x01")  # shared
    read(20)
    read(struct.unpack(">I", read(4))[0])  # the desktop's name

    state = {"x": 0, "y": 0, "buttons": 0}

    def send():
        sock.sendall(struct.pack(">BBHH", 5, state["buttons"], state["x"], state["y"]))
        time.sleep(0.04)

    for action in sys.argv[2:]:
        kind, *args = action.split(":")
        if kind == "at":
            state["x"], state["y"] = int(args[0]), int(args[1])
            send()
        elif kind in ("down", "up"):
            state["buttons"] = 1 if kind == "down" else 0
            send()
        elif kind == "by":
            for _ in range(int(args[2])):
                state["x"] += int(args[0])
                state["y"] += int(args[1])
                send()
        else:
            sys.exit(f"rfb-pointer: unknown action {action}")
    time.sleep(0.2)  # the server reads the last events before the connection closes
    sock.close()


if __name__ == "__main__":
    main()
