#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the reliability checks of the monitor and writes docs/RELIABILITY.md from what they report:
#   1. the fault tests (TestPeerFaults, TestSettingsFaults): each fault tried and how it ended;
#   2. every libFuzzer target for SECONDS each, through scripts/fuzz.sh: executions and findings;
#   3. the flood benchmark (bench_flood): event loop lateness, CPU per line, peak memory, lines lost;
#   4. the traffic server's attacks, through scripts/reliability-server.sh.
#
#   scripts/reliability.sh [SECONDS]      fuzz each target SECONDS (default 60)
#   BUILD_DIR=... FUZZ_BUILD_DIR=... JOBS=...   build folders (default build, build-fuzz) and jobs
#
# The document is rewritten as a whole from this run's outputs by scripts/reliability-report.py;
# every figure in it comes from here.
# Exit status 1 when a fault test failed, a fuzzer found a crash or the flood lost lines.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
doc=docs/RELIABILITY.md

scripts/install-deps.sh test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target TestPeerFaults TestSettingsFaults bench_flood

out=$(mktemp -d /tmp/sorvane-reliability.XXXXXX)
trap 'rm -rf "$out"' EXIT
status=0

echo "== fault tests" >&2
# Each program's JUnit XML is what the report reads: one row per test function, described by the
# test itself (DescribeFault, tests/support/FaultReport.h).
for t in TestPeerFaults TestSettingsFaults; do
    QT_QPA_PLATFORM=offscreen "$build/tests/platform/$t" -o "$out/$t.xml,junitxml" -o "$out/$t.txt,txt" \
        >/dev/null 2>&1 || status=1
    grep -E '^(FAIL|Totals)' "$out/$t.txt" >&2 || true
done

echo "== fuzzing, ${seconds} s per target" >&2
if ! scripts/fuzz.sh "$seconds" >"$out/fuzz.txt" 2>"$out/fuzz.err"; then
    status=1
fi
cat "$out/fuzz.txt" >&2

echo "== flood" >&2
flood() { # name, then bench_flood's arguments
    local name=$1
    shift
    "$build/bench/flood/bench_flood" "$@" >"$out/flood-$name.txt" 2>/dev/null || status=1
    cat "$out/flood-$name.txt" >&2
}
flood presenter --seconds 10 --rate 10000 --hooks presenter
flood count --seconds 10 --rate 10000 --hooks count
flood presenter-1000 --seconds 10 --rate 1000 --hooks presenter
# Peers that do not play fair: lines as fast as the socket takes them, 1 MB lines between them, and a
# server that floods "PASS OK" and never reads what it is sent.
flood unpaced --seconds 10 --hooks presenter --mode unpaced
flood long-lines --seconds 10 --hooks presenter --mode long-lines
flood never-reads --seconds 10 --hooks presenter --mode never-reads

echo "== traffic server" >&2
# The Markdown body of the "Traffic server" section; a non-zero exit marks the run as failed.
scripts/reliability-server.sh >"$out/server.md" || status=1

scripts/reliability-report.py "$out" "$doc" "$seconds"
echo "wrote $doc" >&2
exit $status
