#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end check of the monitor as a user meets it, in a throw-away X desktop with a system tray:
# the traffic server and the monitor run for real, the pointer clicks the tray icon and the window,
# every dialog left open while the window goes out of sight (minimised, the dialog minimised alone,
# the compact view) comes back with it at a tray click or a second start, and the window answers
# again; the caption follows the connection through a server stop and restart, and screenshots go to
# docs/screenshots/. It begins with a first start on a new profile (the configuration opens by
# itself, the interface is picked from the server's list), and the usage tab shows months of a record
# written beforehand through the program's own store by usage_sample (tests/app/UsageSample.cpp). A second desktop without a tray checks that the window stays reachable there and
# that a setting that cannot be read shows one error box, not one per reconnect tick.
#
#   scripts/e2e/run.sh PATH/TO/sorvane PATH/TO/sorvaned [SCREENSHOT_DIR [PATH/TO/usage_sample]]
#
# usage_sample defaults to tests/app/usage_sample of the build that holds sorvane. The days and
# months are those of the local time zone (TZ). Takes about 60 seconds (the reconnect waits for the
# monitor's 10-second tick).
set -u
SORVANE=${1:?path to sorvane}
SORVANED=${2:?path to sorvaned}
HERE=$(cd "$(dirname "$0")" && pwd)
SHOTS=${3:-$HERE/../../docs/screenshots}
USAGE_SAMPLE=${4:-$(dirname "$SORVANE")/../tests/app/usage_sample}
[ -x "$USAGE_SAMPLE" ] || { echo "run.sh: no usage_sample at $USAGE_SAMPLE" >&2; exit 1; }
. "$HERE/lib.sh"

e2e_work sorvane-e2e

mkdir -p "$SHOTS"
start_desktop || fail "no desktop session"
log "desktop on $DISPLAY"
printf 'eth9 10.9.8.7 up,default\nwlan0 192.168.1.23 up\nlo 127.0.0.1 up,loopback\ndocker0 172.17.0.1 down\n' \
    >"$WORK/addresses"
start_traffic "$WORK/net-dev"
wait_until 20 test -f "$WORK/net-dev" || fail "no counters file"
start_server "$SORVANED" 0 "$WORK" || fail "sorvaned did not start"
PORT=$SERVER_PORT
log "sorvaned listening on 127.0.0.1:$PORT"
config_window() { xdotool search --name '^Sorvane - Configuration$' 2>/dev/null | head -1; }
config_open() { [ -n "$(config_window)" ]; }
connections() { grep -c 'connection from' "$WORK/sorvaned.log"; }

# 0. A first start with a new profile: nothing is connected; shown from the tray, the window says
# where the host is set and the configuration opens by itself over it. Host, port and password typed
# in, the interface field's drop-down lists what the server has; then the units' drop-down.
mkdir -p "$WORK/new/config" "$WORK/new/data"
LC_ALL=en_US.UTF-8 XDG_CONFIG_HOME=$WORK/new/config XDG_DATA_HOME=$WORK/new/data QT_QPA_PLATFORM=xcb \
    "$SORVANE" >"$WORK/first.log" 2>&1 &
