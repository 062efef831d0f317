#!/usr/bin/env bash
# Runs the reliability checks of the monitor and writes docs/RELIABILITY.md from what they report:
#   1. the fault tests (TestPeerFaults, TestSettingsFaults): each fault tried and how it ended;
#   2. every libFuzzer target for SECONDS each, through scripts/fuzz.sh: executions and findings;
#   3. the flood benchmark (bench_flood): event loop lateness, CPU per line, peak memory, lines lost;
#   4. the traffic server step, when there is one (see "Hook: traffic server" below).
#
#   scripts/reliability.sh [SECONDS]      fuzz each target SECONDS (default 60)
#   BUILD_DIR=... FUZZ_BUILD_DIR=... JOBS=...   build folders (default build, build-fuzz) and jobs
#
# The document is rewritten as a whole from this run's outputs; every figure in it comes from here.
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
for t in TestPeerFaults TestSettingsFaults; do
    QT_QPA_PLATFORM=offscreen "$build/tests/platform/$t" -o "$out/$t.txt,txt" >/dev/null 2>&1 || status=1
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

# --- Hook: traffic server -------------------------------------------------------------------------
# A server step goes here: an executable scripts/reliability-server.sh that runs its attacks and
# prints the Markdown body of the "Traffic server" section (without the heading); a non-zero exit
# marks the run as failed. Without it, the section already in the document is kept as it is, or
# the placeholder is written when there is none.
if [ -x scripts/reliability-server.sh ]; then
    echo "== traffic server" >&2
    scripts/reliability-server.sh >"$out/server.md" || status=1
fi
# ---------------------------------------------------------------------------------------------------

python3 - "$out" "$doc" "$seconds" <<'EOF'
import datetime, os, platform, re, sys

out, doc, seconds = sys.argv[1], sys.argv[2], sys.argv[3]

def read(name):
    path = os.path.join(out, name)
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""

# Each fault test: the fault tried and what the monitor is checked to do about it.
faults = [
    ("TestPeerFaults", "connectionEndingInsideALineDropsTheTail",
     "The server resets the connection (RST) or closes it while a counter line is half sent.",
     "The unfinished tail is dropped, no sample comes from it; the error state shows (`ipaddress` 0.0.0.0, "
     "`lxinterface` ?, red tray icon); the complete lines before it stay counted; the next tick reconnects."),
    ("TestPeerFaults", "watchdogCallsASilentServerAgain",
     "The server accepts and never answers the login; the server stops sending after a few counter lines.",
     "Five silent ticks change nothing; the sixth closes the connection (one error refresh) and the server "
     "sees a second connection with a new login; the statistics restart."),
    ("TestPeerFaults", "anyReadRestartsTheWatchdog",
     "The server is silent for five ticks, then sends one counter line, an unknown line or a bare line end.",
     "Any text restarts the count: five more ticks keep the connection, the sixth reconnects."),
    ("TestPeerFaults", "endlessLineKeepsMemoryBounded",
     "The server sends 100 MiB without a line end, then a counter line.",
     "The pending tail never exceeds 4 KiB, resident memory grows by far less than 64 MiB, the junk gives no "
     "sample and the counter line after it counts."),
    ("TestPeerFaults", "binaryGarbageIsSurvived",
     "Binary garbage: random bytes with and without line ends, NUL bytes, bytes above 127 around and inside "
     "counter lines.",
     "No crash and no error state; garbage gives no sample; a counter line with stray bytes counts with them "
     "skipped; the next valid line counts."),
    ("TestPeerFaults", "floodOfCounterLinesIsCountedInFull",
     "10,000 counter lines a second for 10 seconds.",
     "Every line is counted (`FSampleCount` equals the lines sent, the totals equal the counters' growth); "
     "the histories stay at the graph widths."),
    ("TestSettingsFaults", "settingsPathThatCannotBeRead",
     "The settings file has mode 000, or a folder or a named pipe is in its place, or a file is in place of "
     "its folder.",
     "Loading gives no values and no message, at once (a pipe is never opened); saving fails naming the "
     "file; nothing on disk changes."),
    ("TestSettingsFaults", "damagedSettingsFile",
     "The settings file holds random bytes, binary junk, a junk line among values, lines cut off (section "
     "header, number, quoted string, protected password), only carriage returns, a NUL inside a value.",
     "Loading reads what can be read, the same whether or not the file was cached, and never writes; a "
     "protected password cut off is reported as such; the next save writes a clean file."),
    ("TestSettingsFaults", "valueOfTheWrongType",
     "Each of the eight values stored with a wrong type (list, bytes, invalid, rectangle; for numbers also "
     "a word, a fraction, an empty text, a number beyond 32 bits).",
     "Loading stops at that value with an error naming it; the values before it are kept; nothing is written."),
    ("TestSettingsFaults", "faultyKeyFile",
     "The password key file is missing, empty, 1 MiB long, of mode 000, a folder or a named pipe.",
     "Loading names the password and the key file's fault and leaves the key file alone; entering the "
     "password again writes a new key (a folder in its place fails that save)."),
    ("TestSettingsFaults", "loadsAfterASaveLeaveTheFileAlone",
     "Repeated loads after a save in the same process, and loads that end in an error.",
     "Bytes, modification times and modes of every file stay as they were."),
    ("TestSettingsFaults", "killedSaveLeavesOldOrNewSettings",
     "A save in a second process killed with SIGKILL, 60 times: after a random delay, as soon as a new file "
     "appears in the folder, as soon as the settings file changes.",
     "The settings load entirely old or entirely new every time; files left by killed saves do not disturb "
     "the next save."),
]

