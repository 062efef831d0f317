#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# desktop-session.sh - a throw-away X11 desktop for the monitor's desktop tests: Xvfb, the openbox
# window manager, a tint2 panel with a system tray (XEmbed, icons of exactly 32x32) and a private
# D-Bus session bus, on a free display.
#
#   eval "$(scripts/desktop-session.sh start [--tray tint2|xfce4-panel|none] [--wm openbox|none] [--no-dbus] [--size WxHxD])"
#   ... run the program ...
#   scripts/desktop-session.sh stop [STATE_FILE]     # default: $DESKTOP_SESSION_STATE
#   scripts/desktop-session.sh status [STATE_FILE]
#
# "start" prints shell code to eval: DISPLAY, DBUS_SESSION_BUS_ADDRESS (unless --no-dbus),
# XDG_RUNTIME_DIR, XDG_CACHE_HOME, DESKTOP_SESSION_STATE and DESKTOP_SESSION_PIDS; a summary goes to stderr.
#
# Every component runs in a session of its own (setsid; dbus-daemon makes its own), so "stop" signals
# exactly the recorded PIDs (checked against their recorded start time, so a recycled PID is never
# hit) and the members of their sessions. Nothing is looked up by name.
#
# Debian packages: xvfb x11-utils xdotool openbox tint2 dbus-daemon python3 (xfce4-panel for --tray
# xfce4-panel).
set -u

die() { echo "desktop-session: $*" >&2; exit 1; }
# Field $2 of /proc/PID/stat after the "(comm)" field: 1 state, 4 session id, 20 start time.
statf() { cat "/proc/$1/stat" 2>/dev/null | awk -v f="$2" '{ sub(/^.*\) /, ""); print $f }'; }
starttime() { statf "$1" 20; }
sid_of() { statf "$1" 4; }

# wait_for TENTHS CMD...: until CMD succeeds, at most TENTHS tenths of a second.
wait_for() { local n=$1; shift; while ! "$@" >/dev/null 2>&1; do n=$((n-1)); [ $n -le 0 ] && return 1; sleep 0.1; done; }

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Does a tray host own the XEmbed selection _NET_SYSTEM_TRAY_S0?
xembed_tray_ready() {
    /usr/bin/python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]; x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]; x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}

# Is a StatusNotifierItem host registered with a watcher on the session bus?
sni_host_ready() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
}

# start_bg NAME LOGFILE CMD...: CMD in a new session; records "NAME PID STARTTIME".
start_bg() {
    local name=$1 log=$2; shift 2
    setsid "$@" >"$log" 2>&1 </dev/null &
    local pid=$!
    sleep 0.05
    [ -d "/proc/$pid" ] || die "$name exited at once, see $log"
    echo "$name $pid $(starttime "$pid")" >>"$STATE"
    eval "PID_$name=$pid"
}

cmd_start() {
    local tray=tint2 wm=openbox dbus=1 size=1280x800x24
    while [ $# -gt 0 ]; do
        case $1 in
            --tray) tray=$2; shift 2 ;;
            --wm) wm=$2; shift 2 ;;
            --no-dbus) dbus=0; shift ;;
            --size) size=$2; shift 2 ;;
            *) die "unknown option $1" ;;
        esac
    done
    command -v Xvfb >/dev/null || die "Xvfb missing: apt-get install --no-install-recommends xvfb"
    DIR=$(mktemp -d /tmp/desktop-session.XXXXXX) || die "mktemp failed"
    STATE=$DIR/state; : >"$STATE"
    mkdir -m 700 "$DIR/runtime" "$DIR/config" "$DIR/cache"
    PID_xvfb= PID_wm= PID_tray= PID_dbus=
    local t0=$(date +%s%N)

    # Xvfb picks a free display itself (-displayfd), so other X servers on the machine are left alone.
    exec 3>"$DIR/display"
    start_bg xvfb "$DIR/xvfb.log" Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset
    exec 3>&-
    wait_for 100 grep -q . "$DIR/display" || { cmd_stop "$STATE"; die "Xvfb gave no display, see $DIR/xvfb.log"; }
    export DISPLAY=:$(head -1 "$DIR/display")
    export XDG_RUNTIME_DIR=$DIR/runtime XDG_CACHE_HOME=$DIR/cache

    if [ $dbus = 1 ]; then
        local out
        # A socket file in the session's folder: an address no other session can hold.
        out=$(XDG_CONFIG_HOME=$DIR/config dbus-daemon --session --fork --print-address=1 --print-pid=1 \
                  --address="unix:path=$DIR/bus") \
            || { cmd_stop "$STATE"; die "dbus-daemon failed"; }
        export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
        PID_dbus=$(echo "$out" | sed -n 2p)
        echo "dbus $PID_dbus $(starttime "$PID_dbus")" >>"$STATE"
    fi

    case $wm in
        openbox) start_bg wm "$DIR/wm.log" openbox --sm-disable
                 wait_for 100 wm_ready || echo "desktop-session: warning: openbox not ready after 10 s" >&2 ;;
        none) ;;
        *) cmd_stop "$STATE"; die "unknown wm $wm" ;;
    esac

    case $tray in
        tint2)
            cat >"$DIR/tint2rc" <<'RC'