FIRST_PID=$!
E2E_PIDS+=($FIRST_PID)
wait_until 100 tray_icon_window || fail "no tray icon at the first start"
xdotool mousemove --window "$(tray_icon_window)" 16 16 click 1
wait_until 50 config_open || fail "the first start did not open the configuration"
D=$(config_window)
wait_until 50 is_viewable "$D" || fail "configuration dialog of the first start not shown"
W=$(main_window)
is_viewable "$W" || fail "the first start's window is not shown under its configuration"
caption_is "$W" "$SORVANE_CAPTION" || fail "first start caption '$(caption_of "$W")'"
[ "$(connections)" = 0 ] || fail "the first start connected to the server"
side_by_side "$SHOTS/first-start.png" "$W" "$D"
log "first start: window and configuration shown, no connection"
xdotool mousemove --window "$D" 100 38 click 1 type 127.0.0.1
xdotool mousemove --window "$D" 240 38 click --repeat 3 1
xdotool type "$PORT"
xdotool mousemove --window "$D" 100 130 click 1 type secret
xdotool mousemove --window "$D" 125 82 click 1 # the interface field's arrow
wait_until 50 grep -q 'listed the interfaces' "$WORK/sorvaned.log" || fail "the drop-down did not list the interfaces"
sleep 0.7
read -r DX DY DW DH <<<"$(frame_rect "$D")"
shot "$SHOTS/interface-list.png" "$DX" "$DY" "$DW" "$DH"
xdotool key Escape
sleep 0.3
xdotool mousemove --window "$D" 120 276 click 1 # the units
sleep 0.7
shot "$SHOTS/units.png" "$DX" "$DY" "$DW" "$DH"
xdotool key Escape
sleep 0.3
xdotool key Escape
wait_until 50 sh -c "! xwininfo -id $D 2>/dev/null | grep -q IsViewable" || fail "Escape did not close the first start's configuration"
kill -TERM "$FIRST_PID"
ended() { case $(ps -o stat= -p "$1" 2>/dev/null) in '' | Z*) return 0 ;; esac; return 1; }
wait_until 50 ended "$FIRST_PID" || fail "the first start did not end on SIGTERM"
log "first start: the server's interfaces listed, units offered"

write_settings "$WORK" "$PORT"
# totals and the log start in the status bar; amounts in decimal units; an allowance the sample's
# month stays below 80 % of
printf 'LogData=1\nUnits=bytes, decimal\nAllowance=150000000000\nAllowanceDirection=both\n' \
    >>"$WORK/config/Dalvor/Sorvane.conf"
"$USAGE_SAMPLE" "$WORK/data/Dalvor/Sorvane.db" 127.0.0.1 "$PORT" eth9 >/dev/null || fail "usage_sample failed"

# An English desktop: the status bar shows the log start with the 12-hour clock.
LC_ALL=en_US.UTF-8 XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data QT_QPA_PLATFORM=xcb "$SORVANE" \
    >"$WORK/sorvane.log" 2>&1 &
MONITOR_PID=$!
E2E_PIDS+=($MONITOR_PID)

# 1. The tray icon appears; the window stays hidden.
wait_until 100 tray_icon_window || fail "no tray icon"
ICON=$(tray_icon_window)
log "tray icon is window $ICON"
sleep 0.3
W=$(main_window)
[ -n "$W" ] && is_viewable "$W" && fail "the window is shown at start"

# 2. The icon turns green once counter lines arrive (busy squares).
icon_busy() { [ "$(pixel_of "$ICON" 8 8)" = "0,240,0" ]; }
wait_until 100 icon_busy || fail "the tray icon never showed traffic (pixel $(pixel_of "$ICON" 8 8))"
log "tray icon shows traffic"
read -r IX IY _ <<<"$(xwininfo -id "$ICON" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')"
shot "$SHOTS/tray-icon.png" $((IX - 4)) $((IY - 4)) 40 40

# 3. A click on the tray icon shows the window.
xdotool mousemove --window "$ICON" 16 16 click 1
wait_until 50 has_main_window || fail "no window after the tray click"
W=$(main_window)
wait_until 50 is_viewable "$W" || fail "window not shown after the tray click"
log "window $W shown: $(caption_of "$W")"

# 4. The caption names the interface while connected.
wait_until 50 caption_is "$W" "$SORVANE_CAPTION - eth9" || fail "caption '$(caption_of "$W")'"
sleep 1.5 # let the frame and the first refreshes settle
read -r FX FY FW FH <<<"$(frame_rect "$W")"
log "window frame at $FX,$FY size ${FW}x$FH"
[ "$FW" = 400 ] && [ "$FH" = 299 ] || fail "outer size ${FW}x$FH, not 400x299"
shot "$SHOTS/general-tab.png" "$FX" "$FY" "$FW" "$FH"

