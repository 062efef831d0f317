# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the desktop scripts: a throw-away desktop, a fake traffic source, the traffic server and
# the monitor, each started here and ended by its PID.
# Needs: xvfb x11-utils xdotool openbox tint2 imagemagick python3.

E2E_PIDS=()
SESSION_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/desktop-session.sh

log() { printf '[%6.1fs] %s\n' "$(( $(date +%s%N) / 1000000 - E2E_T0 ))e-3" "$*"; }
E2E_T0=$(( $(date +%s%N) / 1000000 ))

# wait_until TENTHS CMD...: until CMD succeeds, at most TENTHS tenths of a second times E2E_PATIENCE
# (default 3: other desktop sessions may share the machine, and a wait ends as soon as CMD succeeds).
# When it gives up it says what it waited for, and for how long, on stderr.
E2E_PATIENCE=${E2E_PATIENCE:-3}
wait_until() {
    local n=$(($1 * E2E_PATIENCE)) t0
    t0=$(date +%s%N)
    shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n-1))
        if [ $n -le 0 ]; then
            log "gave up after $(( ($(date +%s%N) - t0) / 1000000 )) ms waiting for: $*" >&2
            return 1
        fi
        sleep 0.1
    done
}


start_desktop() {
    local out
    out=$("$SESSION_SCRIPT" start "$@") || return 1
    eval "$out"
}

stop_all() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${E2E_PIDS[@]}"; do
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    E2E_PIDS=()
    [ -n "${DESKTOP_SESSION_STATE:-}" ] && "$SESSION_SCRIPT" stop "$DESKTOP_SESSION_STATE" 2>/dev/null
    DESKTOP_SESSION_STATE=
}

# A file in /proc/net/dev layout for interface eth9, rewritten every 0.5 s with counters that grow
# by a changing amount, so the graphs have something to show; lo, wlan0 and docker0 beside it keep
# still, for a listing of the server's interfaces.
start_traffic() {
    local file=$1
    (
        rx=1000000 tx=400000 i=0
        while :; do
            i=$((i+1))
            rx=$((rx + 20000 + (i % 7) * 9000)); tx=$((tx + 6000 + (i % 5) * 4000))
            printf 'Inter-|   Receive                                                |  Transmit\n face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n    lo: 52000 400 0 0 0 0 0 0 52000 400 0 0 0 0 0 0\n  eth9: %d 100 0 0 0 0 0 0 %d 80 0 0 0 0 0 0\n wlan0: 930000 700 0 0 0 0 0 0 81000 300 0 0 0 0 0 0\ndocker0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n' \
                "$rx" "$tx" >"$file.new"
            mv -f "$file.new" "$file"
            sleep 0.5
        done
    ) &
    E2E_PIDS+=($!)
}

# A port free at the moment of asking, for programs that cannot pick one themselves (another
# program may take it before they bind it: prefer port 0 or a socket file where there is one).
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_server SORVANED PORT DIR: the traffic server on 127.0.0.1, password "secret"; sets SERVER_PID
# and SERVER_PORT. Port 0 lets the server pick a free one (no other session can take it in between).
start_server() {
    local log=$3/sorvaned.log lines=0
    [ -f "$log" ] && lines=$(wc -l <"$log")
    SORVANED_PASSWORD=secret "$1" --listen 127.0.0.1 --port "$2" --interval 1 \
        --counters-file "$3/net-dev" --addresses-file "$3/addresses" >>"$log" 2>&1 &
    SERVER_PID=$!
    E2E_PIDS+=($SERVER_PID)
    wait_until 50 sh -c "tail -n +$((lines + 1)) '$log' | grep -q 'listening on'" || return 1
    SERVER_PORT=$(tail -n +$((lines + 1)) "$log" | sed -n 's/.*listening on .*:\([0-9][0-9]*\).*/\1/p' | head -1)
    [ -n "$SERVER_PORT" ]
}

# write_settings DIR PORT: the monitor's settings, password in clear (replaced by the protected form
# at the next save from the dialog).
write_settings() {
    mkdir -p "$1/config/Dalvor"
    printf '[General]\nHost=127.0.0.1\nPort=%s\nInterface=eth9\nPassword=secret\n' "$2" >"$1/config/Dalvor/Sorvane.conf"
}

# The monitor's tray icon: a 32x32 window of the program's class.
tray_icon_window() {
    local w
    for w in $(xdotool search --classname '^sorvane$' 2>/dev/null); do
        xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 32x32' && { echo "$w"; return 0; }
    done
    return 1
}

