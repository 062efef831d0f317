#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Resident memory of sorvaned with one logged-in client: VmRSS and RssAnon from /proc/PID/status
and the resident kilobytes of each mapped file from /proc/PID/smaps, the median of a few starts.

    python3 bench/server/resident.py --server build/server/sorvaned [--runs 3] [--tls]

With --tls the daemon also serves a TLS port (certificate made with the openssl tool); the client
stays on the plain port, so the figures show what serving TLS costs a plain client's server."""
import argparse
import os
import re
import socket
import statistics
import subprocess
import tempfile
import time


def read_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "VmHWM"):
                fields[key] = int(value.split()[0])
    return fields


def read_mappings(pid):
    """Resident kB per mapped file (anonymous memory under '[anon]')."""
    sizes = {}
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                parts = line.split()
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif line.startswith("Rss:"):
                sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    return sizes


def one_run(server, tls, folder):
    environment = dict(os.environ, SORVANED_PASSWORD="resident-pw")
    arguments = [server, "--listen", "127.0.0.1", "--port", "0"]
    if tls:
        arguments += ["--tls-port", "0", "--tls-cert", f"{folder}/cert.pem", "--tls-key", f"{folder}/key.pem"]
    log = open(f"{folder}/log", "w+")
    process = subprocess.Popen(arguments, env=environment, stderr=log)
    try:
        port = None
        for _ in range(100):
            log.seek(0)
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", log.read())
            if found:
                port = int(found.group(1))
                break
            time.sleep(0.05)
        if port is None:
            raise SystemExit("sorvaned did not start")
        client = socket.create_connection(("127.0.0.1", port))
        client.sendall(b"PASS resident-pw\r\nNITF lo\r\n")
        received = b""
        deadline = time.monotonic() + 10
        while received.count(b"NDATA") < 3 and time.monotonic() < deadline:
            received += client.recv(4096)
        figures = read_status(process.pid)
        mappings = read_mappings(process.pid)
        client.close()
        return figures, mappings
    finally:
        process.terminate()
        process.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tls", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        if options.tls:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", f"{folder}/key.pem", "-out", f"{folder}/cert.pem", "-days", "1",
                            "-subj", "/CN=resident"], check=True, capture_output=True)
        runs = [one_run(options.server, options.tls, folder) for _ in range(options.runs)]
    print(f"sorvaned{' with a TLS port' if options.tls else ''}, one client, median of {options.runs} starts "
          f"(load average {os.getloadavg()[0]:.2f})")
    for key in ("VmRSS", "RssAnon", "RssFile", "VmHWM"):
        print(f"  {key:8} {statistics.median(r[0][key] for r in runs):6.0f} kB")
    names = sorted({name for _, mappings in runs for name in mappings},
                   key=lambda n: -statistics.median(m.get(n, 0) for _, m in runs))
    print("  resident by mapping:")
    for name in names:
        size = statistics.median(m.get(name, 0) for _, m in runs)
        if size > 0:
            print(f"    {name:28} {size:6.0f} kB")


if __name__ == "__main__":
    main()
