#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Keeps a varying amount of traffic on the loopback interface, the same for every monitor measured.

    udp-traffic.py SECONDS

Every half second it sends 4 to 10 datagrams of 1000 to 4200 bytes to the closed UDP port 9 of
127.0.0.1 (the kernel counts them on lo and drops them), and ends by itself after SECONDS.
"""
import socket
import sys
import time


def main():
    lifetime = float(sys.argv[1])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.monotonic() + lifetime
    tick = 0
    while time.monotonic() < end:
        tick += 1
        for _ in range(4 + tick % 7):
            try:
                sender.sendto(b"x" * (1000 + (tick % 5) * 800), ("127.0.0.1", 9))
            except OSError:
                pass  # an ICMP "port unreachable" from the last datagram: expected
        time.sleep(0.5)
    return 0


sys.exit(main())