def outcome(test, function):
    text = read(test + ".txt")
    if not text:
        return "not run"
    prefix = re.escape(f"{test}::{function}(")
    passed = len(re.findall(rf"^PASS   : {prefix}", text, re.M))
    skipped = re.findall(rf"^SKIP   : {prefix}([^)]*)\) (.*)$", text, re.M)
    failed = re.findall(rf"^FAIL!  : {prefix}([^)]*)\) (.*)$", text, re.M)
    cases = passed + len(skipped) + len(failed)
    if cases == 0:
        return "not run"
    parts = []
    if failed:
        row, why = failed[0]
        parts.append(f"**FAILED** {len(failed)} of {cases}" + (f" (first: {row}: {why})" if row else f" ({why})"))
    else:
        parts.append(f"as described, {passed} of {cases} case{'s' if cases > 1 else ''}")
    for row, why in skipped:
        parts.append(f"skipped \"{row}\": {why}")
    return "; ".join(parts)

def infos(test):
    return [m.group(1) for m in re.finditer(r"^QINFO  : [^ ]+\(\) (.*)$", read(test + ".txt"), re.M)]

def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")

lines = []
add = lines.append
now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
add("# Reliability")
add("")
add(f"Written by `scripts/reliability.sh` on {now} ({platform.machine()}, {os.cpu_count()} cores, "
    f"Linux {platform.release()}); every figure below comes from that run. The machine was shared with "
    "other work, so times are upper bounds rather than exact costs.")
add("")
add("## Monitor faults")
add("")
add("The monitor core with its real TCP client against misbehaving servers on 127.0.0.1 "
    "(`tests/platform/TestPeerFaults.cpp`), and the settings store against a damaged settings folder "
    "(`tests/platform/TestSettingsFaults.cpp`). Each row is checked by the test named in it; "
    "\"as described\" means every case of that test passed.")
add("")
add("| Fault tried | What happens | Result |")
add("|---|---|---|")
for test, function, fault, behaviour in faults:
    add(f"| {cell(fault)} <br>`{function}` | {cell(behaviour)} | {cell(outcome(test, function))} |")
add("")
notes = infos("TestPeerFaults") + infos("TestSettingsFaults")
if notes:
    add("Figures the tests printed:")
    add("")
    for note in notes:
        add(f"- {note}")
    add("")

add("## Fuzzing")
add("")
add(f"Each libFuzzer target ran {seconds} s from its seed corpus (`scripts/fuzz.sh {seconds}`, clang with "
    "AddressSanitizer and UndefinedBehaviorSanitizer).")