# 4b. The configuration dialog from the File menu, every caption whole; Escape closes it.
xdotool mousemove --window "$W" 18 10 click 1
sleep 0.5
xdotool key c
wait_until 50 config_open || fail "no configuration dialog"
D=$(config_window)
wait_until 50 is_viewable "$D" || fail "configuration dialog not shown"
sleep 0.5
read -r DX DY DW DH <<<"$(frame_rect "$D")"
shot "$SHOTS/configuration.png" "$DX" "$DY" "$DW" "$DH"
log "configuration dialog at $DX,$DY size ${DW}x$DH"

# 4c. Each dialog of the window's menus, left open while it goes out of sight, comes back with the
# window at a tray click: the window minimised (it goes to the tray, the dialog with it), and the
# dialog minimised alone (the window stays, blocked by a dialog nobody sees). Both must be shown
# again, in the normal state, the dialog above the window and active; once the dialog is closed, a
# click on the window's menu must open the next one.
dialogs_come_back "a tray click" xdotool mousemove --window "$ICON" 16 16 click 1

# 5. The "Graph" tab with live traffic.
xdotool mousemove --window "$W" 95 34 click 1 # the middle of the "Graph" tab
sleep 10
read -r FX FY FW FH <<<"$(frame_rect "$W")"
shot "$SHOTS/graph-tab.png" "$FX" "$FY" "$FW" "$FH"
GRAPH=$(pixel_of "$W" 60 200)
log "graph tab shown (a pixel of the sent graph: $GRAPH)"
case $GRAPH in 0,0,0|2[0-9][0-9],0,0|1[0-9][0-9],0,0) ;; *) fail "the Graph tab does not show the sent graph at (60,200): $GRAPH" ;; esac

# 5b. The "Usage" tab with the sample's months: received days, the days not watched hatched and the
# night filled from the server's counters in the lighter colour.
xdotool mousemove --window "$W" 148 34 click 1 # the middle of the "Usage" tab
sleep 1.5
read -r FX FY FW FH <<<"$(frame_rect "$W")"
shot "$SHOTS/usage-tab.png" "$FX" "$FY" "$FW" "$FH"
import -window "$W" -depth 8 txt:- 2>/dev/null | awk '{print $3}' | sort | uniq -c >"$WORK/usage-colours"
for colour in '#0000DC received' '#606060 not-watched' '#6E6EFF filled'; do
    grep -q " ${colour% *}\$" "$WORK/usage-colours" || fail "the usage tab shows no ${colour#* } bars (${colour% *})"
done
log "usage tab shown with received, not watched and filled days"

