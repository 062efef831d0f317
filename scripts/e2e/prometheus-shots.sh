#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Screenshots of the monitor watching a fleet through Prometheus, in a throw-away X desktop: a real
# Prometheus server on 127.0.0.1 scrapes two real node_exporters every second; the monitor watches
# one instance's loopback device. Takes the configuration dialog with the instances listed from the
# server, and the window's General tab. Every program is started here and ended by its PID.
#
#   scripts/e2e/prometheus-shots.sh PATH/TO/sorvane [SCREENSHOT_DIR]
set -u
SORVANE=${1:?path to sorvane}
HERE=$(cd "$(dirname "$0")" && pwd)
SHOTS=${2:-$HERE/../../docs/screenshots}
. "$HERE/lib.sh"

e2e_work sorvane-prom
for program in prometheus prometheus-node-exporter; do
    command -v $program >/dev/null || { echo "$program is not installed (scripts/install-deps.sh installs it)"; exit 2; }
done

mkdir -p "$SHOTS"
TARGETS=""
for i in 1 2; do
    port=$(free_port)
    prometheus-node-exporter --web.listen-address=127.0.0.1:$port --collector.disable-defaults \
        --collector.netdev --collector.netdev.device-exclude=^$ >"$WORK/exporter$i.log" 2>&1 &
    E2E_PIDS+=($!)
    TARGETS="$TARGETS${TARGETS:+, }'127.0.0.1:$port'"
    [ $i = 1 ] && INSTANCE=127.0.0.1:$port
done
printf 'global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: node\n    static_configs:\n      - targets: [%s]\n' \
    "$TARGETS" >"$WORK/prometheus.yml"
PROM_PORT=$(free_port)
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/data" \
    --web.listen-address=127.0.0.1:$PROM_PORT >"$WORK/prometheus.log" 2>&1 &
E2E_PIDS+=($!)
ready() { curl -sf "http://127.0.0.1:$PROM_PORT/-/ready"; }
wait_until 200 ready || fail "Prometheus did not start"
log "Prometheus on 127.0.0.1:$PROM_PORT scraping $TARGETS"

start_desktop || fail "no desktop session"
mkdir -p "$WORK/config/Dalvor"
printf '[General]\nSource=prometheus\nHost=127.0.0.1\nPort=%s\nInstance=%s\nInterface=lo\nJob=node\nUnits="bytes, decimal"\n' \
    "$PROM_PORT" "$INSTANCE" >"$WORK/config/Dalvor/Sorvane.conf"
LC_ALL=en_US.UTF-8 XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb "$SORVANE" >"$WORK/sorvane.log" 2>&1 &
E2E_PIDS+=($!)

wait_until 100 tray_icon_window || fail "no tray icon"
ICON=$(tray_icon_window)
xdotool mousemove --window "$ICON" 16 16 click 1
wait_until 50 has_main_window || fail "no window after the tray click"
W=$(main_window)
wait_until 50 is_viewable "$W" || fail "window not shown after the tray click"
# "No such series" until the server holds samples of the instance, then the rates.
connected() { caption_matches "$W" ' - lo$' && ! caption_matches "$W" 'ERROR'; }
wait_until 300 connected || fail "caption '$(caption_of "$W")'"
sleep 6 # a few samples, and the busiest interfaces of the fleet
read -r FX FY FW FH <<<"$(frame_rect "$W")"
shot "$SHOTS/prometheus-general.png" "$FX" "$FY" "$FW" "$FH"
log "General tab: $(caption_of "$W")"

# The configuration dialog, its instance field's drop-down opened: the instances the server has.
xdotool mousemove --window "$W" 18 10 click 1
sleep 0.5
xdotool key c
config_window() { xdotool search --name '^Sorvane - Configuration$' 2>/dev/null | head -1; }
config_open() { [ -n "$(config_window)" ]; }
wait_until 50 config_open || fail "no configuration dialog"
D=$(config_window)
wait_until 50 is_viewable "$D" || fail "configuration dialog not shown"
sleep 0.5
xdotool mousemove --window "$D" 264 441 click 1 # the arrow of the instance field
sleep 2
read -r DX DY DW DH <<<"$(frame_rect "$D")"
shot "$SHOTS/prometheus-configuration.png" "$DX" "$DY" "$DW" "$DH"
log "configuration dialog at $DX,$DY size ${DW}x$DH"
xdotool key Escape
finish