panel_items = S
panel_size = 100% 40
panel_position = bottom left horizontal
panel_layer = top
panel_dock = 0
wm_menu = 0
panel_background_id = 1
panel_padding = 2 2 2
background_color = #333333 100
border_width = 0
systray_padding = 2 2 4
systray_background_id = 0
systray_sort = left2right
systray_icon_size = 32
systray_icon_asb = 100 0 0
systray_monitor = 1
RC
            start_bg tray "$DIR/tray.log" tint2 -c "$DIR/tint2rc"
            wait_for 100 xembed_tray_ready || echo "desktop-session: warning: no system tray after 10 s" >&2 ;;
        xfce4-panel)
            # The default Xfce panel with its "Status Tray": a StatusNotifierItem host (with D-Bus)
            # and an X11 tray at once. Its configuration goes to the scratch folder.
            XDG_CONFIG_HOME=$DIR/config start_bg tray "$DIR/tray.log" xfce4-panel --disable-wm-check
            if [ $dbus = 1 ]; then wait_for 150 sni_host_ready || echo "desktop-session: warning: no StatusNotifierItem host after 15 s" >&2
            else wait_for 150 xembed_tray_ready || echo "desktop-session: warning: no system tray after 15 s" >&2; fi ;;
        none) ;;
        *) cmd_stop "$STATE"; die "unknown tray $tray" ;;
    esac

    local pids="xvfb=$PID_xvfb wm=${PID_wm:--} tray=${PID_tray:--} dbus=${PID_dbus:--}"
    echo "export DISPLAY=$DISPLAY"
    [ $dbus = 1 ] && echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    echo "export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR XDG_CACHE_HOME=$XDG_CACHE_HOME"
    echo "export DESKTOP_SESSION_STATE=$STATE"
    echo "export DESKTOP_SESSION_PIDS='$pids'"
    printf 'desktop-session: DISPLAY=%s %s ready in %d ms\n' \
        "$DISPLAY" "$pids" "$(( ($(date +%s%N) - t0) / 1000000 ))" >&2
}

# Live PIDs whose session id is $1, the leader included.
session_members() {
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v s="$1" '{ pid = $1; sub(/^.*\) /, ""); if ($4 == s && $1 != "Z") print pid }'
}

cmd_stop() {
    local state=${1:-${DESKTOP_SESSION_STATE:-}}
    [ -n "$state" ] && [ -f "$state" ] || die "no state file (give it, or set DESKTOP_SESSION_STATE)"
    local targets=() name pid st alive=()
    while read -r name pid st; do
        [ -n "$pid" ] || continue
        if [ "$(starttime "$pid")" != "$st" ] && [ -d "/proc/$pid" ]; then
            echo "desktop-session: $name PID $pid was recycled, skipped" >&2
            continue
        fi
        targets+=($(session_members "$pid"))
    done < <(tac "$state")
    if [ ${#targets[@]} -gt 0 ]; then
        kill -TERM "${targets[@]}" 2>/dev/null
        local n=50
        while [ $n -gt 0 ]; do
            alive=()
            for pid in "${targets[@]}"; do st=$(statf "$pid" 1); [ -n "$st" ] && [ "$st" != Z ] && alive+=($pid); done
            [ ${#alive[@]} -eq 0 ] && break
            sleep 0.1; n=$((n-1))
        done
        [ ${#alive[@]} -gt 0 ] && { echo "desktop-session: SIGKILL ${alive[*]}" >&2; kill -KILL "${alive[@]}" 2>/dev/null; }
    fi
    echo "desktop-session: stopped ${targets[*]:-nothing}" >&2
    rm -rf "$(dirname "$state")"
}

cmd_status() {
    local state=${1:-${DESKTOP_SESSION_STATE:-}}
    [ -n "$state" ] && [ -f "$state" ] || die "no state file"
    local name pid st
    while read -r name pid st; do
        if [ "$(starttime "$pid")" = "$st" ]; then echo "$name $pid running"; else echo "$name $pid gone"; fi
    done <"$state"
}

case ${1:-} in
    start) shift; cmd_start "$@" ;;
    stop) shift; cmd_stop "$@" ;;
    status) shift; cmd_status "$@" ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
esac