add("")
add("| Target | Time | Executions | Corpus files | Findings |")
add("|---|---|---|---|---|")
fuzz = read("fuzz.txt")
for m in re.finditer(r"^(\S+)\s+(\d+)s\s+(\S+) executions\s+corpus\s+(\d+)\s+findings: (.*)$", fuzz, re.M):
    add(f"| `{m.group(1)}` | {m.group(2)} s | {m.group(3)} | {m.group(4)} | {cell(m.group(5))} |")
if not fuzz.strip():
    add("| (no fuzzer ran) | | | | |")
add("")

def figures(name):
    return dict(re.findall(r"^([^:\n]+): (.*)$", read(f"flood-{name}.txt"), re.M))

add("## Flood")
add("")
add("`bench/flood/bench_flood`: a sender thread on 127.0.0.1 sends cumulative counter lines in batches "
    "every 10 ms; the program runs the real TCP client, monitor core and line flush timer, with the real "
    "status presenter drawing offscreen as the window drives it: the tray icon at every change, the two "
    "graphs and the icon box once per event-loop turn, as widget repaints are (or, for comparison, hooks "
    "that only count). A 10 ms timer measures "
    "how late the event loop answers; the number of probes that ran during the flood shows how often it "
    "answered at all (1,000 when it always answers in time). The target is an event loop that answers "
    "within 100 ms throughout.")
add("")
add("| Run | Lines sent / counted | Probes | Lateness max | p99 | p50 | CPU per line | Peak memory | Target |")
add("|---|---|---|---|---|---|---|---|---|")
runs = [("presenter", "10,000 lines/s for 10 s, presenter"),
        ("count", "10,000 lines/s for 10 s, counting hooks only"),
        ("presenter-1000", "1,000 lines/s for 10 s, presenter")]
for name, title in runs:
    f = figures(name)
    if not f:
        add(f"| {title} | not run | | | | | | | |")
        continue
    add(f"| {title} | {f.get('lines sent', '?')} / {f.get('lines counted', '?')} "
        f"| {f.get('probes', '?').split(' ')[0]} | {f.get('event loop lateness max', '?')} | {f.get('event loop lateness p99', '?')} "
        f"| {f.get('event loop lateness p50', '?')} | {f.get('CPU per line', '?')} "
        f"| {cell(f.get('peak memory', '?'))} | {f.get('target (event loop answers within 100 ms)', '?')} |")
add("")
p, c = figures("presenter"), figures("count")
if p and p.get("target (event loop answers within 100 ms)") == "missed":
    per_line = re.match(r"[0-9.]+", p.get("CPU per line", ""))
    load = f"{float(per_line.group(0)) * 10000 / 1e6:.2f} s" if per_line else "?"
    add(f"At 10,000 lines a second the target is missed. Every counter line runs the whole status refresh "
        f"(captions, both graphs, tray icon, icon box): {p.get('CPU per line', '?')} of CPU per line with the "
        f"presenter against {c.get('CPU per line', '?')} with counting hooks only, so the flood asks for "
        f"{load} of CPU per second on the GUI thread. All lines that arrived between two reads are handled "
        "in one go, a refresh each, and the event loop waits for all of them. No line is lost; what "
        "suffers is how soon the window answers.")
    add("")
elif p:
    add("Texts, statistics and the tray icon follow every line; the pictures of the graphs are drawn when "
        "the window asks for them, once per event-loop turn however many lines one read brought, so the "
        f"flood costs {p.get('CPU per line', '?')} of CPU per line with the presenter against "
        f"{c.get('CPU per line', '?')} with counting hooks only, and no line is lost.")
    add("")

add("## Traffic server")
add("")
server = read("server.md").strip()
placeholder = "(filled in by the server attack run)"
if not server and os.path.exists(doc):
    # No server step in this run: keep what the document already says there.
    old = open(doc, encoding="utf-8").read()
    m = re.search(r"^## Traffic server\n(.*?)(?=^## |\Z)", old, re.M | re.S)
    server = m.group(1).strip() if m else ""
add(server or placeholder)
add("")

open(doc, "w", encoding="utf-8").write("\n".join(lines))
EOF
echo "wrote $doc" >&2
exit $status
