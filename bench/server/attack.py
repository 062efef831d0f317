#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Attacks on sorvaned at scale, with figures.

Each attack gets a fresh daemon on 127.0.0.1 (counters of --interface from /proc/net/dev) with a
few logged-in clients that stream counter lines at --interval; a separate process times their
lines, so the attackers' work on this side does not delay them. Printed per attack: how much the
logged-in clients' lines were delayed (deviation of the time between two lines from the interval:
largest and 99th percentile, quiet and under attack), the daemon's CPU time and peak memory
(VmHWM), what happened to the attackers, and whether the password shows up in the log. Password
guessing also gives the rate of refused attempts per second.

    bench/server/attack.py --sorvaned build/server/sorvaned [--markdown docs/sorvaned-attack.md] [--quick]
"""

import argparse
import fcntl
import multiprocessing
import os
import platform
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
import threading
import time

WATCHERS = 10  # logged-in clients, half in each mode


# --- the daemon -----------------------------------------------------------------------------

class Daemon:
    def __init__(self, binary, options, password, interval, log_pipe=False, descriptors=None):
        """log_pipe: standard error is a pipe of 4 KiB, copied to the log file until stall_log();
        descriptors: the daemon's descriptor limit (soft and hard)."""
        self.password = password
        self.log = tempfile.NamedTemporaryFile(prefix="sorvaned-attack-", suffix=".log", delete=False)
        self.pipe = None
        stderr = self.log
        if log_pipe:
            read_end, write_end = os.pipe()
            fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
            self.pipe = (read_end, write_end)
            self.flowing = threading.Event()
            self.flowing.set()
            self.parked = threading.Event()
            threading.Thread(target=self._copy_log, daemon=True).start()
            stderr = write_end

        def limit():
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        self.process = subprocess.Popen(
            [binary, "--listen", "127.0.0.1", "--port", "0", "--interval", str(interval)] + options,
            env=dict(os.environ, SORVANED_PASSWORD=password), stdout=subprocess.DEVNULL, stderr=stderr,
            preexec_fn=limit)
        self.pid = self.process.pid
        self.port = None
        self.tls_port = None
        wants_tls = "--tls-port" in options
        deadline = time.monotonic() + 10
        while (self.port is None or (wants_tls and self.tls_port is None)) and time.monotonic() < deadline:
            text = self.text()
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
            tls_match = re.search(r"listening for TLS on 127\.0\.0\.1:(\d+)", text)
            if tls_match:
                self.tls_port = int(tls_match.group(1))
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                sys.exit("sorvaned ended at start:\n" + self.text())
            else:
                time.sleep(0.02)
        if self.port is None or (wants_tls and self.tls_port is None):
            sys.exit("sorvaned did not report its port:\n" + self.text())

    def text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def _copy_log(self):
        with open(self.log.name, "ab", buffering=0) as out:
            while True:
                if not self.flowing.is_set():
                    self.parked.set()
                    self.flowing.wait()
                    self.parked.clear()
                data = os.read(self.pipe[0], 65536)
                if not data:
                    return
                out.write(data)

    def stall_log(self):
        """Stops reading standard error and fills the pipe, through a non-blocking description of
        its own (the daemon's stays blocking): nothing more gets into the log until resume_log()."""
        self.flowing.clear()
        filler = os.open(f"/proc/self/fd/{self.pipe[1]}", os.O_WRONLY | os.O_NONBLOCK)
        os.write(filler, b"\n")  # wakes the copying thread if it waits for data, so that it parks
        self.parked.wait(5)
        try:
            while True:
                os.write(filler, b"filler of a stalled log\n")
        except BlockingIOError:
            pass
        try:
            while True:
                os.write(filler, b"\n")
        except BlockingIOError:
            pass
        os.close(filler)

    def resume_log(self):
        self.flowing.set()

    def cpu(self):
        """CPU time used so far, in seconds."""
        try:
            with open(f"/proc/{self.pid}/schedstat") as f:
                return int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def status_kib(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        """Stops the daemon; returns its whole log."""
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        text = self.text()
        os.unlink(self.log.name)
        return text


# --- raw clients ----------------------------------------------------------------------------

class Conn:
    __slots__ = ("sock", "out", "received", "since", "reply_at", "closed_at", "connected",
                 "time_from_greeting", "writing", "source")

    def __init__(self, sock, greeting, now, time_from_greeting):
        self.sock = sock
        self.out = bytearray(greeting)
        self.received = bytearray()
        self.since = now
        self.reply_at = None
        self.closed_at = None
        self.connected = False
        self.time_from_greeting = time_from_greeting
        self.writing = True
        self.source = None


class Crowd:
    """Non-blocking loopback clients on one epoll selector."""

    def __init__(self, port):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.conns = []
        self.open = 0

    def connect(self, greeting=b"", time_from_greeting=False, source=None):
        """source: the local address (127.x.y.z) to connect from; 127.0.0.1 when not given."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source:
            sock.bind((source, 0))
        sock.setblocking(False)
        conn = Conn(sock, greeting, time.monotonic(), time_from_greeting)
        err = sock.connect_ex(("127.0.0.1", self.port))
        if err not in (0, 115):  # EINPROGRESS
            sock.close()
            conn.closed_at = conn.since
            self.conns.append(conn)
            return conn
        self.selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, conn)
        self.conns.append(conn)
        self.open += 1
        return conn

    def send(self, conn, data):
        if conn.closed_at is not None:
            return
        conn.out += data
        if not conn.writing:
            conn.writing = True
            self.selector.modify(conn.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, conn)

    def close(self, conn, now=None):
        if conn.closed_at is not None:
            return
        conn.closed_at = now if now is not None else time.monotonic()
        self.selector.unregister(conn.sock)
        conn.sock.close()
        self.open -= 1

    def pump(self, timeout=0.005):
        if self.open == 0:
            time.sleep(timeout)
            return
        for key, events in self.selector.select(timeout):
            conn = key.data
            now = time.monotonic()
            if events & selectors.EVENT_WRITE:
                conn.connected = True
                if conn.out:
                    try:
                        sent = conn.sock.send(conn.out)
                        del conn.out[:sent]
                    except BlockingIOError:
                        pass
                    except OSError:
                        self.close(conn, now)
                        continue
                if not conn.out:
                    if conn.time_from_greeting:
                        conn.since = now
                        conn.time_from_greeting = False
                    conn.writing = False
                    self.selector.modify(conn.sock, selectors.EVENT_READ, conn)
            if events & selectors.EVENT_READ:
                try:
                    data = conn.sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.close(conn, now)
                    continue
                if conn.reply_at is None:
                    conn.reply_at = now
                if len(conn.received) < 4096:
                    conn.received += data[:4096 - len(conn.received)]

    def close_all(self):
        for conn in self.conns:
            self.close(conn)


# --- the timed logged-in clients, in a process of their own ---------------------------------

def watch(port, password, interface, count, stop, results):
    socks = []
    for i in range(count):
        # Each from an address of its own: they all connect at once, and one address may have only a
        # few connections waiting for their login.
        sock = socket.create_connection(("127.0.0.1", port), source_address=(f"127.0.1.{i + 1}", 0))
        mode = "NITF" if i % 2 == 0 else "ITF"
        sock.sendall(f"PASS {password}\r\n{mode} {interface}\r\n".encode())
        sock.setblocking(False)
        socks.append(sock)
    selector = selectors.DefaultSelector()
    times = [[] for _ in socks]
    pending = [b"" for _ in socks]
    lost = [False for _ in socks]
    for i, sock in enumerate(socks):
        selector.register(sock, selectors.EVENT_READ, i)
    while not stop.is_set():
        for key, _ in selector.select(0.05):
            i = key.data
            now = time.monotonic()
            try:
                data = socks[i].recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                lost[i] = True
                selector.unregister(socks[i])
                continue
            *lines, pending[i] = (pending[i] + data).split(b"\r\n")
            times[i].extend(now for line in lines if line.startswith((b"DATA ", b"NDATA ")))
    results.put((times, lost))
    for sock in socks:
        sock.close()


class Watchers:
    def __init__(self, port, password, interface, interval):
        self.interval = interval
        self.stop = multiprocessing.Event()
        self.results = multiprocessing.Queue()
        self.process = multiprocessing.Process(
            target=watch, args=(port, password, interface, WATCHERS, self.stop, self.results))
        self.process.start()

    def finish(self):
        self.stop.set()
        self.times, self.lost = self.results.get(timeout=30)
        self.process.join(timeout=10)

    def delays(self, start, end):
        """Deviations (s) from the interval of the time between two lines, for line pairs whose
        second line came in [start, end]; plus an open gap at the end of the window."""
        deviations = []
        for times in self.times:
            previous = None
            for t in times:
                if previous is not None and start <= t <= end:
                    deviations.append(abs(t - previous - self.interval))
                previous = t
            if previous is not None and end - previous > self.interval:
                deviations.append(end - previous - self.interval)
        return deviations


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


# --- the attacks ----------------------------------------------------------------------------

def run_attack(args, name, options, attack, quiet=3.0, log_pipe=False, descriptors=None):
    """Starts a daemon and the logged-in clients, waits quiet seconds, runs attack(daemon, password)
    (which returns a dict of its own figures), then gathers the common figures."""
    password = "pw-" + secrets.token_hex(12)
    daemon = Daemon(args.sorvaned, options, password, args.interval, log_pipe, descriptors)
    watchers = Watchers(daemon.port, password, args.interface, args.interval)
    time.sleep(quiet + 2 * args.interval)
    quiet_start = time.monotonic() - quiet
    attack_start = time.monotonic()
    cpu_start = daemon.cpu()
    figures = attack(daemon, password)
    attack_end = time.monotonic()
    cpu = daemon.cpu() - cpu_start
    time.sleep(1.0 + 3 * args.interval)
    watchers.finish()
    hwm = daemon.status_kib("VmHWM")
    rss = daemon.status_kib("VmRSS")
    log = daemon.stop()
    calm = watchers.delays(quiet_start, attack_start)
    under = watchers.delays(attack_start, attack_end + 1.0)  # and the second after, for short attacks
    figures.update(
        name=name, options=re.sub(r"\S*/(cert|key)\.pem", r"\1.pem", " ".join(options)),
        seconds=attack_end - attack_start,
        cpu=cpu, cpu_share=cpu / (attack_end - attack_start), hwm=hwm, rss=rss,
        quiet_max=max(calm, default=float("nan")), quiet_p99=percentile(calm, 0.99),
        max=max(under, default=float("nan")), p99=percentile(under, 0.99),
        watchers_lost=sum(watchers.lost), password_logged=password in log,
        log_lines=log.count("sorvaned: "),
        watcher_lines=sum(1 for times in watchers.times for t in times if attack_start <= t <= attack_end),
        expected=WATCHERS * (attack_end - attack_start) / args.interval)
    for key, pattern in figures.pop("count", {}).items():
        figures[key] = event_count(log, pattern)
    for key, pattern in figures.pop("sum", {}).items():
        figures[key] = sum(int(number) for number in re.findall(pattern, log))
    return figures


def event_count(log, text):
    """How often the daemon logged an event whose line holds text: each such line counts once, and
    a line that stands for lines held back ("... (N more times in S s)") counts N."""
    count = 0
    for line in log.splitlines():
        held = re.search(r" \((\d+) more times? in [0-9.]+ s\)$", line)
        if held:
            if text in line[:held.start()]:
                count += int(held.group(1))
        elif text in line:
            count += 1
    return count


def pump_until(crowd, done, limit, step=None):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and not done():
        if step:
            step()
        crowd.pump()


def close_times(crowd):
    return [c.closed_at - c.since for c in crowd.conns if c.closed_at is not None]


def crowd_attack(count, greeting=b"", limit=60.0, trickle=None, endless_after=None, endless=False, keep=None):
    """count attackers with greeting; trickle sends one byte a second of that text; endless keeps
    sending bytes without a line end (after the reply holding endless_after, when given); keep
    leaves that many open when the daemon is not to close them."""
    def attack(daemon, password):
        crowd = Crowd(daemon.port)
        text = greeting.replace(b"@", password.encode())
        for _ in range(count):
            crowd.connect(b"" if trickle else text)
        sent = [0]
        next_byte = [time.monotonic()]
        filler = b"w" * 16384

        def step():
            now = time.monotonic()
            if trickle and now >= next_byte[0] and sent[0] < len(text):
                for conn in crowd.conns:
                    crowd.send(conn, text[sent[0]:sent[0] + 1])
                sent[0] += 1
                next_byte[0] += 1.0
            if endless:
                for conn in crowd.conns:
                    if conn.closed_at is None and len(conn.out) < 16384 and (
                            endless_after is None or endless_after in conn.received):
                        crowd.send(conn, filler)

        target = count - (keep or 0)
        pump_until(crowd, lambda: count - crowd.open >= target, limit, step)
        closed = close_times(crowd)
        crowd.close_all()
        return {"attackers": count, "closed": len(closed), "kept": keep,
                "close_median": percentile(closed, 0.5), "close_max": max(closed, default=float("nan"))}
    return attack


def log_in(port, password):
    """What a client that logs in receives (up to its first counter line, within 10 s)."""
    crowd = Crowd(port)
    conn = crowd.connect(f"PASS {password}\r\nITF lo\r\n".encode())
    pump_until(crowd, lambda: conn.received.count(b"\n") >= 3 or conn.closed_at is not None, 10.0)
    crowd.close_all()
    return bytes(conn.received)


def held_crowd(count, seconds, stall_log=False, newcomer=True):
    """count connections that send nothing, held for seconds; with stall_log, the daemon's log is
    stalled (a full pipe nobody reads) from before they come until after a newcomer logged in
    (without newcomer, nobody tries: the crowd holds every place of its address)."""
    def attack(daemon, password):
        if stall_log:
            daemon.stall_log()
        crowd = Crowd(daemon.port)
        for _ in range(count):
            crowd.connect()
        pump_until(crowd, lambda: False, seconds)
        closed = len(close_times(crowd))
        answered = log_in(daemon.port, password) if newcomer else None
        crowd.close_all()
        if stall_log:
            daemon.resume_log()
            log_in(daemon.port, password)  # its lines come after the count of the lost ones
        return {"attackers": count, "closed": closed, "held": seconds,
                "newcomer": None if answered is None else
                answered.startswith(b"PASS OK\r\nIPADDR ") and answered.count(b"\n") >= 3,
                "stalled": stall_log,
                "count": {"emfile": "Too many open files", "read_failed": "cannot read the interfaces"},
                "sum": {"dropped": r"sorvaned: (\d+) log lines? dropped"}}
    return attack


def flood_attack(count, seconds):
    """count logged-in clients sending short lines as fast as the sockets take them."""
    def attack(daemon, password):
        crowd = Crowd(daemon.port)
        for _ in range(count):
            crowd.connect(f"PASS {password}\r\nNITF lo\r\n".encode())
        chunk = b"ITF lo\r\n" * 2048
        flooded = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for conn in crowd.conns:
                if conn.closed_at is None and len(conn.out) < len(chunk):
                    crowd.send(conn, chunk)
                    flooded += len(chunk)
            crowd.pump(0.001)
        unsent = sum(len(c.out) for c in crowd.conns)
        served = sum(1 for c in crowd.conns if c.closed_at is None and b"NDATA" in c.received)
        crowd.close_all()
        return {"attackers": count, "flood_mib_s": (flooded - unsent) / seconds / 2**20, "served": served}
    return attack


def wrong_passwords_at_once(count):
    """count wrong passwords on count connections at once, each waiting for its answer."""
    def attack(daemon, password):
        crowd = Crowd(daemon.port)
        for i in range(count):
            attempt = [password + "x", "x" + password, password[:-1], "guess" + str(i)][i % 4]
            # One attempt per address (127.2.x.y): an address's second password would wait for its penalty.
            crowd.connect(f"PASS {attempt}\r\n".encode(), time_from_greeting=True,
                          source=f"127.2.{(i + 1) // 256}.{(i + 1) % 256}")
        start = time.monotonic()
        pump_until(crowd, lambda: crowd.open == 0, 60.0)
        answered = [c for c in crowd.conns if bytes(c.received) == b"PASS DENIED\r\n"]
        delays = [c.reply_at - c.since for c in answered]
        last = max((c.reply_at for c in answered), default=start)
        crowd.close_all()
        return {"attackers": count, "answered": len(answered), "delay_min": min(delays, default=float("nan")),
                "delay_median": percentile(delays, 0.5), "delay_max": max(delays, default=float("nan")),
                "rate": len(answered) / (last - start) if last > start else float("nan")}
    return attack


def timed_login(port, password, source="127.0.0.1", context=None):
    """Seconds from connecting to the "PASS OK" of a right password, or None when it did not come."""
    start = time.monotonic()
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        if context:
            sock = context.wrap_socket(sock)
        sock.sendall(f"PASS {password}\r\n".encode())
        reply = b""
        while b"\n" not in reply:
            data = sock.recv(100)
            if not data:
                break
            reply += data
        sock.close()
        return time.monotonic() - start if reply.startswith(b"PASS OK") else None
    except OSError:
        return None


def guessing(addresses, per_address, seconds, give_up):
    """per_address connections from each of addresses addresses (127.0.0.2 on) that guess over and
    over for seconds: each waits for the answer, or gives up after give_up seconds without a "PASS OK"
    and tries again on a new connection. Halfway, 127.0.0.1 logs in with the right password."""
    def attack(daemon, password):
        crowd = Crowd(daemon.port)
        made = 0
        early = 0
        login = None
        end = time.monotonic() + seconds
        halfway = time.monotonic() + seconds / 2
        active = []
        while time.monotonic() < end:
            now = time.monotonic()
            still = []
            for conn in active:
                waited = now - conn.since
                if conn.closed_at is not None or (give_up and not conn.out and waited > give_up):
                    if give_up and conn.received:
                        early += 1
                    crowd.close(conn, now)
                else:
                    still.append(conn)
            active = still
            held = {}
            for conn in active:
                held[conn.source] = held.get(conn.source, 0) + 1
            for address in range(addresses):
                source = f"127.0.0.{address + 2}"
                for _ in range(per_address - held.get(source, 0)):
                    conn = crowd.connect(f"PASS guess{made}\r\n".encode(), time_from_greeting=True, source=source)
                    conn.source = source
                    active.append(conn)
                    made += 1
            crowd.pump(0.002)
            if login is None and time.monotonic() >= halfway:
                login = timed_login(daemon.port, password) or float("nan")
        crowd.close_all()
        return {"attackers": addresses * per_address, "addresses": addresses, "attempts": made,
                "early_answers": early, "login": login,
                "count": {"refused": "login refused from", "limit_closes": " are waiting for their login already",
                          "made_room": "making room for a connection from another address"}}
    return attack


def stalled_handshakes(count, seconds):
    """count connections to the TLS port, half silent, half sending the start of a handshake and no
    more, held for seconds; meanwhile 127.0.0.2 logs in over TLS with the right password."""
    def attack(daemon, password):
        crowd = Crowd(daemon.tls_port)
        partial_hello = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"
        for i in range(count):
            crowd.connect(partial_hello if i % 2 else b"")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        login = None
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            crowd.pump(0.01)
            if login is None and time.monotonic() >= end - seconds / 2:
                login = timed_login(daemon.tls_port, password, "127.0.0.2", context) or float("nan")
        closed = close_times(crowd)
        crowd.close_all()
        return {"attackers": count, "closed": len(closed), "close_median": percentile(closed, 0.5),
                "close_max": max(closed, default=float("nan")), "login": login, "tls": True}
    return attack


# --- report -----------------------------------------------------------------------------------

def ms(value):
    return "–" if value != value else f"{value * 1000:.0f}"


def outcome(f):
    if "held" in f:
        text = (f"{f['attackers']:,} held {f['held']:.0f} s, {f['closed']:,} of them closed by the daemon; the logged-in "
                f"clients got {f['watcher_lines']} of {f['expected']:.0f} lines")
        if f["newcomer"] is not None:
            text += f"; a login meanwhile {'answered' if f['newcomer'] else '**not answered**'}"
        if f["stalled"]:
            text += f"; {f['dropped']} log lines dropped, counted in the next line that got through"
        return text + f"; \"Too many open files\" {f['emfile']} times, interfaces unreadable {f['read_failed']} times"
    if "answered" in f:
        return (f"{f['answered']} of {f['attackers']} answered \"PASS DENIED\" after "
                f"{f['delay_min']:.2f}–{f['delay_max']:.2f} s (median {f['delay_median']:.2f} s)")
    login = ""
    if f.get("login") is not None:
        login = ("; the right password from 127.0.0.1 answered after " if "refused" in f else
                 "; a TLS login from 127.0.0.2 answered after ") + (
            f"{f['login'] * 1000:.0f} ms" if f["login"] == f["login"] else "**never**")
    if "refused" in f:
        return (f"{f['attempts']} connections, {f['refused']} passwords refused = "
                f"{f['refused'] / f['seconds'] / f['addresses']:.2f} per second per address; "
                f"{f['limit_closes']} closed at once for their address's limit, {f['made_room']} to make room"
                f"{login}")
    if f.get("tls"):
        return (f"{f['closed']} of {f['attackers']} closed after {f['close_median']:.2f} s median, "
                f"{f['close_max']:.2f} s at most{login}")
    if "flood_mib_s" in f:
        return f"{f['flood_mib_s']:.1f} MiB/s of lines taken; {f['served']} of {f['attackers']} flooders still served"
    kept = f" (the other {f['kept']} took the free places)" if f.get("kept") else ""
    return (f"{f['closed']} of {f['attackers']} closed after {f['close_median']:.2f} s median, "
            f"{f['close_max']:.2f} s at most{kept}")


def report(results, args, lines):
    lines.append("| Attack | Daemon options | Outcome for the attackers | Logged-in clients' delay, quiet: max / p99 (ms) "
                 "| Under attack: max / p99 (ms) | Daemon CPU | Peak memory (VmHWM) | Log lines | Password in log |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    for f in results:
        lines.append(
            f"| {f['name']} | {'`' + f['options'] + '`' if f['options'] else 'defaults'} | {outcome(f)} | {ms(f['quiet_max'])} / {ms(f['quiet_p99'])} "
            f"| {ms(f['max'])} / {ms(f['p99'])}{' (' + str(f['watchers_lost']) + ' lost)' if f['watchers_lost'] else ''} "
            f"| {f['cpu'] * 1000:.0f} ms in {f['seconds']:.1f} s = {100 * f['cpu_share']:.1f} % "
            f"| {f['hwm'] / 1024:.1f} MiB | {f['log_lines']:,} | {'**yes**' if f['password_logged'] else 'no'} |")


def places(count):
    """Options that give count connections waiting for their login a place, from any address."""
    return ["--max-pending", str(count), "--max-pending-per-address", str(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvaned", default="build/server/sorvaned", help="path of the sorvaned binary")
    parser.add_argument("--interval", type=float, default=0.2, help="the daemon's interval in seconds")
    parser.add_argument("--interface", default="lo", help="interface the logged-in clients select")
    parser.add_argument("--markdown", help="also write the figures as a Markdown page to this file")
    parser.add_argument("--quick", action="store_true", help="smaller crowds and shorter runs (a smoke test)")
    parser.add_argument("--only", help="run only the attacks whose name holds this text")
    args = parser.parse_args()

    scale = 0.1 if args.quick else 1.0
    crowd = int(5000 * scale)
    resource_needed = 2 * crowd + 512
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < resource_needed:
        target = resource_needed if hard == resource.RLIM_INFINITY else min(hard, resource_needed)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < resource_needed:
        sys.exit(f"need {resource_needed} file descriptors (ulimit -n)")

    certs = tempfile.mkdtemp(prefix="sorvaned-attack-")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", certs + "/key.pem", "-out", certs + "/cert.pem", "-days", "2",
                    "-subj", "/CN=sorvaned attack"], check=True, capture_output=True)
    tls = ["--tls-port", "0", "--tls-cert", certs + "/cert.pem", "--tls-key", certs + "/key.pem"]

    long_seconds = 10 * scale if args.quick else 10.0
    attacks = [
        # All attackers come from 127.0.0.1: by default 4 of them may wait for their login at a time.
        (f"{crowd:,} connections at once from one address", ["--login-timeout", "30"],
         crowd_attack(crowd, keep=4)),
        (f"{crowd:,} silent connections within the limits", places(crowd + 100), crowd_attack(crowd)),
        (f"{crowd // 10:,} clients sending one byte a second", places(crowd // 10 + 100),
         crowd_attack(crowd // 10, b"PASS @\r\nNITF lo\r\n", trickle=True)),
        (f"{crowd // 5:,} endless first lines (holding the password)", places(crowd // 5 + 100),
         crowd_attack(crowd // 5, b"PASS @", endless=True)),
        (f"{crowd // 5:,} endless lines after the selection",
         ["--max-clients", str(crowd // 5 + 100)] + places(crowd // 5 + 100),
         crowd_attack(crowd // 5, b"PASS @\r\nNITF lo\r\n", endless=True, endless_after=b"IPADDR")),
        (f"{max(5, crowd // 100)} logged-in clients flooding short lines for {long_seconds:.0f} s",
         places(100), flood_attack(max(5, crowd // 100), long_seconds)),
        # Each from an address of its own, so none waits for the penalty of the failures before it.
        (f"{crowd // 5:,} wrong passwords at once from as many addresses", ["--max-pending", str(crowd // 5 + 100)],
         wrong_passwords_at_once(crowd // 5)),
        (f"password guessing for {long_seconds:.0f} s from 127.0.0.2, 200 connections waiting for each answer", [],
         guessing(1, 200, long_seconds, None)),
        (f"password guessing for {long_seconds:.0f} s from 127.0.0.2, 200 connections giving up after 50 ms", [],
         guessing(1, 200, long_seconds, 0.05)),
        (f"password guessing for {long_seconds:.0f} s from 16 addresses filling every place, 8 connections each", [],
         guessing(16, 8, long_seconds, None)),
        (f"{crowd // 5:,} stalled TLS handshakes for {long_seconds:.0f} s", tls + places(crowd // 5 + 100),
         stalled_handshakes(crowd // 5, long_seconds)),
        (f"{int(3000 * scale):,} connections without a password while the log is stalled",
         ["--login-timeout", "1"], held_crowd(int(3000 * scale), 5.0, stall_log=True), {"log_pipe": True}),
        ("70 idle connections under a descriptor limit of 64",
         ["--login-timeout", "30", "--max-pending-per-address", "100"], held_crowd(70, 5.0, newcomer=False),
         {"descriptors": 64}),
    ]
    if args.only:
        attacks = [a for a in attacks if args.only in a[0]]
    results = []
    for name, options, attack, *extra in attacks:
        print(f"== {name}", flush=True)
        f = run_attack(args, name, options, attack, **(extra[0] if extra else {}))
        results.append(f)
        print(f"   attackers:        {outcome(f)}")
        print(f"   logged-in delay:  quiet max {ms(f['quiet_max'])} ms / p99 {ms(f['quiet_p99'])} ms; "
              f"under attack max {ms(f['max'])} ms / p99 {ms(f['p99'])} ms; lost {f['watchers_lost']} of {WATCHERS}")
        print(f"   daemon:           CPU {f['cpu'] * 1000:.0f} ms in {f['seconds']:.1f} s "
              f"({100 * f['cpu_share']:.1f} % of one core), VmHWM {f['hwm'] / 1024:.1f} MiB, "
              f"VmRSS {f['rss'] / 1024:.1f} MiB, {f['log_lines']} log lines")
        print(f"   password in log:  {'YES' if f['password_logged'] else 'no'}", flush=True)

    if args.markdown:
        lines = [
            "# sorvaned under attack",
            "",
            "Generated by `bench/server/attack.py`; do not edit by hand. Command:",
            "",
            "```sh",
            "python3 bench/server/attack.py " + " ".join(sys.argv[1:]),
            "```",
            "",
            f"Run on {time.strftime('%Y-%m-%d')}, {platform.system()} {platform.release()}, "
            f"{os.cpu_count()} cores (shared with other work: the delays include that noise). Every attack gets a "
            f"fresh daemon (`--listen 127.0.0.1 --port 0 --interval {args.interval}` and the options shown) "
            f"with {WATCHERS} logged-in clients "
            f"(half `NITF {args.interface}`, half `ITF {args.interface}`), timed by a process of their own. "
            "A delay is how much the time between two of their counter lines differed from the interval; "
            "\"quiet\" is the 3 s before the attack, \"under attack\" the attack and the second after it. The daemon's "
            "CPU is "
            "measured over the attack alone; the peak memory is the daemon's VmHWM at the end; the log lines "
            "are all the daemon wrote in the run.",
            "",
        ]
        report(results, args, lines)
        lines += [
            "",
            "Password guessing: a wrong password is answered after 1 s, and the next password from the same "
            "address is checked only after a delay that starts at 1 s and doubles with every failure (up to "
            "`--max-login-delay`, 8 s); passwords that come earlier wait. So one address has about one "
            "password a second checked at first and one every 8 s after a few failures, however many "
            "connections it opens and whether it waits for the answers or not, while a right password from "
            "another address is answered at once. An address may have 4 connections waiting for their login "
            "(`--max-pending-per-address`); when all 64 places (`--max-pending`) are taken, a newcomer from "
            "another address gets the oldest place of the address holding the most.",
            "",
            "Stalled TLS handshakes hold places for connections not logged in like silent plain ones, and "
            "are closed after the handshake time of 5 s; the certificate is a P-256 one made for the run.",
            "",
            "Log volume: the lines a client causes are rate-limited per source address: of the same event from "
            "the same address the first of a second is written and the rest are counted in one line a second, "
            "so a crowd from one address writes a few lines a second, however many connections it makes (see "
            "the log lines above).",
            "",
            "A stalled log: the daemon's standard error is a pipe of 4 KiB that nobody reads, filled up before "
            "the crowd comes; a line that cannot be written at once is dropped and counted in the next line "
            "that gets through once the pipe is read again. A descriptor limit of 64 (soft and hard): the daemon "
            "lowers its connection limits to what the descriptors allow at start, keeps the counters file open "
            "and reads it again from its start each interval. In both, \"lines\" are the counter lines the "
            "logged-in clients received during the attack, against one per client and interval.",
            "",
        ]
        with open(args.markdown, "w") as f:
            f.write("\n".join(lines))
        print(f"written to {args.markdown}")
    if any(f["password_logged"] for f in results):
        sys.exit("the password was found in a log")


if __name__ == "__main__":
    main()