# The program's version, as the top CMakeLists.txt sets it, and the main window's caption before
# the interface name: the product and that version.
SORVANE_VERSION=$(sed -n 's/^project(Sorvane VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt")
SORVANE_CAPTION="Sorvane $SORVANE_VERSION"
# The main window (its caption starts with the product and version).
main_window() { xdotool search --name "^${SORVANE_CAPTION//./\\.}" 2>/dev/null | head -1; }
has_main_window() { [ -n "$(main_window)" ]; }
is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
caption_of() { xdotool getwindowname "$1" 2>/dev/null; }
caption_is() { [ "$(caption_of "$1")" = "$2" ]; }
caption_matches() { caption_of "$1" | grep -qE "$2"; }

# e2e_work NAME: the work folder of a desktop script and its way out. fail says why and ends the run;
# finish ends every process the script started and removes the folder, which a failed run keeps with a
# picture of the screen, and shows the end of the monitor's and the server's logs.
e2e_work() {
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    FAILED=0
    trap 'FAILED=1; finish' INT TERM
}
fail() { log "FAIL: $*"; FAILED=1; finish; }
finish() {
    if [ "$FAILED" = 1 ]; then
        import -window root "$WORK/failure.png" 2>/dev/null && log "screen at failure: $WORK/failure.png"
        log "monitor log:"; sed 's/^/    /' "$WORK/sorvane.log" 2>/dev/null | tail -20
        [ -f "$WORK/sorvaned.log" ] && { log "server log:"; sed 's/^/    /' "$WORK/sorvaned.log" | tail -20; }
    fi
    stop_all
    [ "$FAILED" = 0 ] && rm -rf "$WORK"
    exit "$FAILED"
}

# side_by_side FILE WINDOW DIALOG: the dialog, which opens over its window's middle, moved beside the
# window, and both in one picture.
side_by_side() {
    local fx fy fw fh dx dy dw dh
    xdotool windowmove "$2" 40 60
    read -r _ _ fw _ <<<"$(frame_rect "$2")"
    xdotool windowmove "$3" $((40 + fw + 8)) 40
    sleep 0.7
    read -r fx fy fw fh <<<"$(frame_rect "$2")"
    read -r dx dy dw dh <<<"$(frame_rect "$3")"
    shot "$1" "$fx" "$dy" $((dx + dw - fx)) $((fy + fh > dy + dh ? fy + fh - dy : dh))
}

# frame_rect WINDOW: "X Y W H" of the window with its frame, in screen pixels.
frame_rect() {
    local info x y w h ext l r t b
    info=$(xwininfo -id "$1")
    x=$(echo "$info" | awk '/Absolute upper-left X/ {print $4}')
    y=$(echo "$info" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(echo "$info" | awk '/Width:/ {print $2}')
    h=$(echo "$info" | awk '/Height:/ {print $2}')
    ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r l r t b <<<"${ext:-0,0,0,0}"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# shot FILE X Y W H: a part of the screen as a small PNG.
shot() {
    local file=$1; shift
    import -window root -crop "${3}x${4}+${1}+${2}" +repage -strip -define png:exclude-chunks=date,time "$file"
}

# Colour of pixel X Y of window W, as "r,g,b".
pixel_of() {
    import -window "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- 2>/dev/null | sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

# StatusNotifierItem panels on the session bus of $DBUS_SESSION_BUS_ADDRESS.
SNI_WATCHER=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sni-watcher.py
watcher_property() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "string:$1" 2>/dev/null
}
sni_host_ready() { watcher_property IsStatusNotifierHostRegistered | grep -q 'boolean true'; }
# The bus name of the monitor's item (PID $1) in the watcher's list, once it is registered.
sni_item_of() { watcher_property RegisteredStatusNotifierItems | grep -o "org\.kde\.StatusNotifierItem-$1-[0-9]*" | head -1; }
sni_registered() { [ -n "$(sni_item_of "$1")" ]; }
# sni_call PID METHOD [ARGS...]: calls a method of the monitor's item and waits for its answer.
sni_call() {
    local pid=$1 method=$2; shift 2
    dbus-send --session --print-reply --dest="$(sni_item_of "$pid")" /StatusNotifierItem \
        "org.kde.StatusNotifierItem.$method" "$@" >/dev/null
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# kill_session PID: ends PID and every process of the session it leads (it was started with setsid).
kill_session() {
    local sid=$1 pids
    pids=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v s="$sid" '{ pid = $1; sub(/^.*\) /, ""); if ($4 == s && $1 != "Z") print pid }')
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null
    for _ in $(seq 30); do
        pids=$(for p in $pids; do [ -d /proc/$p ] && echo $p; done)
        [ -z "$pids" ] && return 0
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null
}

# bus_log_start FILE: records on the session bus when the watcher's name changes hands and when items
# register, with the bus's own time stamps (dbus-monitor); bus_log_delay FILE PID then prints the
# milliseconds from the watcher's last appearance to the item of the monitor PID registering with it.
bus_log_start() {
    dbus-monitor --session "type='signal',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'" \
        "type='method_call',member='RegisterStatusNotifierItem'" >"$1" 2>/dev/null &
    E2E_PIDS+=($!)
    sleep 0.3
}
bus_log_delay() {
    awk -v pid="$2" '
        /^signal .*member=NameOwnerChanged/ { t = $2; sub(/time=/, "", t); kind = "owner"; n = 0; next }
        /^method call .*member=RegisterStatusNotifierItem/ { t = $3; sub(/time=/, "", t); kind = "item"; next }
        kind == "owner" && /^ *string/ { n++; if (n == 3) { if ($2 != "\"\"") appeared = t; kind = "" } next }
        kind == "item" && /^ *string/ { if (index($2, "StatusNotifierItem-" pid "-") && appeared != "") last = t - appeared; kind = ""; next }
        END { if (last == "") print "?"; else printf "%d\n", last * 1000 }' "$1"
}

# The way back to a window with a dialog open. The main window is $W, the dialog $D; a script's own
# fail reports what was not so.
# open_from_menu KEYS CAPTION: a click on the File menu, then KEYS; waits for the dialog CAPTION.
open_from_menu() {
    xdotool mousemove --window "$W" 18 10 click 1
    sleep 0.5
    xdotool key $1
    wait_until 50 named "$2" || fail "the window's menu ($1) did not open '$2'"
    D=$(named "$2")
    wait_until 50 is_viewable "$D" || fail "'$2' not shown from the menu"
}
named() { xdotool search --name "^$1\$" 2>/dev/null | head -1 | grep .; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
wm_normal() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; }
active_is() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q "# $(printf '0x%x' "$1")\$"; }
# stacked_above UPPER LOWER: the window manager stacks UPPER over LOWER.
stacked_above() {
    xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/.*# //' | tr -d ' ' | tr , '\n' |
        awk -v u="$(printf '0x%x' "$1")" -v l="$(printf '0x%x' "$2")" '$1 == u {iu = NR} $1 == l {il = NR} END {exit !(iu > il && il > 0)}'
}
# both_back WHAT: the window and its dialog $D are shown, both in the normal state, the dialog over
# the window and holding the focus.
both_back() {
    local w
    for w in "$W" "$D"; do
        wait_until 50 is_viewable "$w" || fail "$1: window $w is not shown (main $W, dialog $D)"
        wait_until 50 wm_normal "$w" || fail "$1: window $w is not in the normal state: $(xprop -id "$w" WM_STATE | tr '\n' ' ')"
    done
    wait_until 50 stacked_above "$D" "$W" || fail "$1: the dialog is not over the window: $(xprop -root _NET_CLIENT_LIST_STACKING)"
    wait_until 50 active_is "$D" || fail "$1: the dialog does not hold the focus: $(xprop -root _NET_ACTIVE_WINDOW)"
}
# The window's dialogs, each as KEYS THAT OPEN IT FROM THE FILE MENU:KEY THAT CLOSES IT:CAPTION.
MENU_DIALOGS=('c:Escape:Sorvane - Configuration' 'Right a:alt+c:About Sorvane')
# dialogs_come_back HOW CMD...: each of the window's dialogs, left open while the window is minimised
# (it goes to the tray, the dialog with it) or while the dialog alone is minimised (the window stays,
# blocked by a dialog nobody sees), comes back with the window when CMD runs (both_back). Closed, the
# window's menu opens the next one, and at the end the configuration once more: the window answers.
dialogs_come_back() {
    local how=$1 dialog keys close caption away
    shift
    for dialog in "${MENU_DIALOGS[@]}"; do
        IFS=: read -r keys close caption <<<"$dialog"
        for away in window dialog; do
            open_from_menu "$keys" "$caption"
            case $away in
                window) xdotool windowminimize "$W" && wait_until 50 gone "$W" || fail "minimise did not hide the window" ;;
                dialog) xdotool windowminimize "$D" ;;
            esac
            wait_until 50 gone "$D" || fail "'$caption' stayed in sight with the $away minimised"
            "$@" || fail "$how failed: $*"
            both_back "'$caption' open, $away minimised, $how"
            sleep 0.3
            xdotool key "$close"
            wait_until 50 gone "$D" || fail "$close did not close '$caption'"
            log "'$caption' open, $away minimised: $how brings both back"
        done
    done
    open_from_menu c 'Sorvane - Configuration'
    xdotool key Escape
    wait_until 50 gone "$D" || fail "Escape did not close the configuration dialog"
    log "after each, the window's menu opened the next dialog"
}
