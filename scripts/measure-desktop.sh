#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Resource figures of the monitor and its traffic server in a throw-away X desktop with a system tray,
# both watching the loopback interface at one counter line a second while a small sender keeps the
# same varying traffic on it. Each run starts the monitor afresh and measures:
#   - time from the start of the process to its tray icon being on the panel (XEmbed: mapped at
#     32x32; StatusNotifierItem: registered with the panel's watcher),
#   - after the window has been shown once and hidden again, SECONDS of running hidden, then SECONDS
#     with the window shown: CPU time of all threads in each (the scheduler's nanosecond counters),
#     given per minute,
#   - at the end, private (RssAnon) and resident (VmRSS) memory of the monitor,
#   - CPU per minute (over both periods) and VmRSS of sorvaned, its only client being the monitor.
# The figures printed are the medians of the runs, with the lowest and highest.
#
# Where GKrellM is installed (the gkrellm and gkrellmd packages, installed by hand for this
# comparison only; nothing of this program needs them), each run also starts GKrellM in the same
# desktop with the same traffic, runs interleaved, on equal terms: gkrellmd on 127.0.0.1 updating
# once a second, and gkrellm -s 127.0.0.1 with a throw-away HOME whose user-config sets one update a
# second and enables the chart of the loopback interface (gkrellm-user-config below). Its start is
# the time from the process start to its window being mapped; its two periods of SECONDS are measured
# like the monitor's (its window is always shown). Every figure is then also printed as a ratio to
# GKrellM's from the same runs, which is the figure to compare between machines: absolute times on
# a loaded, shared machine vary from run to run. The configuration both ran with is printed first.
#
#   scripts/measure-desktop.sh [--tray xembed|xembed-meter|sni] [--runs N] [--seconds S] [--no-gkrellm]
#                              [--source node_exporter] [--usage-record] [--baseline PATH/TO/sorvane]
#                              PATH/TO/sorvane PATH/TO/sorvaned [S]
#
# --source node_exporter: the monitor fetches the netdev page (loopback device) of a node_exporter
# started here once a second, instead of logging in to sorvaned (goal: CPU per minute with the window
# hidden at most 0.1 s).
#
# --usage-record: instead of the comparison with GKrellM, each run starts the monitor twice against
# the same sorvaned, once with the usage record on (UsageRecord=1: counted, written to its database
# once a minute) and once off (UsageRecord=0), in turn, and measures only the hidden period of each;
# it prints the CPU time of both and how much more the record costs (goal: at most 5 % more). Give
# it a few minutes (--seconds 180) so that each period holds several writes.
#
# --baseline PATH/TO/sorvane: another build of the monitor (an older one, say; its file must be named
# sorvane too, as the window's class is taken from it) runs in every run as well, interleaved with
# this build and GKrellM, each first in turn, and measured the same way. Each row then also gives the
# baseline's median and the ratio of this build's to it, from the same runs.
#
# Each monitor keeps its settings and usage record in throw-away folders of its own for each run.
#
# Defaults: xembed, 3 runs, 60 s. --tray sni measures against a StatusNotifierItem panel
# (xfce4-panel's status tray) instead of the XEmbed tray of tint2, with the icon's meter style on so
# that the icon changes nearly every second and goes over D-Bus each time (the NewIcon signals of the
# hidden period are counted); --tray xembed-meter is the XEmbed tray with the same meter style.
# Targets: tray icon at most 0.5x GKrellM's start to window, CPU with the window shown at most 0.5x
# GKrellM's, private memory at most GKrellM's, sorvaned under 2.5 MB resident.
set -u
die() { echo "measure-desktop: $*" >&2; exit 1; }
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

TRAY=xembed
RUNS=3
RUN_SECONDS=60
WITH_GKRELLM=1
SOURCE=sorvaned
COMPARE_RECORD=0
BASELINE=
POSITIONAL=()
while [ $# -gt 0 ]; do
    case $1 in
        --tray) TRAY=${2:?--tray xembed|xembed-meter|sni}; shift 2 ;;
        --runs) RUNS=${2:?--runs N}; shift 2 ;;
        --seconds) RUN_SECONDS=${2:?--seconds S}; shift 2 ;;
        --no-gkrellm) WITH_GKRELLM=0; shift ;;
        --source) SOURCE=${2:?--source sorvaned|node_exporter}; shift 2 ;;
        --usage-record) COMPARE_RECORD=1; WITH_GKRELLM=0; shift ;;
        --baseline) BASELINE=${2:?--baseline PATH/TO/sorvane}; shift 2 ;;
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
if [ -n "$BASELINE" ]; then
    [ -x "$BASELINE" ] || die "not a program: $BASELINE"
    [ "$(basename "$BASELINE")" = sorvane ] || die "--baseline: the program's file must be named sorvane"
    [ "$COMPARE_RECORD" = 0 ] || die "--baseline and --usage-record do not go together"
