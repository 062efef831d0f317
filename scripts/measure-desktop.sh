#!/bin/bash
# Resource figures of the monitor in a throw-away X desktop with a system tray, fed by the traffic
# server at one counter line per second:
#   - time from the start of the process to its tray icon being on the panel (XEmbed: mapped at
#     32x32; StatusNotifierItem: registered with the panel's watcher),
#   - after the window has been shown once and hidden again, one minute of running:
#     resident memory (VmRSS), private memory (RssAnon) and the CPU time used in that minute.
# Targets: tray icon under 300 ms, VmRSS under 40 MB, RssAnon under 12 MB, CPU under 0.2 s a minute.
#
#   scripts/measure-desktop.sh [--tray xembed|sni] PATH/TO/sorvane PATH/TO/sorvaned [SECONDS]
#
# --tray sni measures against a StatusNotifierItem panel (xfce4-panel's status tray) instead of the
# XEmbed tray of tint2, with the icon's meter style on so that the icon changes nearly every second
# and goes over D-Bus each time (target: CPU at most 0.055 s a minute; the number of NewIcon signals
# is counted). --tray xembed-meter is the XEmbed tray with the same meter style, for comparison.
set -u
TRAY=xembed
if [ "${1:-}" = --tray ]; then
    TRAY=${2:?--tray xembed|xembed-meter|sni}
    shift 2
fi
SORVANE=${1:?path to sorvane}
SORVANED=${2:?path to sorvaned}
SECONDS_TO_RUN=${3:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/e2e/lib.sh"

WORK=$(mktemp -d /tmp/sorvane-measure.XXXXXX)
trap 'stop_all; rm -rf "$WORK"' EXIT
die() { echo "measure-desktop: $*" >&2; exit 1; }

case $TRAY in
    xembed | xembed-meter) start_desktop || die "no desktop session" ;;
    sni) start_desktop --tray xfce4-panel || die "no desktop session" ;;
    *) die "unknown tray $TRAY" ;;
esac
echo "eth9 10.9.8.7" >"$WORK/addresses"
start_traffic "$WORK/net-dev"
wait_until 20 test -f "$WORK/net-dev" || die "no counters file"
PORT=$(free_port)
start_server "$SORVANED" "$PORT" "$WORK" || die "sorvaned did not start"
write_settings "$WORK" "$PORT"
# The meter style: the icon shows each second's value against the maximum, so it changes with traffic.
[ "$TRAY" != xembed ] && echo "NewColor=1" >>"$WORK/config/Dalvor/Sorvane.conf"

# Warm the file cache, so the figure is that of a start, not of a first read from disk.
cat "$SORVANE" >/dev/null

T0=$(date +%s%N)
XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb "$SORVANE" >"$WORK/sorvane.log" 2>&1 &
PID=$!
E2E_PIDS+=($PID)
if [ "$TRAY" = sni ]; then
    # Poll the panel's watcher: the monitor's item in its list.
    while ! sni_registered "$PID"; do
        [ $(( ($(date +%s%N) - T0) / 1000000 )) -gt 10000 ] && die "no item registered after 10 s"
        sleep 0.005
    done
    T_ICON=$(( ($(date +%s%N) - T0) / 1000000 ))
    sni_call "$PID" Activate int32:0 int32:0 || die "Activate not answered" # as a left click
else
    # Poll the X server directly: a mapped 32x32 window of the monitor's class on the panel.
    ICON=
    while [ -z "$ICON" ]; do
        ICON=$(tray_icon_window) || ICON=
        [ $(( ($(date +%s%N) - T0) / 1000000 )) -gt 10000 ] && die "no tray icon after 10 s"
        [ -z "$ICON" ] && sleep 0.005
    done
    while ! xwininfo -id "$ICON" | grep -q IsViewable; do sleep 0.005; done
    T_ICON=$(( ($(date +%s%N) - T0) / 1000000 ))
    xdotool mousemove --window "$ICON" 16 16 click 1
fi

# Show the window once (it draws its controls and graphs), then hide it to the tray.
wait_until 50 sh -c '[ -n "$(xdotool search --name "^Sorvane 1\.4\.0\.1" 2>/dev/null)" ]' || die "no window"
W=$(main_window)
wait_until 50 is_viewable "$W" || die "window not shown"
sleep 1
xdotool windowminimize "$W"
wait_until 50 sh -c "! xwininfo -id $W | grep -q IsViewable" || die "window not hidden"

NEWICON=-
if [ "$TRAY" = sni ]; then
    dbus-monitor --session "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'" \
        >"$WORK/newicon.log" 2>/dev/null &
    E2E_PIDS+=($!)
    sleep 0.2
fi
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$PID/stat"; } # utime + stime
# CPU time of all threads in nanoseconds (the D-Bus connection has a thread of its own).
cpu_ns() { cat /proc/"$PID"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'; }
HZ=$(getconf CLK_TCK)
C0=$(ticks)
N0=$(cpu_ns)
sleep "$SECONDS_TO_RUN"
C1=$(ticks)
N1=$(cpu_ns)
[ "$TRAY" = sni ] && NEWICON=$(grep -c 'member=NewIcon' "$WORK/newicon.log")
kill -0 "$PID" 2>/dev/null || die "the monitor ended"
LINES=$(grep -c "login accepted" "$WORK/sorvaned.log")
RSS=$(awk '/^VmRSS/ {print $2}' "/proc/$PID/status")
ANON=$(awk '/^RssAnon/ {print $2}' "/proc/$PID/status")
HWM=$(awk '/^VmHWM/ {print $2}' "/proc/$PID/status")
CAPTION=$(caption_of "$W")

awk -v icon="$T_ICON" -v rss="$RSS" -v hwm="$HWM" -v anon="$ANON" -v c0="$C0" -v c1="$C1" -v hz="$HZ" \
    -v secs="$SECONDS_TO_RUN" -v logins="$LINES" -v caption="$CAPTION" -v tray="$TRAY" -v n0="$N0" -v n1="$N1" \
    -v newicon="$NEWICON" 'BEGIN {
    printf "tray:                   %s\n", tray
    printf "time to tray icon:      %6d ms   (target < 300 ms)\n", icon
    printf "VmRSS after %3d s:      %6.1f MB   (target < 40 MB; peak %.1f MB)\n", secs, rss / 1024, hwm / 1024
    printf "RssAnon after %3d s:    %6.1f MB   (target < 12 MB)\n", secs, anon / 1024
    printf "CPU in %3d s:           %6.2f s    (target < 0.2 s per minute)\n", secs, (c1 - c0) / hz
    printf "CPU in %3d s, all threads: %6.3f s (target with the meter icon: at most 0.055 s per minute)\n", secs, (n1 - n0) / 1e9
    printf "NewIcon signals:        %6s\n", newicon
    printf "server logins:          %6d      caption: %s\n", logins, caption
}'
