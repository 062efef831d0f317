#!/bin/bash
# Resource figures of the monitor and its traffic server in a throw-away X desktop with a system tray,
# both watching the loopback interface at one counter line a second while a small sender keeps the
# same varying traffic on it. Each run starts the monitor afresh and measures:
#   - time from the start of the process to its tray icon being on the panel (XEmbed: mapped at
#     32x32; StatusNotifierItem: registered with the panel's watcher),
#   - after the window has been shown once and hidden again, SECONDS of running hidden, then SECONDS
#     with the window shown: CPU time of all threads in each, given per minute,
#   - at the end, private (RssAnon) and resident (VmRSS) memory of the monitor,
#   - CPU per minute (over both periods) and VmRSS of sorvaned, its only client being the monitor.
# The figures printed are the medians of the runs.
#
# Where GKrellM is installed (the gkrellm and gkrellmd packages, installed by hand for this
# comparison only; nothing of this program needs them), each run also starts GKrellM in the same
# desktop with the same traffic, runs interleaved: gkrellmd on 127.0.0.1 and gkrellm -s 127.0.0.1
# with a throw-away HOME; its start is the time from the process start to its window being mapped,
# its CPU is that of SECONDS with its window shown (it is always drawn). Every figure is then also
# printed as a ratio to GKrellM's from the same runs, which is the figure to compare between
# machines: absolute times on a loaded, shared machine vary from run to run.
#
#   scripts/measure-desktop.sh [--tray xembed|xembed-meter|sni] [--runs N] [--seconds S] [--no-gkrellm]
#                              [--source node_exporter] PATH/TO/sorvane PATH/TO/sorvaned [S]
#
# --source node_exporter: the monitor fetches the netdev page (loopback device) of a node_exporter
# started here once a second, instead of logging in to sorvaned (goal: CPU per minute with the window
# hidden at most 0.1 s).
#
# Defaults: xembed, 3 runs, 60 s. --tray sni measures against a StatusNotifierItem panel
# (xfce4-panel's status tray) instead of the XEmbed tray of tint2, with the icon's meter style on so
# that the icon changes nearly every second and goes over D-Bus each time (the NewIcon signals of the
# hidden period are counted); --tray xembed-meter is the XEmbed tray with the same meter style.
# Targets: tray icon at most 0.5x GKrellM's start to window, CPU with the window shown at most 0.5x
# GKrellM's, sorvaned under 2.5 MB resident.
set -u
die() { echo "measure-desktop: $*" >&2; exit 1; }
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

TRAY=xembed
RUNS=3
RUN_SECONDS=60
WITH_GKRELLM=1
SOURCE=sorvaned
POSITIONAL=()
while [ $# -gt 0 ]; do
    case $1 in
        --tray) TRAY=${2:?--tray xembed|xembed-meter|sni}; shift 2 ;;
        --runs) RUNS=${2:?--runs N}; shift 2 ;;
        --seconds) RUN_SECONDS=${2:?--seconds S}; shift 2 ;;
        --no-gkrellm) WITH_GKRELLM=0; shift ;;
        --source) SOURCE=${2:?--source sorvaned|node_exporter}; shift 2 ;;
        -h | --help) usage; exit 0 ;;
        --*) die "unknown option $1 (see --help)" ;;
        *) POSITIONAL+=("$1"); shift ;;
    esac
done
SORVANE=${POSITIONAL[0]:-}
SORVANED=${POSITIONAL[1]:-}
[ -n "$SORVANE" ] && [ -n "$SORVANED" ] || { usage >&2; exit 2; }
[ -n "${POSITIONAL[2]:-}" ] && RUN_SECONDS=${POSITIONAL[2]}
[[ $RUNS =~ ^[1-9][0-9]?$ ]] || die "--runs: 1 to 99"
[[ $RUN_SECONDS =~ ^[1-9][0-9]*$ ]] && [ "$RUN_SECONDS" -le 3600 ] || die "--seconds: 1 to 3600"
[ -x "$SORVANE" ] || die "not a program: $SORVANE"
[ -x "$SORVANED" ] || die "not a program: $SORVANED"
case $TRAY in xembed | xembed-meter | sni) ;; *) die "unknown tray $TRAY" ;; esac
case $SOURCE in sorvaned | node_exporter) ;; *) die "unknown source $SOURCE" ;; esac
if [ "$WITH_GKRELLM" = 1 ] && ! { command -v gkrellm && command -v gkrellmd; } >/dev/null; then
    echo "measure-desktop: GKrellM is not installed (gkrellm, gkrellmd): no comparison" >&2
    WITH_GKRELLM=0
