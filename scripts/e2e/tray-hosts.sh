#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tray icon on StatusNotifierItem panels, in throw-away sessions, with the traffic server and the
# monitor running for real:
#   x11     Xvfb + openbox + xfce4-panel (its status tray is a real StatusNotifierItem host). The
#           monitor starts first, without any tray, so its window is shown; the panel starts 2 s
#           later and must show the item; the panel is restarted and must show it again. Activate
#           and ContextMenu show the window, Activate also with a dialog left open (the
#           configuration and About, the window or the dialog minimised); the panel's picture is saved.
#   weston  a headless Wayland session (weston) with the stand-in watcher (scripts/e2e/sni-watcher.py):
#           the monitor runs as a native Wayland client; the watcher appears 2 s after it and again
#           after a restart; Activate is answered.
#   sway    sway (headless) with waybar's tray, as an unprivileged user (sway refuses root): the
#           monitor starts first, without a tray, so its window is shown; waybar starts 2 s later and
#           must show the item. A second monitor, started with the bar there, stays hidden with its
#           item on the bar at start; Activate maps the window, also out of sway's scratchpad; the
#           bar's picture is saved; waybar
#           restarted shows the item again. A dialog left open while the window, the dialog or both
#           went to the scratchpad comes back in front with the window on Activate.
#
#   scripts/e2e/tray-hosts.sh PATH/TO/sorvane PATH/TO/sorvaned [SCREENSHOT_DIR] [x11|weston|sway...]
#
# Prints, per session, the time from the host being there to the item being registered as this
# script's polling sees it, and for x11 and weston the bus's own time from the watcher appearing to
# the item's registration call.
set -u
SORVANE=$(readlink -f "${1:?path to sorvane}")
SORVANED=$(readlink -f "${2:?path to sorvaned}")
HERE=$(cd "$(dirname "$0")" && pwd)
SHOTS=${3:-$HERE/../../docs/screenshots}
shift 3 2>/dev/null || shift $#
PARTS=${*:-x11 weston sway}
. "$HERE/lib.sh"
RFB_POINTER=$HERE/rfb-pointer.py

