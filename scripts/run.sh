#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the monitor against a traffic server on this machine, without touching your own settings:
# builds sorvane and sorvaned, starts sorvaned on 127.0.0.1 with a freshly generated password, and
# starts the monitor with throw-away settings (in a temporary XDG_CONFIG_HOME) that point at it,
# watching interface "lo" (INTERFACE=eth0 scripts/run.sh watches another one).
# Ending the monitor (File > Exit) ends the server it started.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target sorvane sorvaned

tmp=$(mktemp -d /tmp/sorvane-run.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

umask 077
head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$tmp/password"
"$build/server/sorvaned" --listen 127.0.0.1 --port 0 --password-file "$tmp/password" 2>"$tmp/sorvaned.log" &
server_pid=$!

port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/sorvaned.log" | head -1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/sorvaned.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "sorvaned did not start listening:" >&2; cat "$tmp/sorvaned.log" >&2; exit 1; }
echo "sorvaned listens on 127.0.0.1:$port (log: $tmp/sorvaned.log)" >&2

# The monitor reads a password stored as plain text in clear and protects it at the next save.
mkdir -p "$tmp/config/Dalvor"
cat >"$tmp/config/Dalvor/Sorvane.conf" <<CONF
[General]
Host=127.0.0.1
Port=$port
Interface=${INTERFACE:-lo}
Password=$(cat "$tmp/password")
CONF

XDG_CONFIG_HOME=$tmp/config "$build/app/sorvane" "$@"
