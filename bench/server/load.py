#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Load test for sorvaned: many loopback clients at a fixed interval.

Starts the daemon on 127.0.0.1 with a free port, connects --clients clients that log in and
select an interface, reads their counter lines for --seconds, and prints the daemon's CPU time
per client per interval and its peak memory (VmHWM).

    bench/server/load.py --server build/server/sorvaned --clients 1000 --seconds 30 [--tls]

With --tls the clients use the daemon's TLS port (a certificate is made for the run with openssl).
"""

import argparse
import os
import re
import resource
import secrets
import selectors
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    """CPU time the process has used, in seconds (nanosecond resolution when schedstat exists)."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def raise_fd_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        target = needed if hard == resource.RLIM_INFINITY else min(hard, needed)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        sys.exit(f"need {needed} file descriptors, the limit is {soft} (try ulimit -n)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/server/sorvaned", help="path of the sorvaned binary")
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30.0, help="measured time, after all clients stream")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--interface", default="lo", help="interface every client selects")
    parser.add_argument("--mode", choices=["ITF", "NITF"], default="NITF")
    parser.add_argument("--tls", action="store_true", help="connect to the TLS port (TLS only)")
    args = parser.parse_args()

    # The daemon inherits the raised limit: it needs one descriptor per client, and so do we.
    raise_fd_limit(2 * args.clients + 64)

    password = secrets.token_hex(16)
    env = dict(os.environ, SORVANED_PASSWORD=password)
    log = tempfile.NamedTemporaryFile(prefix="sorvaned-load-", suffix=".log", delete=False)
    tls_options = []
    context = None
    if args.tls:
        certs = tempfile.mkdtemp(prefix="sorvaned-load-")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", certs + "/key.pem", "-out", certs + "/cert.pem", "-days", "2",
                        "-subj", "/CN=sorvaned load"], check=True, capture_output=True)
        tls_options = ["--tls-only", "--tls-port", "0", "--tls-cert", certs + "/cert.pem",
                       "--tls-key", certs + "/key.pem"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    server = subprocess.Popen(
        [args.server, "--listen", "127.0.0.1", "--port", "0", "--interval", str(args.interval)] + tls_options + [
         "--max-clients", str(args.clients + 16),
         # every client connects from 127.0.0.1 at once: room for all of them before their login
         "--max-pending", str(args.clients + 16), "--max-pending-per-address", str(args.clients + 16)],
        env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        port = None
        deadline = time.monotonic() + 10
        while port is None and time.monotonic() < deadline:
            with open(log.name) as f:
                match = re.search(r"listening (?:for TLS )?on 127\.0\.0\.1:(\d+)", f.read())
            if match:
                port = int(match.group(1))
            elif server.poll() is not None:
                sys.exit("sorvaned ended at start; see " + log.name)
            else:
                time.sleep(0.05)
        if port is None:
            sys.exit("sorvaned did not report its port; see " + log.name)

        selector = selectors.DefaultSelector()
        login = f"PASS {password}\r\n{args.mode} {args.interface}\r\n".encode()
        pending = {}  # socket -> unfinished line bytes
        lines = {}    # socket -> complete lines received
        for _ in range(args.clients):
            s = socket.create_connection(("127.0.0.1", port))
            if context:
                s = context.wrap_socket(s)
            s.sendall(login)
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ)
            pending[s] = b""
            lines[s] = []

        def pump(until, keep=False):
            closed = 0
            while time.monotonic() < until:
                for key, _ in selector.select(timeout=0.05):
                    s = key.fileobj
                    try:
                        data = s.recv(65536)
                    except (ssl.SSLWantReadError, BlockingIOError):
                        continue
                    except (ConnectionError, ssl.SSLError):
                        data = b""
                    if not data:
                        selector.unregister(s)
                        closed += 1
                        continue
                    text = pending[s] + data
                    *complete, pending[s] = text.split(b"\r\n")
                    if keep:
                        lines[s].extend(complete)
                    else:
                        lines[s].extend(complete[:3])
            return closed

        # Set-up: every client has logged in and received its address and first counter line.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and min(len(v) for v in lines.values()) < 3:
            pump(time.monotonic() + 0.2)
        ready = sum(1 for v in lines.values() if len(v) >= 3 and v[0] == b"PASS OK")
        if ready != args.clients:
            sys.exit(f"only {ready} of {args.clients} clients are streaming; see {log.name}")
        for v in lines.values():
            v.clear()

        cpu_start = cpu_seconds(server.pid)
        wall_start = time.monotonic()
        closed = pump(wall_start + args.seconds, keep=True)
        wall = time.monotonic() - wall_start
        cpu = cpu_seconds(server.pid) - cpu_start
        hwm = status_kib(server.pid, "VmHWM")
        rss = status_kib(server.pid, "VmRSS")

        received = sum(len(v) for v in lines.values())
        prefix = b"NDATA " if args.mode == "NITF" else b"DATA "
        malformed = sum(1 for v in lines.values() for line in v
                        if not (line.startswith(prefix) or line.startswith(b"IPADDR ")))
        intervals = wall / args.interval
        per_client_interval = cpu / (args.clients * intervals)

        print(f"clients:                       {args.clients} ({args.mode} {args.interface}{', TLS' if args.tls else ''}), "
              f"interval {args.interval} s, measured {wall:.1f} s")
        print(f"counter lines received:        {received} (expected about {args.clients * intervals:.0f}), "
              f"malformed {malformed}, connections lost {closed}")
        print(f"server CPU time:               {cpu * 1000:.1f} ms = {100 * cpu / wall:.3f} % of one core")
        print(f"CPU per client per interval:   {per_client_interval * 1e6:.2f} us")
        print(f"peak memory (VmHWM):           {hwm / 1024:.1f} MiB (VmRSS now {rss / 1024:.1f} MiB)")
        for s in list(pending):
            s.close()
        os.unlink(log.name)  # kept when the run failed, for its reasons
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
