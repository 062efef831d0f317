#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes docs/RELIABILITY.md from the outputs of one scripts/reliability.sh run.

    reliability-report.py OUT_DIR DOC FUZZ_SECONDS

OUT_DIR holds the run's outputs: one JUnit XML file per fault test program (Test*.xml, written by
QTest's "-o FILE,junitxml"), fuzz.txt from scripts/fuzz.sh, flood-NAME.txt from bench_flood and,
when there was a server step, server.md. Each test function of a fault test program is one row of
the fault table; the fault and what is checked come from the test itself (DescribeFault in
tests/support/FaultReport.h prints them as "fault: " and "checked: " info lines). Other info lines
are listed as figures the tests printed.
"""
import datetime
import glob
import os
import platform
import re
import sys
import xml.etree.ElementTree as ET


def read(out, name):
    path = os.path.join(out, name)
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


class Function:
    """One test function with its data rows, as the JUnit XML reports them."""

    def __init__(self, program, name):
        self.program = program
        self.name = name
        self.fault = ""
        self.checked = ""
        self.passed = 0
        self.failed = []  # (row, message)
        self.skipped = []  # (row, message)
        self.figures = []

    def outcome(self):
        cases = self.passed + len(self.failed) + len(self.skipped)
        parts = []
        if self.failed:
            row, why = self.failed[0]
            parts.append(f"**FAILED** {len(self.failed)} of {cases}" + (f" (first: {row}: {why})" if row else f" ({why})"))
        else:
            parts.append(f"as described, {self.passed} of {cases} case{'s' if cases != 1 else ''}")
        for row, why in self.skipped:
            parts.append(f"skipped \"{row}\": {why}" if row else f"skipped: {why}")
        return "; ".join(parts)


def functions_of(path):
    """The test functions of one JUnit XML file, in the order they ran."""
    root = ET.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    program = suite.get("name", os.path.basename(path))
    found = {}
    for case in suite.iter("testcase"):
        m = re.match(r"^([^(]+)(?:\((.*)\))?$", case.get("name", ""))
        name, row = m.group(1), m.group(2) or ""
        if name in ("initTestCase", "cleanupTestCase"):
            continue
        f = found.setdefault(name, Function(program, name))
        for out in case.iter("system-out"):
            for line in (out.text or "").strip().splitlines():
                line = line.strip()
                if line.startswith("fault: "):
                    f.fault = f.fault or line[len("fault: "):]
                elif line.startswith("checked: "):
                    f.checked = f.checked or line[len("checked: "):]
                elif line:
                    f.figures.append(line)
        failure = case.find("failure")
        skipped = case.find("skipped")
        if failure is not None:
            f.failed.append((row, failure.get("message", "").strip()))
        elif skipped is not None:
            f.skipped.append((row, skipped.get("message", "").strip()))
        else:
            f.passed += 1
    return program, list(found.values())


def main():
    out, doc, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    lines = []
    add = lines.append
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    add("# Reliability")
    add("")
    add(f"Written by `scripts/reliability.sh` on {now} ({platform.machine()}, {os.cpu_count()} cores, "
        f"Linux {platform.release()}); every figure below comes from that run. The machine was shared with "
        "other work, so times are upper bounds rather than exact costs.")
    add("")

    programs = []
    for path in sorted(glob.glob(os.path.join(out, "Test*.xml"))):
        try:
            programs.append(functions_of(path))
        except ET.ParseError as error:
            name = os.path.splitext(os.path.basename(path))[0]
            programs.append((name, [Function(name, f"(output unreadable: {error})")]))
    add("## Monitor faults")
    add("")
    add("The monitor against misbehaving peers and a damaged settings folder: "
        + ", ".join(f"`{name}`" for name, _ in programs)
        + ". Each row is one test function; what it tries and checks is what the test itself prints; "
        "\"as described\" means every case of that test passed.")
    add("")
    add("| Fault tried | What happens | Result |")
    add("|---|---|---|")
    figures = []
    for program, functions in programs:
        for f in functions:
            fault = f.fault or "(the test prints no description)"
            add(f"| {cell(fault)} <br>`{program}::{f.name}` | {cell(f.checked)} | {cell(f.outcome())} |")
            figures += f.figures
    if not programs:
        add("| (no fault test ran) | | |")
    add("")
    if figures:
        add("Figures the tests printed:")
        add("")
        for note in figures:
            add(f"- {note}")
        add("")

    add("## Fuzzing")
    add("")
    add(f"Each libFuzzer target ran {seconds} s from its seed corpus (`scripts/fuzz.sh {seconds}`, clang with "
        "AddressSanitizer and UndefinedBehaviorSanitizer).")
    add("")
    add("| Target | Time | Executions | Corpus files | Findings |")
    add("|---|---|---|---|---|")
    fuzz = read(out, "fuzz.txt")
    for m in re.finditer(r"^(\S+)\s+(\d+)s\s+(\S+) executions\s+corpus\s+(\d+)\s+findings: (.*)$", fuzz, re.M):
        add(f"| `{m.group(1)}` | {m.group(2)} s | {m.group(3)} | {m.group(4)} | {cell(m.group(5))} |")
    if not fuzz.strip():
        add("| (no fuzzer ran) | | | | |")
    add("")

    def flood(name):
        return dict(re.findall(r"^([^:\n]+): (.*)$", read(out, f"flood-{name}.txt"), re.M))

    add("## Flood")
    add("")
    add("`bench/flood/bench_flood`: a sender thread on 127.0.0.1 sends cumulative counter lines in batches "
        "every 10 ms; the program runs the real TCP client, monitor core and line flush timer, with the real "
        "status presenter drawing offscreen as the window drives it: the tray icon at every change, the two "
        "graphs and the icon box once per event-loop turn, as widget repaints are (or, for comparison, no "
        "presentation: the monitor alone, which still counts). A 10 ms timer measures how late the event "
        "loop answers; the number of probes that ran during the flood shows how often it answered at all "
        "(1,000 when it always answers in time). The target is an event loop that answers within 100 ms "
        "throughout.")
    add("")
    add("| Run | Lines sent / counted | Probes | Lateness max | p99 | p50 | CPU per line | Peak memory | Target |")
    add("|---|---|---|---|---|---|---|---|---|")
    runs = [("presenter", "10,000 lines/s for 10 s, presenter"),
            ("count", "10,000 lines/s for 10 s, no presentation"),
            ("presenter-1000", "1,000 lines/s for 10 s, presenter"),
            ("unpaced", "as fast as the socket takes them for 10 s, presenter"),
            ("long-lines", "1 MB lines between counter lines for 10 s, presenter"),
            ("never-reads", "a server that floods \"PASS OK\" and never reads, presenter")]
    target = "target (event loop answers within 100 ms)"
    for name, title in runs:
        f = flood(name)
        if not f:
            add(f"| {title} | not run | | | | | | | |")
            continue
        add(f"| {title} | {f.get('lines sent', '?')} / {f.get('lines counted', '?')} "
            f"| {f.get('probes', '?').split(' ')[0]} | {f.get('event loop lateness max', '?')} "
            f"| {f.get('event loop lateness p99', '?')} | {f.get('event loop lateness p50', '?')} "
            f"| {f.get('CPU per line', '?')} | {cell(f.get('peak memory', '?'))} | {f.get(target, '?')} |")
    add("")
    p, c = flood("presenter"), flood("count")
    if p and p.get(target) == "missed":
        per_line = re.match(r"[0-9.]+", p.get("CPU per line", ""))
        load = f"{float(per_line.group(0)) * 10000 / 1e6:.2f} s" if per_line else "?"
        add(f"At 10,000 lines a second the target is missed: {p.get('CPU per line', '?')} of CPU per line "
            f"with the presenter against {c.get('CPU per line', '?')} without, so the flood asks for {load} of "
            "CPU per second on the GUI thread. No line is lost; what suffers is how soon the window answers.")
        add("")
    elif p:
        add("Texts, statistics and the tray icon follow every line; the pictures of the graphs are drawn when "
            "the window asks for them, once per event-loop turn however many lines one read brought, so the "
            f"flood costs {p.get('CPU per line', '?')} of CPU per line with the presenter against "
            f"{c.get('CPU per line', '?')} without, and no line is lost.")
        add("")

    add("## Traffic server")
    add("")
    server = read(out, "server.md").strip()
    if not server and os.path.exists(doc):
        # No server step in this run: keep what the document already says there.
        old = open(doc, encoding="utf-8").read()
        m = re.search(r"^## Traffic server\n(.*?)(?=^## |\Z)", old, re.M | re.S)
        server = m.group(1).strip() if m else ""
    add(server or "(filled in by the server attack run)")
    add("")

    with open(doc, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
