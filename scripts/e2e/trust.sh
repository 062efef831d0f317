#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The question before a certificate is trusted, as a user meets it in a throw-away X desktop with a
# system tray and a notification service: the monitor's first TLS connection to a real traffic
# server finishes the handshake and sends nothing while the window is hidden (the server logs no
# login, a notification says a certificate needs a decision); a tray click shows the window with the
# question over it (screenshot trust-question.png); "Trust and connect" stores the certificate's
# fingerprint, the very one the server logged, and the monitor logs in. Minimised with the question
# open, the window goes to the tray, and a tray click brings back both.
#
#   scripts/e2e/trust.sh PATH/TO/sorvane PATH/TO/sorvaned [SCREENSHOT_DIR]
set -u
SORVANE=${1:?path to sorvane}
SORVANED=${2:?path to sorvaned}
HERE=$(cd "$(dirname "$0")" && pwd)
SHOTS=${3:-$HERE/../../docs/screenshots}
. "$HERE/lib.sh"

e2e_work sorvane-trust

mkdir -p "$SHOTS"
start_desktop || fail "no desktop session"
log "desktop on $DISPLAY"
/usr/bin/python3 "$HERE/notification-server.py" >"$WORK/notices" 2>&1 &
E2E_PIDS+=($!)
wait_until 50 grep -q '^ready$' "$WORK/notices" || fail "the notification service did not start"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/server.key" \
    -out "$WORK/server.pem" -days 2 -subj "/CN=sorvaned" >/dev/null 2>&1 || fail "openssl"
printf 'eth9 10.9.8.7 up,default\n' >"$WORK/addresses"
start_traffic "$WORK/net-dev"
wait_until 20 test -f "$WORK/net-dev" || fail "no counters file"
SORVANED_PASSWORD=secret "$SORVANED" --listen 127.0.0.1 --tls-only --tls-port 0 --tls-cert "$WORK/server.pem" \
    --tls-key "$WORK/server.key" --login-timeout 300 --interval 1 --counters-file "$WORK/net-dev" \
    --addresses-file "$WORK/addresses" >"$WORK/sorvaned.log" 2>&1 &
E2E_PIDS+=($!)
wait_until 50 grep -q 'listening for TLS on' "$WORK/sorvaned.log" || fail "sorvaned did not start"
PORT=$(sed -n 's/.*listening for TLS on .*:\([0-9][0-9]*\).*/\1/p' "$WORK/sorvaned.log" | head -1)
FINGERPRINT=$(sed -n 's/.*TLS certificate SHA-256 fingerprint \([0-9A-F:]*\).*/\1/p' "$WORK/sorvaned.log" | head -1)
[ ${#FINGERPRINT} = 95 ] || fail "no fingerprint in the server's log"
log "sorvaned serves TLS on 127.0.0.1:$PORT, certificate $FINGERPRINT"

write_settings "$WORK" "$PORT"
printf 'Tls=1\nUnits=bytes, decimal\n' >>"$WORK/config/Dalvor/Sorvane.conf"
SETTINGS=$WORK/config/Dalvor/Sorvane.conf
LC_ALL=en_US.UTF-8 XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data QT_QPA_PLATFORM=xcb "$SORVANE" \
    >"$WORK/sorvane.log" 2>&1 &
E2E_PIDS+=($!)

# 1. Hidden, the question waits: the handshake is over, nothing was sent, a notification says so.
wait_until 100 tray_icon_window || fail "no tray icon"
wait_until 100 grep -q 'uses TLSv1' "$WORK/sorvaned.log" || fail "no TLS handshake"
wait_until 100 grep -q '^notify Sorvane|Sorvane: a server certificate needs a decision|' "$WORK/notices" \
    || fail "no notification of the question"
trust_form() { xdotool search --name '^Sorvane - New certificate$' 2>/dev/null | head -1; }
sleep 1
grep -q 'login' "$WORK/sorvaned.log" && fail "something was sent before the answer"
D=$(trust_form)
[ -n "$D" ] && is_viewable "$D" && fail "the question was shown over a hidden window"
grep -q '^TlsFingerprint=' "$SETTINGS" && fail "a certificate was pinned before the answer"
log "hidden: handshake over, no login, notification sent, nothing pinned"

# 2. A tray click brings the window back with the question over it.
xdotool mousemove --window "$(tray_icon_window)" 16 16 click 1
wait_until 50 sh -c '[ -n "$(xdotool search --name "^Sorvane - New certificate$" 2>/dev/null)" ]' \
    || fail "no question after the tray click"
D=$(trust_form)
W=$(main_window)
wait_until 50 is_viewable "$D" || fail "the question is not shown"
is_viewable "$W" || fail "the window is not shown under the question"
caption_matches "$W" 'ERROR: TLS: a new certificate waits for a decision' || fail "caption '$(caption_of "$W")'"
side_by_side "$SHOTS/trust-question.png" "$W" "$D"
log "shown: the question over the window (trust-question.png)"

# 3. Minimised with the question open, the window goes to the tray; a tray click brings back both.
xdotool windowminimize "$W"
wait_until 50 sh -c "! xwininfo -id $W | grep -q IsViewable" || fail "minimise did not hide the window"
xdotool mousemove --window "$(tray_icon_window)" 16 16 click 1
wait_until 50 is_viewable "$W" || fail "the tray click did not bring the window back"
wait_until 50 is_viewable "$D" || fail "the tray click did not bring the question back"
grep -q 'login' "$WORK/sorvaned.log" && fail "something was sent before the answer"
log "minimised with the question open: the tray click brings both back"
sleep 0.5

# 4. "Trust and connect": the fingerprint the server logged is stored, and the login follows.
xdotool windowactivate --sync "$D" key --clearmodifiers alt+t
wait_until 100 grep -q 'login accepted' "$WORK/sorvaned.log" || fail "no login after Trust"
wait_until 50 grep -q "^TlsFingerprint=\"\\?$FINGERPRINT\"\\?\$" "$SETTINGS" || fail "the fingerprint was not stored"
wait_until 100 caption_is "$W" "$SORVANE_CAPTION - eth9" || fail "caption after Trust '$(caption_of "$W")'"
log "trusted: pinned $FINGERPRINT, logged in"
finish