fi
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

# The same traffic for both monitors; the sender ends by itself after the longest time the
# measurement can take.
"$HERE/e2e/udp-traffic.py" $((RUNS * (4 * RUN_SECONDS + 90) + 120)) &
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
    # One update a second, as the monitor, and the loopback interface's chart on. A client of
    # gkrellmd reads the user-config named after the server's host name.
    printf 'update_HZ 1\nnet enables lo 1 0 0\n' >"$WORK/gkrellm-user-config"
fi

# The monitor's settings: the source at 127.0.0.1, interface lo.
if [ "$SOURCE" = node_exporter ]; then
    printf '[General]\nSource=node_exporter\nHost=127.0.0.1\nPort=%s\nInterface=lo\n' "$EXPORTER_PORT"
else
    printf '[General]\nHost=127.0.0.1\nPort=%s\nInterface=lo\nPassword=secret\n' "$PORT"
fi >"$WORK/sorvane.conf"
# The meter style: the icon shows each second's value against the maximum, so it changes.
[ "$TRAY" != xembed ] && echo "NewColor=1" >>"$WORK/sorvane.conf"

# CPU time of all threads of PID in nanoseconds.
cpu_ns() {
    local sum=0 ns rest task
    for task in /proc/"$1"/task/*/schedstat; do
        read -r ns rest <"$task" 2>/dev/null && sum=$((sum + ns))
    done
    echo "$sum"
}
status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$1/status"; }
elapsed_ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
# per_minute NS0 NS1 SECONDS: nanoseconds of CPU per minute.
per_minute() { echo $(( ($2 - $1) * 60 / $3 )); }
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
last() { tail -1 "$WORK/fig.$1"; }

# Brings the monitor's window back from the tray, as a left click on the icon does.
activate_icon() {
    if [ "$TRAY" = sni ]; then
        sni_call "$1" Activate int32:0 int32:0
    else
        xdotool mousemove --window "$ICON" 16 16 click 1
    fi
}

# run_monitor KIND RUN [on|off]: starts KIND (sorvane, baseline or gkrellm) afresh and records its
# figures, GKrellM's with the prefix gk_, the baseline's with base_. The monitor's window is shown once and hidden before the hidden period and
# shown for the second; GKrellM's window is always shown. With on or off, the monitor runs with its
# usage record so, its figure has the prefix on_ or off_ and it ends after the hidden period.
run_monitor() {
    local kind=$1 run=$2 record=${3:-} prefix= daemon=$SERVER_PID program=$SORVANE t0 pid w= monitor= n0 n1 n2 d0 d1
    local newicon=- data=$WORK/data.$1.$2${3:+.$3} config=$WORK/config.$1.$2${3:+.$3} ours=1
    local -a command
    if [ "$kind" = gkrellm ]; then
        prefix=gk_
        daemon=$GKD_PID
        program=$(command -v gkrellm)
        mkdir -p "$WORK/gkhome.$run/.gkrellm2"
        cp "$WORK/gkrellm-user-config" "$WORK/gkhome.$run/.gkrellm2/user-config_S-$(hostname)"
        command=(env HOME="$WORK/gkhome.$run" gkrellm -s 127.0.0.1 -P "$GKPORT")
        start_watch gkrellm
        ours=0
    else
        if [ "$kind" = baseline ]; then
            prefix=base_
            program=$BASELINE
        fi
        mkdir -p "$config/Dalvor"
        cp "$WORK/sorvane.conf" "$config/Dalvor/Sorvane.conf"
        if [ -n "$record" ]; then
            prefix=${record}_
            echo "UsageRecord=$([ "$record" = on ] && echo 1 || echo 0)" >>"$config/Dalvor/Sorvane.conf"
        fi
        command=(env XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" QT_QPA_PLATFORM=xcb "$program")
        # One light process watches for the icon, the same way as for GKrellM's window: a poll of
        # xdotool processes every few milliseconds would take CPU from the start being measured.
        [ "$TRAY" != sni ] && start_watch sorvane 32x32
    fi
    cat "$program" >/dev/null # a start from the file cache, not a first read from disk
    t0=$(date +%s%N)
    "${command[@]}" >"$WORK/$kind.$run.log" 2>&1 &
    pid=$!
    E2E_PIDS+=($pid)
    if [ "$ours" = 1 ] && [ "$TRAY" = sni ]; then
        while ! sni_registered "$pid"; do
            [ "$(elapsed_ms "$t0")" -gt 10000 ] && die "no item registered after 10 s"
            sleep 0.005
        done
        record "${prefix}start" "$(elapsed_ms "$t0")"
    else
        watched "$t0" || die "no $kind window or tray icon after 10 s"
        record "${prefix}start" "$WATCHED_MS"
        ICON=$WATCHED
    fi

    if [ "$ours" = 1 ]; then
        # Shown once (it draws its controls and graphs), then hidden to the tray.
        activate_icon "$pid" || die "the icon did not answer"
        wait_until 50 has_main_window || die "no window"
        w=$(main_window)
        wait_until 50 is_viewable "$w" || die "window not shown"
        sleep 1
        xdotool windowminimize "$w"
        wait_until 50 sh -c "! xwininfo -id $w | grep -q IsViewable" || die "window not hidden"
        if [ "$TRAY" = sni ]; then
            dbus-monitor --session "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'" \
                >"$WORK/newicon.log" 2>/dev/null &
            monitor=$!
            E2E_PIDS+=($monitor)
        fi
    fi
    sleep 1

    n0=$(cpu_ns "$pid")
    d0=$(cpu_ns "$daemon")
    sleep "$RUN_SECONDS"
    n1=$(cpu_ns "$pid")
    kill -0 "$pid" 2>/dev/null || die "$kind ended"
    record "${prefix}cpu_hidden" "$(per_minute "$n0" "$n1" "$RUN_SECONDS")"
    if [ -n "$monitor" ]; then
        newicon=$(grep -c 'member=NewIcon' "$WORK/newicon.log")
        stop_pid "$monitor"
    fi
    if [ -n "$record" ]; then
        record "${prefix}cpu_ns" $((n1 - n0))
        # The record written (its database exists) when on, nothing when off.
        local db=$data/Dalvor/Sorvane.db
        if [ "$record" = on ]; then [ -s "$db" ] || die "the usage record was not written ($db)"
        else [ ! -e "$db" ] || die "the usage record was written although it was off ($db)"; fi
        stop_pid "$pid"
        return 0
    fi
    [ "$ours" = 1 ] && record "${prefix}newicon" "$newicon"

    if [ "$ours" = 1 ]; then
        activate_icon "$pid" || die "the icon did not answer"
        wait_until 50 is_viewable "$w" || die "window not shown again"
    fi
    sleep 1
    n1=$(cpu_ns "$pid")
    sleep "$RUN_SECONDS"
    n2=$(cpu_ns "$pid")
    d1=$(cpu_ns "$daemon")
    kill -0 "$pid" 2>/dev/null || die "$kind ended"
    record "${prefix}cpu_shown" "$(per_minute "$n1" "$n2" "$RUN_SECONDS")"
    record "${prefix}anon" "$(status_kb "$pid" RssAnon)"
    record "${prefix}rss" "$(status_kb "$pid" VmRSS)"
    [ "$ours" = 1 ] && record "${prefix}hwm" "$(status_kb "$pid" VmHWM)"
    # The daemon's CPU over both periods and the time between them.
    record "${prefix}dcpu" "$(per_minute "$d0" "$d1" $((2 * RUN_SECONDS + 1)))"
    record "${prefix}drss" "$(status_kb "$daemon" VmRSS)"
    [ -n "$w" ] && record "${prefix}caption" "$(caption_of "$w")"
    stop_pid "$pid"
}

if [ "$COMPARE_RECORD" = 1 ]; then
    echo "Sorvane with the usage record on and off, tray $TRAY, $RUNS run(s) of $RUN_SECONDS s hidden each"
else
    echo "Sorvane vs GKrellM, tray $TRAY, medians of $RUNS run(s) of 2 x $RUN_SECONDS s$([ "$WITH_GKRELLM" = 0 ] &&
        echo ', no GKrellM')"
fi
echo "configuration:"
echo "  $SORVANE_CAPTION ($SORVANE), source $SOURCE at one line (or page) a second" \
    "(sorvaned --interval 1); settings: $(grep -v '^Password=' "$WORK/sorvane.conf" | tr '\n' ' ')"
[ -n "$BASELINE" ] && echo "  baseline: $BASELINE, the same settings"
if [ "$WITH_GKRELLM" = 1 ]; then
    echo "  GKrellM $(dpkg-query -W -f='${Version}' gkrellm 2>/dev/null), client of gkrellmd -u 1" \
        "(one update a second) on 127.0.0.1; user-config: $(paste -sd ';' "$WORK/gkrellm-user-config")"
fi
# seconds NS: nanoseconds as seconds with three decimals.
seconds() { printf '%d.%03d' $(($1 / 1000000000)) $(($1 % 1000000000 / 1000000)); }
median() { sort -n "$WORK/fig.$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
if [ "$COMPARE_RECORD" = 1 ]; then
    for run in $(seq "$RUNS"); do
        # In turn, each one first in every other run.
        if [ $((run % 2)) = 0 ]; then
            run_monitor sorvane "$run" off
            run_monitor sorvane "$run" on
        else
            run_monitor sorvane "$run" on
            run_monitor sorvane "$run" off
        fi
        echo "run $run of $RUNS: CPU over $RUN_SECONDS s hidden: record on $(seconds "$(last on_cpu_ns)") s," \
            "off $(seconds "$(last off_cpu_ns)") s" >&2
    done
    on=$(median on_cpu_hidden) off=$(median off_cpu_hidden)
    echo "CPU seconds over each $RUN_SECONDS s hidden, run by run: record on $(for v in $(cat "$WORK/fig.on_cpu_ns"); do
        printf '%s ' "$(seconds "$v")"; done)| off $(for v in $(cat "$WORK/fig.off_cpu_ns"); do printf '%s ' "$(seconds "$v")"; done)"
    echo "CPU per minute hidden (median): record on $(seconds "$on") s, off $(seconds "$off") s," \
        "on/off $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')" \
        "(goal: at most 1.05)"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPU(s)"
    exit 0
fi
KINDS=(sorvane)
[ -n "$BASELINE" ] && KINDS+=(baseline)
[ "$WITH_GKRELLM" = 1 ] && KINDS+=(gkrellm)
for run in $(seq "$RUNS"); do
    # Interleaved, each one first in turn.
    for i in "${!KINDS[@]}"; do
        run_monitor "${KINDS[$(((i + run - 1) % ${#KINDS[@]}))]}" "$run"
    done
    summary="start $(last start) ms, CPU/min hidden $(($(last cpu_hidden) / 1000000)) ms,"
    summary+=" shown $(($(last cpu_shown) / 1000000)) ms"
    if [ -n "$BASELINE" ]; then
        summary+="; baseline start $(last base_start) ms, CPU/min $(($(last base_cpu_hidden) / 1000000))"
        summary+=" and $(($(last base_cpu_shown) / 1000000)) ms"
    fi
    if [ "$WITH_GKRELLM" = 1 ]; then
        summary+="; GKrellM start $(last gk_start) ms, CPU/min $(($(last gk_cpu_hidden) / 1000000))"
        summary+=" and $(($(last gk_cpu_shown) / 1000000)) ms"
    fi
    echo "run $run of $RUNS: $summary, load $(cut -d' ' -f1 /proc/loadavg)" >&2
done

"$HERE/e2e/measure-table.py" "$WORK" --source "$SOURCE"
if [ -n "$BASELINE" ]; then
    echo "the baseline ($BASELINE), from the same runs:"
    "$HERE/e2e/measure-table.py" "$WORK" --source "$SOURCE" --prefix base_
    echo "this build against the baseline, from the same runs:"
    "$HERE/e2e/measure-table.py" "$WORK" --source "$SOURCE" --against base_
fi
echo "caption at the end: $(tail -1 "$WORK/fig.caption")"
[ "$TRAY" = sni ] && echo "NewIcon signals in each hidden period: $(tr '\n' ' ' <"$WORK/fig.newicon")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPU(s)"
exit 0