WORK=$(mktemp -d /tmp/sorvane-trays.XXXXXX)
chmod 755 "$WORK"
FAILED=0
SESSIONS=() # session leaders started here (setsid), ended with their sessions
E2E_USER=   # the unprivileged user made for sway, removed at the end
fail() { log "FAIL: $*"; FAILED=1; finish; }
finish() {
    if [ $FAILED = 1 ]; then
        for f in "$WORK"/*.log; do [ -f "$f" ] && { log "$f:"; tail -15 "$f" | sed 's/^/    /'; }; done
    fi
    local s
    for s in "${SESSIONS[@]}"; do kill_session "$s"; done
    SESSIONS=()
    stop_all
    [ -n "$E2E_USER" ] && flock /tmp/sorvane-e2e-users.lock userdel "$E2E_USER" 2>/dev/null
    [ $FAILED = 0 ] && rm -rf "$WORK"
    exit $FAILED
}
trap 'FAILED=1; finish' INT TERM
# in_session LOG CMD...: CMD in a session of its own; sets LAST_PID.
in_session() {
    local logfile=$1; shift
    setsid "$@" >>"$logfile" 2>&1 </dev/null &
    LAST_PID=$!
    SESSIONS+=($LAST_PID)
}
mkdir -p "$SHOTS"
SHOTS=$(cd "$SHOTS" && pwd)

echo "eth9 10.9.8.7" >"$WORK/addresses"
start_traffic "$WORK/net-dev"
wait_until 20 test -f "$WORK/net-dev" || fail "no counters file"
start_server "$SORVANED" 0 "$WORK" || fail "sorvaned did not start"
PORT=$SERVER_PORT
write_settings "$WORK" "$PORT"
chmod -R a+rX "$WORK"

# wait_registered PID SINCE_MS WHAT: waits for the monitor's item, logs the time since SINCE_MS.
wait_registered() {
    wait_until 100 sni_registered "$1" || fail "$3: the item was not registered"
    log "$3: item $(sni_item_of "$1") registered $(( $(now_ms) - $2 )) ms after the host"
}

# The panel's pixels: how many of the icon's squares' colours (red, busy green, idle green) there are.
icon_pixels() {
    convert "$1" -crop 1280x40+0+0 +repage txt:- 2>/dev/null | grep -c -E '#(F00000|00F000|006400)'
}
# panel_shows_icon FILE: the screen into FILE; sets pixels; true once the panel draws the icon.
panel_shows_icon() {
    import -window root "$1" && pixels=$(icon_pixels "$1") && [ "$pixels" -ge 100 ]
}

part_x11() {
    log "== X11 with xfce4-panel"
    start_desktop --tray none || fail "no desktop session"
    XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb "$SORVANE" >"$WORK/sorvane-x11.log" 2>&1 &
    local monitor=$!
    E2E_PIDS+=($monitor)
    wait_until 100 has_main_window || fail "no window"
    local w
    w=$(main_window)
    wait_until 50 is_viewable "$w" || fail "without a tray the window is not shown at start"
    log "no tray at start: the window is shown"

    bus_log_start "$WORK/bus-x11.log"
    sleep 2 # the panel of a login session starts after the autostarted monitor
    mkdir -p "$WORK/xfce"
    XDG_CONFIG_HOME=$WORK/xfce in_session "$WORK/xfce4-panel.log" xfce4-panel --disable-wm-check
    local panel=$LAST_PID
    wait_until 150 sni_host_ready || fail "xfce4-panel registered no host"
    local since
    since=$(now_ms)
    wait_registered "$monitor" "$since" "late panel"
    log "late panel: the item registered $(bus_log_delay "$WORK/bus-x11.log" "$monitor") ms after the watcher appeared (bus time)"
    local pixels=0
    wait_until 50 panel_shows_icon "$WORK/x11.png" || fail "the icon is not on the panel ($pixels pixels)"
    log "the panel shows $pixels pixels of the icon's colours"
    convert "$WORK/x11.png" -crop 200x28+1080+0 +repage -strip "$SHOTS/tray-sni-xfce.png"
    local icon
    for icon in $(xdotool search --classname '^sorvane$' 2>/dev/null); do
        is_viewable "$icon" && xdotool getwindowgeometry "$icon" | grep -qE 'Geometry: [0-9]{1,2}x' &&
            fail "an X11 tray icon is shown as well ($(xdotool getwindowgeometry "$icon" | tr '\n' ' '))"
    done

    # The tray is there now: minimising hides the window; Activate (left click) brings it back.
    xdotool windowminimize "$w"
    wait_until 50 sh -c "! xwininfo -id $w | grep -q IsViewable" || fail "minimise did not hide the window"
    sni_call "$monitor" Activate int32:0 int32:0 || fail "Activate not answered"
    wait_until 50 is_viewable "$w" || fail "Activate did not show the window"
    log "Activate shows the window"
    xdotool windowminimize "$w"
    wait_until 50 sh -c "! xwininfo -id $w | grep -q IsViewable" || fail "minimise did not hide the window"
    sni_call "$monitor" SecondaryActivate int32:0 int32:0 || fail "SecondaryActivate not answered"
    sleep 0.5
    is_viewable "$w" && fail "SecondaryActivate (middle click) showed the window"
    sni_call "$monitor" ContextMenu int32:0 int32:0 || fail "ContextMenu not answered"
    wait_until 50 is_viewable "$w" || fail "ContextMenu (right click) did not show the window"
    log "ContextMenu shows the window, SecondaryActivate does nothing"
    # Each dialog left open, the window or the dialog minimised: Activate brings back both.
    local W=$w D
    dialogs_come_back Activate sni_call "$monitor" Activate int32:0 int32:0

    # The panel restarts (a crash, a new configuration): the new one shows the item again.
    kill_session "$panel"
    wait_until 50 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q true' ||
        fail "the watcher outlived the panel"
    XDG_CONFIG_HOME=$WORK/xfce in_session "$WORK/xfce4-panel.log" xfce4-panel --disable-wm-check
    wait_until 150 sni_host_ready || fail "the restarted panel registered no host"
    since=$(now_ms)
    wait_registered "$monitor" "$since" "restarted panel"
    log "restarted panel: the item registered $(bus_log_delay "$WORK/bus-x11.log" "$monitor") ms after the watcher appeared (bus time)"
    wait_until 50 panel_shows_icon "$WORK/x11-restart.png" ||
        fail "the icon is not on the restarted panel ($pixels pixels)"
    log "the restarted panel shows the icon ($pixels pixels)"
    local s
    for s in "${SESSIONS[@]}"; do kill_session "$s"; done
    SESSIONS=()
    kill -TERM "$monitor"
    wait "$monitor" 2>/dev/null
    "$SESSION_SCRIPT" stop "$DESKTOP_SESSION_STATE" 2>/dev/null
    DESKTOP_SESSION_STATE=
}

# A session bus for a Wayland session in folder $1; sets DBUS_SESSION_BUS_ADDRESS.
start_bus() {
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$1/bus") || return 1
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    local pid
    pid=$(echo "$out" | sed -n 2p)
    SESSIONS+=($pid) # dbus-daemon leads a session of its own
}

part_weston() {
    log "== Wayland: weston (headless) with the stand-in watcher"
    local run=$WORK/weston
    mkdir -m 700 "$run"
    export XDG_RUNTIME_DIR=$run
    start_bus "$run" || fail "no session bus"
    in_session "$WORK/weston.log" weston --backend=headless-backend.so --socket=wayland-sorvane --width=1280 --height=800
    wait_until 100 test -S "$run/wayland-sorvane" || fail "weston did not start"
    XDG_CONFIG_HOME=$WORK/config WAYLAND_DISPLAY=wayland-sorvane QT_QPA_PLATFORM=wayland \
        "$SORVANE" >"$WORK/sorvane-weston.log" 2>&1 &
    local monitor=$!
    E2E_PIDS+=($monitor)
    wait_until 50 grep -q qwayland "/proc/$monitor/maps" || fail "the monitor is no Wayland client"
    log "the monitor runs as a Wayland client"
    bus_log_start "$WORK/bus-weston.log"
    sleep 2
    in_session "$WORK/watcher.log" /usr/bin/python3 "$SNI_WATCHER" --host
    local watcher=$LAST_PID
    wait_until 100 sni_host_ready || fail "the stand-in watcher did not start"
    wait_registered "$monitor" "$(now_ms)" "watcher 2 s after the monitor"
    log "the item registered $(bus_log_delay "$WORK/bus-weston.log" "$monitor") ms after the watcher appeared (bus time)"
    sni_call "$monitor" Activate int32:0 int32:0 || fail "Activate not answered"
    kill_session "$watcher"
    sleep 0.5
    in_session "$WORK/watcher.log" /usr/bin/python3 "$SNI_WATCHER" --host
    wait_until 100 sni_host_ready || fail "the stand-in watcher did not restart"
    wait_registered "$monitor" "$(now_ms)" "restarted watcher"
    log "the item registered $(bus_log_delay "$WORK/bus-weston.log" "$monitor") ms after the restarted watcher appeared (bus time)"
    kill -0 "$monitor" 2>/dev/null || fail "the monitor ended"
    kill -TERM "$monitor"
    wait "$monitor" 2>/dev/null
    local s
    for s in "${SESSIONS[@]}"; do kill_session "$s"; done
    SESSIONS=()
    unset DBUS_SESSION_BUS_ADDRESS
}

part_sway() {
    log "== Wayland: sway (headless) with waybar's tray"
    local user=root
    if [ "$(id -u)" = 0 ]; then
        # A user of this run alone (named after this script's PID, which no live run shares), removed
        # at the end: another session's sway, bar or monitor never runs under it.
        user=sorvane-e2e-$$
        id "$user" >/dev/null 2>&1 || flock /tmp/sorvane-e2e-users.lock useradd --system --no-create-home \
            --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || fail "cannot create the user $user"
        E2E_USER=$user
    fi
    local run=$WORK/sway
    mkdir -m 700 "$run"
    [ "$user" != root ] && chown "$user" "$run"
    as_user() { if [ "$user" = root ]; then "$@"; else runuser -u "$user" -- "$@"; fi; }
    # The user's session bus lets only that user in: the checks ask it as that user.
    dbus-send() { as_user env DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" dbus-send "$@"; }
    # Windows of a fixed size float on sway; this one can be resized, so a rule floats it (as the
    # docs suggest), or it would fill the screen and sway would not move it by the pointer.
    printf 'output HEADLESS-1 resolution 1280x800\ndefault_border pixel 2\nfor_window [app_id="sorvane"] floating enable\n' \
        >"$run/sway.conf"
    cat >"$run/waybar.json" <<'JSON'
{ "layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": { "icon-size": 24, "spacing": 4 } }
JSON
    printf '* { font-size: 12px; } window#waybar { background: #333333; }\n' >"$run/waybar.css"
    chmod a+r "$run"/*
    export XDG_RUNTIME_DIR=$run
    local out
    out=$(as_user dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$run/bus") ||
        fail "no session bus"
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    SESSIONS+=($(echo "$out" | sed -n 2p))
    local env=(env XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman HOME="$run")
    in_session "$WORK/sway.log" "${env[@]}" sh -c "exec $(as_user_prefix "$user") sway -c '$run/sway.conf'"
    wait_until 100 sh -c "ls '$run'/wayland-* >/dev/null 2>&1" || fail "sway did not start"
    local display
    display=$(basename "$(ls "$run"/wayland-* | grep -v lock | head -1)")
    local swaysock
    wait_until 50 sh -c "ls '$run'/sway-ipc.* >/dev/null 2>&1" || fail "sway has no IPC socket"
    swaysock=$(ls "$run"/sway-ipc.* | head -1)
    start_waybar() {
        in_session "$WORK/waybar.log" "${env[@]}" WAYLAND_DISPLAY="$display" \
            sh -c "exec $(as_user_prefix "$user") waybar -c '$run/waybar.json' -s '$run/waybar.css'"
        waybar=$LAST_PID
    }
    # start_monitor [CONFIG_HOME]: the monitor as the user (its settings in CONFIG_HOME, by default the
    # configured ones); sets monitor (its session) and mpid (the program).
    start_monitor() {
        in_session "$WORK/sorvane-sway.log" "${env[@]}" WAYLAND_DISPLAY="$display" QT_QPA_PLATFORM=wayland \
            XDG_CONFIG_HOME="${1:-$WORK/sway-config}" sh -c "exec $(as_user_prefix "$user") '$SORVANE'"
        monitor=$LAST_PID
        mpid=$(pgrep_child "$monitor")
        [ "$(cat "/proc/$mpid/comm" 2>/dev/null)" = sorvane ] || fail "the monitor did not start"
    }
    mapped() { as_user env SWAYSOCK="$swaysock" swaymsg -t get_tree 2>/dev/null | grep -q '"app_id": "sorvane"'; }
    # bar_shows_icon NAME: the bar's picture in $run/NAME.png; sets pixels to those of the icon's
    # colours; true once the bar draws the icon.
    bar_shows_icon() {
        as_user env XDG_RUNTIME_DIR="$run" WAYLAND_DISPLAY="$display" grim -g "1080,0 200x30" "$run/$1.png" &&
            pixels=$(icon_pixels "$run/$1.png") && [ "$pixels" -ge 100 ]
    }
    mkdir -p "$WORK/sway-config"
    cp -r "$WORK/config/." "$WORK/sway-config/"
    [ "$user" != root ] && chown -R "$user" "$WORK/sway-config"
    local waybar monitor mpid pixels since

    # The bar starts after the monitor (the race at login): the window is shown at start, and the
    # item registers once the bar's tray is there.
    start_monitor
    wait_until 100 mapped || fail "without a tray the window is not shown at start"
    log "no tray at start: the window is shown"
    sleep 2
    start_waybar
    wait_until 100 sni_host_ready || fail "the late waybar registered no host"
    since=$(now_ms)
    wait_registered "$mpid" "$since" "late waybar"
    pixels=0
    wait_until 50 bar_shows_icon bar-late || fail "the icon is not on the late waybar ($pixels pixels)"
    log "the late waybar shows $pixels pixels of the icon's colours"
    mapped || fail "the window went away when the tray appeared"

    # The pointer: a headless sway has no input device, so its seat has no pointer and clients get no
    # pointer events. wayvnc's virtual pointer is one; rfb-pointer.py drives it from the VNC side.
    # Its socket is a file in the session's own folder: no port another session could hold.
    local vnc=$run/vnc
    in_session "$WORK/wayvnc.log" "${env[@]}" WAYLAND_DISPLAY="$display" \
        sh -c "exec $(as_user_prefix "$user") wayvnc -C /dev/null -u '$vnc'"
    wait_until 100 test -S "$vnc" || fail "wayvnc did not start"
    has_pointer() { as_user env SWAYSOCK="$swaysock" swaymsg -t get_inputs 2>/dev/null | grep -q '"type": "pointer"'; }
    wait_until 50 has_pointer || fail "the seat got no pointer"
    pointer() { /usr/bin/python3 "$RFB_POINTER" "$vnc" "$@" || fail "the pointer could not be driven"; }
    # geometry: the window as sway has it: "TYPE BORDER X Y WIDTH HEIGHT" of its contents.
    geometry() {
        as_user env SWAYSOCK="$swaysock" swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == "sorvane":
        r, w = n["rect"], n["window_rect"]
        print(n["type"], n["border"], r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))'
    }
    local kind border x y w h x1 y1 w1 h1
    read -r kind border x y w h <<<"$(geometry)"
    [ "$kind $border" = "floating_con pixel" ] || fail "the window is not a framed floating one: $(geometry)"
    log "the window floats at $x,$y, contents ${w}x$h"
    pointer at:$((x + 91)):$((y + 32)) down up            # the "Graph" tab
    pointer at:$((x + 90)):$((y + 150)) down by:8:4:10 up # a graph, dragged
    sleep 0.5
    read -r kind border x1 y1 w1 h1 <<<"$(geometry)"
    log "dragged by the contents from $x,$y to $x1,$y1"
    # sway moves the window from the step at which the program hands it the move, by whole steps.
    local dx=$((x1 - x)) dy=$((y1 - y))
    [ $dx -gt 0 ] && [ $dx -le 80 ] && [ $((dx % 8)) = 0 ] && [ $dx = $((2 * dy)) ] ||
        fail "the drag by 10 steps of 8,4 moved the window by $dx,$dy"
    [ "${w1}x$h1" = "${w}x$h" ] || fail "the drag resized the window to ${w1}x$h1"

    # A double click on a graph: the compact view, a frameless window (sway draws no border round it).
    pointer at:$((x1 + 90)):$((y1 + 150)) down up down up
    wait_until 50 eval '[ "$(geometry | cut -d" " -f1,2)" = "floating_con csd" ]' ||
        fail "no compact view after a double click on a graph: $(geometry)"
    read -r kind border x y w h <<<"$(geometry)"
    log "compact view: contents ${w}x$h at $x,$y, border $border"
    [ "${w}x$h" = "${w1}x$h1" ] || fail "the compact view is ${w}x$h, not ${w1}x$h1"
    # A single click on the empty part of the graph tab (right of the graphs): the full view, framed,
    # 19 pixels taller.
    pointer at:$((x + 392)):$((y + 150)) down up
    wait_until 50 eval '[ "$(geometry | cut -d" " -f2,6)" = "pixel $((h + 19))" ]' ||
        fail "no full view, 19 pixels taller than ${w}x$h, after a click on the graph tab: $(geometry)"
    read -r kind border x1 y1 w1 h1 <<<"$(geometry)"
    log "full view again: contents ${w1}x$h1 at $x1,$y1, border $border"
    kill_session "$monitor"
    wait_until 50 eval '! mapped' || fail "the window outlived the monitor"

    # The bar is there before the monitor: the item registers at start and the window stays hidden.
    start_monitor
    wait_until 100 sni_registered "$mpid" || fail "sway: the item was not registered"
    log "the item is registered at start: $(sni_item_of "$mpid")"
    sleep 1
    mapped && fail "the window is shown at start although waybar's tray is there"
    pixels=0
    wait_until 50 bar_shows_icon bar || fail "the icon is not on waybar ($pixels pixels)"
    log "waybar shows $pixels pixels of the icon's colours"
    cp "$run/bar.png" "$SHOTS/tray-sni-waybar.png"
    sni_call "$mpid" Activate int32:0 int32:0 || fail "Activate not answered"
    wait_until 50 mapped || fail "Activate did not map the window"
    log "Activate maps the window"
    # sway hides a window in its scratchpad (it has no minimising): Activate must show it again.
    shown() { as_user env SWAYSOCK="$swaysock" swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == "sorvane" and n.get("name", "").startswith(sys.argv[1]) and n.get("visible"):
        sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin)); sys.exit(1)' "$1"; }
    sway_cmd() { as_user env SWAYSOCK="$swaysock" swaymsg "$@" >/dev/null; }
    wait_until 50 shown "Sorvane " || fail "the window is not shown after Activate"
    sway_cmd '[app_id="sorvane"] move scratchpad'
    wait_until 50 eval '! shown "Sorvane "' || fail "the window did not go to the scratchpad"
    sni_call "$mpid" Activate int32:0 int32:0 || fail "Activate not answered"
    wait_until 50 shown "Sorvane " || fail "Activate did not bring the window back from the scratchpad"
    log "Activate brings the window back from the scratchpad"

    kill_session "$waybar"
    start_waybar
    wait_until 100 sni_host_ready || fail "the restarted waybar registered no host"
    wait_registered "$mpid" "$(now_ms)" "restarted waybar"

    # A dialog left open while the window, the dialog or both went to the scratchpad: Activate maps
    # the dialog anew over the window, holding the focus and still waiting for its answer. The first
    # start of a new profile opens the configuration dialog with the window.
    # in_front TITLE: the monitor's window whose title starts with TITLE is in sight and has the focus.
    in_front() { as_user env SWAYSOCK="$swaysock" swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == "sorvane" and n.get("name", "").startswith(sys.argv[1]) and n.get("visible") and n.get("focused"):
        sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin)); sys.exit(1)' "$1"; }
    local dialog="Sorvane - Configuration" away
    kill_session "$monitor"
    wait_until 50 eval '! mapped' || fail "the window outlived the monitor"
    mkdir -p "$WORK/sway-new"
    [ "$user" != root ] && chown "$user" "$WORK/sway-new"
    start_monitor "$WORK/sway-new"
    wait_until 100 sni_registered "$mpid" || fail "sway: the new profile's item was not registered"
    sni_call "$mpid" Activate int32:0 int32:0 || fail "Activate not answered"
    wait_until 50 in_front "$dialog" || fail "the first start showed no configuration dialog in front"
    shown "$SORVANE_CAPTION" || fail "the window is not shown with its dialog"
    for away in window dialog "window and dialog"; do
        case $away in
            window) sway_cmd "[app_id=\"sorvane\" title=\"^$SORVANE_CAPTION\"] move scratchpad" ;;
            dialog) sway_cmd "[app_id=\"sorvane\" title=\"^$dialog\"] move scratchpad" ;;
            *) sway_cmd '[app_id="sorvane"] move scratchpad' ;;
        esac
        [ "$away" != dialog ] && { wait_until 50 eval '! shown "$SORVANE_CAPTION"' || fail "$away: the window did not go to the scratchpad"; }
        [ "$away" != window ] && { wait_until 50 eval '! shown "$dialog"' || fail "$away: the dialog did not go to the scratchpad"; }
        sni_call "$mpid" Activate int32:0 int32:0 || fail "Activate not answered"
        wait_until 50 shown "$SORVANE_CAPTION" || fail "$away in the scratchpad: Activate did not bring the window back"
        wait_until 50 in_front "$dialog" || fail "$away in the scratchpad: Activate did not bring the dialog back in front"
        log "$away in the scratchpad: Activate brings the window back with its dialog in front"
    done
    # Still the dialog of the first start: closed (as by its close button), it goes, and the window stays.
    sway_cmd "[app_id=\"sorvane\" title=\"^$dialog\"] kill"
    wait_until 50 eval '! shown "$dialog"' || fail "the dialog brought back did not close"
    shown "$SORVANE_CAPTION" || fail "the window went with its dialog"
    log "the dialog brought back still waited for its answer"
    local s
    for s in "${SESSIONS[@]}"; do kill_session "$s"; done
    SESSIONS=()
    unset DBUS_SESSION_BUS_ADDRESS
    unset -f dbus-send
}

# The command prefix that runs a program as user $1 (nothing for root).
as_user_prefix() { [ "$1" = root ] || echo "runuser -u $1 --"; }
# The program started under runuser: the child of PID $1 (or PID $1 itself).
pgrep_child() {
    local child
    for _ in $(seq 50); do
        child=$(ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' ' | head -1)
        [ -n "$child" ] && { echo "$child"; return; }
        [ "$(cat /proc/$1/comm 2>/dev/null)" = sorvane ] && { echo "$1"; return; }
        sleep 0.1
    done
    echo "$1"
}

for part in $PARTS; do
    case $part in
        x11) part_x11 ;;
        weston) part_weston ;;
        sway) part_sway ;;
        *) fail "unknown part $part" ;;
    esac
done
log "PASS"
finish