# 6. The server goes away: the caption shows the error; it comes back: the next tick reconnects.
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null
wait_until 50 caption_matches "$W" "^${SORVANE_CAPTION//./\\.} - ERROR: .* - eth9\$" || fail "no error caption: '$(caption_of "$W")'"
log "server stopped, caption: $(caption_of "$W")"
# The error's words and what to do next, shown on hovering over the status: the refused
# reconnect of the next tick.
wait_until 150 caption_matches "$W" "ERROR: TCP Error: 10061 - eth9\$" || fail "no refused reconnect: '$(caption_of "$W")'"
xdotool mousemove --window "$W" 40 34 click 1 # the "General" tab
sleep 0.5
read -r FX FY FW FH <<<"$(frame_rect "$W")"
xdotool mousemove --window "$W" $((FW - 90)) 72
sleep 2.5
shot "$SHOTS/error-tooltip.png" "$FX" "$FY" $((FW + 170)) "$FH"
[ "$(pixel_of "$ICON" 8 8)" = "240,0,0" ] || fail "tray icon not red while the server is away"
# 6b. The compact view with the error box, the one dialog that opens there (by itself): a port that
# cannot be read, found by the next reconnect tick. Minimised, a tray click brings back both, the box
# over the window that stays on top; once the box is closed the window answers: a double click gives
# the full view, whose menu opens the configuration.
xdotool mousemove --window "$W" 60 150 click --repeat 2 --delay 80 1
compact() { xprop -id "$(main_window)" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; }
wait_until 50 compact || fail "no compact view after the double click"
W=$(main_window)
error_box() {
    local w
    for w in $(xdotool search --name '^Sorvane$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w")" = Sorvane ] && is_viewable "$w" && { echo "$w"; return 0; }
    done
    return 1
}
SETTINGS=$WORK/config/Dalvor/Sorvane.conf
sed -i 's/^Port=.*/Port=abc/' "$SETTINGS"
wait_until 150 error_box || fail "no error box for a port that cannot be read"
D=$(error_box)
sed -i "s/^Port=.*/Port=$PORT/" "$SETTINGS"
xdotool windowminimize "$W"
wait_until 50 gone "$W" || fail "minimise did not hide the compact window"
wait_until 50 gone "$D" || fail "the error box stayed in sight with the compact window minimised"
xdotool mousemove --window "$ICON" 16 16 click 1
both_back "the error box open in the compact view, minimised, a tray click"
wait_until 30 compact || fail "the tray click did not bring back the compact view: $(xprop -id "$(main_window)" _NET_WM_STATE WM_STATE | tr '\n' ' '), window $(main_window) was $W"
xdotool key Return
wait_until 50 gone "$D" || fail "Return did not close the error box"
xdotool mousemove --window "$W" 60 150 click --repeat 2 --delay 80 1
wait_until 50 eval '! compact' || fail "the window does not answer a double click after the error box"
W=$(main_window)
open_from_menu c 'Sorvane - Configuration'
xdotool key Escape
wait_until 50 gone "$D" || fail "Escape did not close the configuration dialog"
log "the error box open in the compact view, minimised: the tray click brings both back; the window answers after"
start_server "$SORVANED" "$PORT" "$WORK" || fail "sorvaned did not restart"
wait_until 150 caption_is "$W" "$SORVANE_CAPTION - eth9" || fail "no reconnect: '$(caption_of "$W")'"
log "server restarted, caption: $(caption_of "$W")"

# 7. A second start brings the running monitor to the front and ends: minimised with the About dialog
# open, both come back.
open_from_menu 'Right a' 'About Sorvane'
xdotool windowminimize "$W"
wait_until 50 gone "$W" || fail "minimise did not hide the window"
wait_until 50 gone "$D" || fail "the About dialog stayed in sight with the window minimised"
log "minimised to the tray"
XDG_CONFIG_HOME=$WORK/config timeout 10 "$SORVANE" >>"$WORK/sorvane.log" 2>&1
[ $? = 0 ] || fail "the second start did not end by itself"
both_back "'About Sorvane' open, window minimised, a second start"
xdotool key alt+c
wait_until 50 gone "$D" || fail "alt+c did not close 'About Sorvane'"
log "second start ended and showed the running window with its dialog"

# 8. A double click on a graph switches to the compact view: no frame, on top.
read -r FX FY FW FH <<<"$(frame_rect "$W")"
xdotool mousemove --window "$W" 60 150 click --repeat 2 --delay 80 1
wait_until 50 compact || fail "no compact view after the double click"
sleep 1
W=$(main_window)
read -r CX CY CW CH <<<"$(frame_rect "$W")"
log "compact view at $CX,$CY size ${CW}x$CH (was ${FW}x$FH)"
[ "$CW" = "$FW" ] && [ "$CH" -lt "$FH" ] || fail "compact view ${CW}x$CH from ${FW}x$FH"
[ "$CX,$CY" = "$FX,$FY" ] || fail "the compact view moved from $FX,$FY to $CX,$CY"
sleep 8 # the reconnect emptied the graphs: let them fill again
shot "$SHOTS/compact-view.png" "$CX" "$CY" "$CW" "$CH"

# 9. Dragging a graph with the left button moves the window with the pointer.
xdotool mousemove --window "$W" 60 150 mousedown 1
for i in $(seq 1 10); do xdotool mousemove_relative -- 8 4; sleep 0.03; done
xdotool mouseup 1
sleep 0.5
read -r DX DY _ <<<"$(frame_rect "$W")"
log "dragged from $CX,$CY to $DX,$DY"
# The window manager takes over once the pointer has gone the drag distance (10 pixels), so the
# window follows the rest of the way: here 9 of the 10 steps of (8, 4).
[ "$DX,$DY" = "$((CX + 72)),$((CY + 36))" ] || fail "the drag moved the window to $DX,$DY, not $((CX + 72)),$((CY + 36))"
FX=$DX FY=$DY

# 10. Double click again: the full view is back, 19 pixels taller than the title bar it lost.
xdotool mousemove --window "$W" 60 150 click --repeat 2 --delay 80 1
full() { ! compact; }
wait_until 50 full || fail "the full view did not come back"
sleep 1
W=$(main_window)
read -r BX BY BW BH <<<"$(frame_rect "$W")"
log "full view again at $BX,$BY size ${BW}x$BH"
[ "$BH" = $((CH + 19)) ] || fail "height after the round trip: $BH, expected $((CH + 19))"
[ "$BX,$BY" = "$FX,$FY" ] || fail "the full view came back at $BX,$BY, not $FX,$FY"

# 11. A desktop without a tray, and a stored port that is no number: the window is shown at start in
# its defined size with one error box, which stays one box over the reconnect ticks; minimising keeps
# the window reachable.
stop_all
start_desktop --tray none || fail "no desktop session without a tray"
mkdir -p "$WORK/bad/Dalvor"
printf '[General]\nHost=127.0.0.1\nPort=abc\n' >"$WORK/bad/Dalvor/Sorvane.conf"
XDG_CONFIG_HOME=$WORK/bad QT_QPA_PLATFORM=xcb "$SORVANE" >>"$WORK/sorvane.log" 2>&1 &
E2E_PIDS+=($!)
wait_until 100 has_main_window || fail "no window without a tray"
W=$(main_window)
wait_until 50 is_viewable "$W" || fail "the window is not shown at start without a tray"
error_boxes() {
    local w n=0
    for w in $(xdotool search --name '^Sorvane$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w")" = Sorvane ] && is_viewable "$w" && n=$((n + 1))
    done
    echo $n
}
wait_until 50 sh -c "[ \"\$(xdotool search --name '^Sorvane\$' 2>/dev/null | wc -l)\" -gt 0 ]" || fail "no error box"
sleep 1
[ "$(error_boxes)" = 1 ] || fail "$(error_boxes) error boxes at start"
defined_size() { [ "$(frame_rect "$W" | cut -d' ' -f3-)" = "513 313" ]; }
wait_until 50 defined_size || fail "the window is $(frame_rect "$W") after the failed start, not 513x313"
read -r EX EY EW EH <<<"$(frame_rect "$W")"
for B in $(xdotool search --name '^Sorvane$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$B")" = Sorvane ] && is_viewable "$B" && break
done
read -r BX BY BW BH <<<"$(frame_rect "$B")"
[ "$BX" -gt "$EX" ] && [ "$BY" -gt "$EY" ] && [ $((BX + BW)) -lt $((EX + EW)) ] && [ $((BY + BH)) -lt $((EY + EH)) ] ||
    fail "the error box at $BX,$BY ${BW}x$BH is not over the window at $EX,$EY ${EW}x$EH"
sleep 11 # a reconnect tick reads the settings again and fails again
[ "$(error_boxes)" = 1 ] || fail "$(error_boxes) error boxes after a tick"
log "unreadable port: one error box, window 513x313"
xdotool windowminimize "$W"
iconic() { xprop -id "$W" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
wait_until 30 iconic || fail "minimising without a tray: $(xprop -id "$W" WM_STATE 2>&1 | tr '\n' ' ')"
sleep 0.5
iconic || fail "the window was hidden although there is no tray"
log "without a tray: shown at start, minimised to an icon rather than hidden"

for f in general-tab configuration graph-tab compact-view tray-icon first-start interface-list units usage-tab; do
    [ -s "$SHOTS/$f.png" ] || fail "screenshot $f.png missing"
done
log "screenshots in $(cd "$SHOTS" && pwd)"
log "PASS"
finish