fi

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/e2e/lib.sh"

WORK=$(mktemp -d /tmp/sorvane-measure.XXXXXX)
GKD_PID=
cleanup() {
    [ -n "$GKD_PID" ] && kill -TERM "$GKD_PID" 2>/dev/null
    stop_all
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$TRAY" = sni ]; then
    start_desktop --tray xfce4-panel || die "no desktop session"
else
    start_desktop || die "no desktop session"
fi

# The same traffic for both monitors: UDP datagrams to a closed loopback port, a changing amount
# every half second. The sender ends by itself after the longest time the measurement can take.
LIFETIME=$(( RUNS * (3 * RUN_SECONDS + 90) + 120 ))
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + float(sys.argv[1])
i = 0
while time.monotonic() < end:
    i += 1
    for _ in range(4 + i % 7):
        try:
            s.sendto(b"x" * (1000 + (i % 5) * 800), ("127.0.0.1", 9))
        except OSError:
            pass
    time.sleep(0.5)
' "$LIFETIME" &
E2E_PIDS+=($!)

echo "lo 127.0.0.1" >"$WORK/addresses"
PORT=$(free_port)
SORVANED_PASSWORD=secret "$SORVANED" --listen 127.0.0.1 --port "$PORT" --interval 1 \
    --addresses-file "$WORK/addresses" >>"$WORK/sorvaned.log" 2>&1 &
SERVER_PID=$!
E2E_PIDS+=($SERVER_PID)
wait_until 50 grep -q "listening on" "$WORK/sorvaned.log" || die "sorvaned did not start"
if [ "$SOURCE" = node_exporter ]; then
    EXPORTER_PORT=$(free_port)
    prometheus-node-exporter --web.listen-address="127.0.0.1:$EXPORTER_PORT" --collector.disable-defaults \
        --collector.netdev --collector.netdev.device-exclude='^$' >"$WORK/exporter.log" 2>&1 &
    E2E_PIDS+=($!)
    wait_until 50 grep -q "Listening on" "$WORK/exporter.log" || die "node_exporter did not start"
fi

if [ "$WITH_GKRELLM" = 1 ]; then
    GKPORT=$(free_port)
    # The system's gkrellmd.conf may ask for a detached daemon: its PID comes from the PID file.
    gkrellmd -c -a 127.0.0.1 -A 127.0.0.1 -P "$GKPORT" -u 1 -m 4 --pidfile "$WORK/gkrellmd.pid" \
        --logfile "$WORK/gkrellmd.log" </dev/null >/dev/null 2>&1 &
    E2E_PIDS+=($!)
    wait_until 50 test -s "$WORK/gkrellmd.pid" || die "gkrellmd wrote no PID file"
    GKD_PID=$(cat "$WORK/gkrellmd.pid")
    kill -0 "$GKD_PID" 2>/dev/null || die "gkrellmd is not running"
fi

# CPU time of all threads of PID in nanoseconds (%.0f: this awk caps %d at 2^31-1, 2.1 s of CPU).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
elapsed_ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
# per_minute NS0 NS1 SECONDS: seconds of CPU per minute.
per_minute() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.4f", (b - a) / 1e9 * 60 / s }'; }
# stop_pid PID: TERM, then KILL after 3 s.
stop_pid() {
    kill -TERM "$1" 2>/dev/null
    for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
# start_watch CLASSNAME [WxH]: a watcher for the first viewable window of that class (and size),
# started and ready before the program is; watched T0 then waits for it and sets WATCHED_MS to
# the milliseconds from T0 (nanoseconds) to the window and WATCHED to the window's id.
start_watch() {
    rm -f "$WORK/watch"
    "$HERE/e2e/wait-window.py" "$1" "${2:-}" 10 >"$WORK/watch" 2>&1 &
    WATCH_PID=$!
    E2E_PIDS+=($WATCH_PID)
    wait_until 50 grep -q '^ready' "$WORK/watch" || die "the window watcher did not start"
}
watched() {
    wait "$WATCH_PID" || return 1
    local found
    found=$(sed -n 2p "$WORK/watch")
    WATCHED=$(printf '%d' "${found#* }")
    WATCHED_MS=$(( (${found%% *} - $1) / 1000000 ))
}
# record NAME VALUE: one figure of this run.
record() { echo "$2" >>"$WORK/fig.$1"; }

# Brings the window back from the tray, as a left click on the icon does.
activate_icon() {
    if [ "$TRAY" = sni ]; then
        sni_call "$1" Activate int32:0 int32:0
    else
        xdotool mousemove --window "$ICON" 16 16 click 1
    fi
}

run_sorvane() {
    local run=$1 config=$WORK/config.$1 t0 pid t_icon w n0 n1 n2 d0 d1 newicon=-
    mkdir -p "$config/Dalvor"
    if [ "$SOURCE" = node_exporter ]; then
        printf '[General]\nSource=node_exporter\nHost=127.0.0.1\nPort=%s\nInterface=lo\n' "$EXPORTER_PORT" \
            >"$config/Dalvor/Sorvane.conf"
    else
        printf '[General]\nHost=127.0.0.1\nPort=%s\nInterface=lo\nPassword=secret\n' "$PORT" \
            >"$config/Dalvor/Sorvane.conf"
    fi
    # The meter style: the icon shows each second's value against the maximum, so it changes.
    [ "$TRAY" != xembed ] && echo "NewColor=1" >>"$config/Dalvor/Sorvane.conf"
    cat "$SORVANE" >/dev/null # a start from the file cache, not a first read from disk

    # One light process watches for the icon, the same way as for GKrellM's window: a poll of
    # xdotool processes every few milliseconds would take CPU from the start being measured.
    [ "$TRAY" != sni ] && start_watch sorvane 32x32
    t0=$(date +%s%N)
    XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb "$SORVANE" >"$WORK/sorvane.$run.log" 2>&1 &
    pid=$!
    E2E_PIDS+=($pid)
    if [ "$TRAY" = sni ]; then
        while ! sni_registered "$pid"; do
            [ "$(elapsed_ms "$t0")" -gt 10000 ] && die "no item registered after 10 s"
            sleep 0.005
        done
        t_icon=$(elapsed_ms "$t0")
    else
        watched "$t0" || die "no tray icon after 10 s"
        t_icon=$WATCHED_MS
        ICON=$WATCHED
    fi
    record start "$t_icon"

    # Shown once (it draws its controls and graphs), then hidden to the tray.
    activate_icon "$pid" || die "the icon did not answer"
    wait_until 50 sh -c '[ -n "$(xdotool search --name "^Sorvane 1\.4\.0\.1" 2>/dev/null)" ]' || die "no window"
    w=$(main_window)
    wait_until 50 is_viewable "$w" || die "window not shown"
    sleep 1
    xdotool windowminimize "$w"
    wait_until 50 sh -c "! xwininfo -id $w | grep -q IsViewable" || die "window not hidden"
    sleep 1

    if [ "$TRAY" = sni ]; then
        dbus-monitor --session "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'" \
            >"$WORK/newicon.log" 2>/dev/null &
        local monitor=$!
        E2E_PIDS+=($monitor)
        sleep 0.2
    fi
    n0=$(cpu_ns "$pid")
    d0=$(cpu_ns "$SERVER_PID")
    sleep "$RUN_SECONDS"
    n1=$(cpu_ns "$pid")
    if [ "$TRAY" = sni ]; then
        newicon=$(grep -c 'member=NewIcon' "$WORK/newicon.log")
        stop_pid "$monitor"
    fi
    record newicon "$newicon"
    kill -0 "$pid" 2>/dev/null || die "the monitor ended"
    record cpu_hidden "$(per_minute "$n0" "$n1" "$RUN_SECONDS")"

    activate_icon "$pid" || die "the icon did not answer"
    wait_until 50 is_viewable "$w" || die "window not shown again"
    sleep 1
    n1=$(cpu_ns "$pid")
    sleep "$RUN_SECONDS"
    n2=$(cpu_ns "$pid")
    d1=$(cpu_ns "$SERVER_PID")
    kill -0 "$pid" 2>/dev/null || die "the monitor ended"
    record cpu_shown "$(per_minute "$n1" "$n2" "$RUN_SECONDS")"
    record anon "$(status_kb "$pid" RssAnon)"
    record rss "$(status_kb "$pid" VmRSS)"
    record hwm "$(status_kb "$pid" VmHWM)"
    # The server's CPU over both periods plus the second between them.
    record dcpu "$(per_minute "$d0" "$d1" $((2 * RUN_SECONDS + 1)))"
    record drss "$(status_kb "$SERVER_PID" VmRSS)"
    record caption "$(caption_of "$w")"
    stop_pid "$pid"
}

run_gkrellm() {
    local run=$1 home=$WORK/gkhome.$1 t0 pid n0 n1 d0 d1 w=
    mkdir -p "$home"
    cat "$(command -v gkrellm)" >/dev/null
    start_watch gkrellm
    t0=$(date +%s%N)
    HOME=$home gkrellm -s 127.0.0.1 -P "$GKPORT" >"$WORK/gkrellm.$run.log" 2>&1 &
    pid=$!
    E2E_PIDS+=($pid)
    watched "$t0" || die "no GKrellM window after 10 s"
    record gk_start "$WATCHED_MS"
    sleep 2
    n0=$(cpu_ns "$pid")
    d0=$(cpu_ns "$GKD_PID")
    sleep "$RUN_SECONDS"
    n1=$(cpu_ns "$pid")
    d1=$(cpu_ns "$GKD_PID")
    kill -0 "$pid" 2>/dev/null || die "gkrellm ended"
    record gk_cpu "$(per_minute "$n0" "$n1" "$RUN_SECONDS")"
    record gk_anon "$(status_kb "$pid" RssAnon)"
    record gk_rss "$(status_kb "$pid" VmRSS)"
    record gk_dcpu "$(per_minute "$d0" "$d1" "$RUN_SECONDS")"
    record gk_drss "$(status_kb "$GKD_PID" VmRSS)"
    stop_pid "$pid"
}

for run in $(seq "$RUNS"); do
    # Interleaved, each one first in every other run.
    if [ "$WITH_GKRELLM" = 1 ] && [ $((run % 2)) = 0 ]; then
        run_gkrellm "$run"
        run_sorvane "$run"
    else
        run_sorvane "$run"
        [ "$WITH_GKRELLM" = 1 ] && run_gkrellm "$run"
    fi
    echo "run $run of $RUNS: start $(tail -1 "$WORK/fig.start") ms, CPU/min hidden $(tail -1 "$WORK/fig.cpu_hidden") s," \
        "shown $(tail -1 "$WORK/fig.cpu_shown") s$([ "$WITH_GKRELLM" = 1 ] &&
            echo "; GKrellM start $(tail -1 "$WORK/fig.gk_start") ms, CPU/min $(tail -1 "$WORK/fig.gk_cpu") s")" >&2
done

median() { [ -s "$WORK/fig.$1" ] && sort -g "$WORK/fig.$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
all() { tr '\n' ' ' <"$WORK/fig.$1" | sed 's/ $//'; }
# row LABEL UNIT NAME [GKRELLM_NAME] [GOAL]: the median, with the ratio to GKrellM's
row() {
    local ours theirs=
    ours=$(median "$3")
    [ "$WITH_GKRELLM" = 1 ] && [ -n "${4:-}" ] && theirs=$(median "$4")
    awk -v label="$1" -v unit="$2" -v a="$ours" -v b="$theirs" -v goal="${5:-}" -v runs="$(all "$3")" 'BEGIN {
        scale = (unit == "MB") ? 1024 : 1; fmt = (unit == "ms") ? "%8.0f" : (unit == "MB") ? "%8.1f" : "%8.3f"
        line = sprintf("%-34s " fmt " %-2s", label, a / scale, unit)
        if (b != "") line = line sprintf("  GKrellM " fmt " %-2s  ratio %5.2f", b / scale, unit, (b > 0) ? a / b : 0)
        else line = line sprintf("  %32s", "")
        if (goal != "") line = line "  (" goal ")"
        print line
    }'
}

echo "Sorvane vs GKrellM, tray $TRAY, medians of $RUNS run(s) of $RUN_SECONDS s$([ "$WITH_GKRELLM" = 0 ] && echo ', no GKrellM')"
row "start to tray (GKrellM: window)" ms start gk_start "goal: ratio at most 0.5"
row "CPU per minute, window hidden" s cpu_hidden gk_cpu \
    "$([ "$SOURCE" = node_exporter ] && echo "source node_exporter, goal: at most 0.1 s")"
row "CPU per minute, window shown" s cpu_shown gk_cpu "goal: ratio at most 0.5"
row "monitor private memory (RssAnon)" MB anon gk_anon
row "monitor resident memory (VmRSS)" MB rss gk_rss
row "daemon CPU per minute, one client" s dcpu gk_dcpu
row "daemon resident memory (VmRSS)" MB drss gk_drss "goal: at most 2.5 MB"
echo "monitor peak VmRSS: $(awk '{ printf "%.1f ", $1 / 1024 }' "$WORK/fig.hwm")MB; caption at the end: $(tail -1 "$WORK/fig.caption")"
[ "$TRAY" = sni ] && echo "NewIcon signals in each hidden period: $(all newicon)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPU(s)"
exit 0
