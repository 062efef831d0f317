#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the table of scripts/measure-desktop.sh from the figures its runs recorded.

    measure-table.py DIR [--source node_exporter] [--prefix P | --against P]

DIR holds one file per figure, fig.NAME for the monitor and fig.gk_NAME for GKrellM, one value a
line, one line per run: start (ms to the first visible thing), cpu_hidden and cpu_shown (CPU
nanoseconds per minute), anon, rss (kB at the end of a run), dcpu (the daemon's CPU nanoseconds per
minute), drss (kB). Each row gives the median of the runs, the lowest and highest, and, where
GKrellM's figure exists, the ratio of the two medians: the figure to compare between machines.
With --prefix P the monitor's figures are those of fig.PNAME (another build run beside it, base_);
with --against P each row compares the monitor's figures with those of fig.PNAME instead of GKrellM's.
"""
import os
import statistics
import sys

# name, label, unit, goal
ROWS = [
    ("start", "start to tray icon (GKrellM: window)", "ms", "goal: ratio at most 0.5"),
    ("cpu_hidden", "CPU per minute, window hidden", "s", ""),
    ("cpu_shown", "CPU per minute, window shown", "s", "goal: ratio at most 0.5"),
    ("anon", "monitor private memory (RssAnon)", "MB", "goal: ratio at most 1.0"),
    ("rss", "monitor resident memory (VmRSS)", "MB", ""),
    ("dcpu", "daemon CPU per minute, one client", "s", ""),
    ("drss", "daemon resident memory (VmRSS)", "MB", "goal: at most 2.5 MB"),
]
SCALE = {"ms": 1.0, "s": 1e9, "MB": 1024.0}
FORMAT = {"ms": "{:8.0f}", "s": "{:8.3f}", "MB": "{:8.2f}"}


def values(directory, name):
    try:
        with open(os.path.join(directory, "fig." + name)) as figures:
            return [float(line) for line in figures if line.strip() not in ("", "-")]
    except FileNotFoundError:
        return []


def main():
    directory = sys.argv[1]
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    source = options.get("--source", "sorvaned")
    prefix = options.get("--prefix", "")
    against = options.get("--against")
    peer = "baseline" if against else "GKrellM"
    for name, label, unit, goal in ROWS:
        ours = values(directory, prefix + name)
        if not ours:
            continue
        theirs = values(directory, (against or "gk_") + name)
        if against:
            goal = ""
        number = FORMAT[unit]
        median = statistics.median(ours) / SCALE[unit]
        spread = "(" + " to ".join(number.format(v / SCALE[unit]).strip() for v in (min(ours), max(ours))) + ")"
        line = f"{label:<38} {number.format(median)} {unit:<2} {spread:<17}"
        if theirs:
            their_median = statistics.median(theirs) / SCALE[unit]
            ratio = median / their_median if their_median > 0 else float("nan")
            line += f"  {peer} {number.format(their_median)} {unit:<2}  ratio {ratio:5.2f}"
        if name == "cpu_hidden" and source == "node_exporter":
            goal = "source node_exporter, goal: at most 0.1 s"
        if goal:
            line += f"  ({goal})"
        print(line)
    peaks = values(directory, prefix + "hwm")
    if peaks:
        print("monitor peak VmRSS: " + " ".join(f"{v / 1024:.1f}" for v in peaks) + " MB")
    return 0


sys.exit(main())
