#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Install test of the Debian packages sorvane and sorvaned (made by scripts/package.sh):
# - install: as root, with neither package installed, both are installed with apt (MODE=system) and the
#   files they list are checked; otherwise (or with MODE=unpack) both are unpacked into a throw-away root;
# - the unit: it names the binary where the package puts it; `systemd-analyze verify` on the installed unit;
# - a run: the installed sorvaned on 127.0.0.1 (a free port) with a password file, the installed sorvane
#   (offscreen, throw-away settings holding the port and the password) logging in to it; the server's log
#   must show the login and the interface selection;
# - removal: MODE=system purges both packages and checks that every file they installed is gone.
#   tests/packaging/install-test.sh DIR        DIR holds sorvane_*.deb and sorvaned_*.deb; when it is the
#                                              build folder that made them, an install from it under
#                                              another prefix must name that prefix in its unit too
# Ends only the processes it started, by PID.
set -euo pipefail

dir=${1:?usage: install-test.sh DIR-WITH-THE-DEB-FILES}
dir=$(cd "$dir" && pwd)
monitor_deb=$(ls "$dir"/sorvane_*.deb)
server_deb=$(ls "$dir"/sorvaned_*.deb)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
fail() {
    echo "install test FAILED: $*" >&2
    exit 1
}

mode=${MODE:-}
if [ -z "$mode" ]; then
    mode=unpack
    if [ "$(id -u)" -eq 0 ] && ! installed sorvane && ! installed sorvaned; then
        mode=system
    fi
fi

tmp=$(mktemp -d /tmp/sorvane-install-test.XXXXXX)
server_pid=
monitor_pid=
purge_needed=0
cleanup() {
    [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null && wait "$monitor_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    if [ "$purge_needed" = 1 ]; then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=300 sorvane sorvaned >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== install ($mode)"
if [ "$mode" = system ]; then
    root=
    purge_needed=1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 \
        "$server_deb" "$monitor_deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install"; }
    installed sorvane && installed sorvaned || fail "the packages are not installed"
    dpkg -L sorvane sorvaned | grep -v '^$' | sort -u >"$tmp/files"
    missing=0
    while read -r path; do
        [ -e "$path" ] || { echo "missing after install: $path" >&2; missing=1; }
    done <"$tmp/files"
    [ "$missing" = 0 ] || fail "files listed by dpkg -L are missing"
else
    root=$tmp/root
    mkdir -p "$root"
    dpkg-deb -x "$server_deb" "$root"
    dpkg-deb -x "$monitor_deb" "$root"
fi

echo "== contents"
for path in /usr/bin/sorvane /usr/bin/sorvaned; do
    [ -x "$root$path" ] || fail "$path is not an executable file"
done
for path in /usr/lib/systemd/system/sorvaned.service /usr/share/applications/sorvane.desktop \
    /usr/share/man/man1/sorvane.1.gz /usr/share/man/man8/sorvaned.8.gz \
    /usr/share/doc/sorvane/copyright /usr/share/doc/sorvaned/copyright \
    /usr/share/doc/sorvane/changelog.Debian.gz /usr/share/doc/sorvaned/changelog.Debian.gz \
    /usr/share/icons/hicolor/scalable/apps/sorvane.svg; do
    [ -f "$root$path" ] || fail "$path is missing"
done
# The server package holds no Qt: neither in its dependencies nor linked into its binary.
if dpkg-deb -f "$server_deb" Depends | grep -qi qt; then
    fail "sorvaned depends on Qt: $(dpkg-deb -f "$server_deb" Depends)"
fi
if ldd "$root/usr/bin/sorvaned" | grep -qi qt; then
    fail "sorvaned links Qt"
fi
dpkg-deb -f "$monitor_deb" Depends | grep -q libqt6widgets6 || fail "sorvane does not depend on Qt Widgets"

echo "== unit"
unit=$root/usr/lib/systemd/system/sorvaned.service
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_start" = /usr/bin/sorvaned ] || fail "the unit starts '$exec_start', the package installs /usr/bin/sorvaned"
if [ "$mode" = system ]; then
    # Also checks that the binary named by ExecStart exists and that man finds sorvaned(8).
    systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
else
    # The unit as the unpacked root would hold it once installed, pointing at the unpacked binary.
    sed "s#^ExecStart=/usr/bin/sorvaned #ExecStart=$root/usr/bin/sorvaned #" "$unit" >"$tmp/sorvaned.service"
    systemd-analyze verify --man=no "$tmp/sorvaned.service" || fail "systemd-analyze verify (unpacked unit)"
fi

# A plain install under another prefix, from the build folder the packages came from, names its own path.
if [ -f "$dir/CMakeCache.txt" ]; then
    cmake --install "$dir" --component sorvaned --prefix "$tmp/elsewhere" >/dev/null
    other=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$tmp/elsewhere/lib/systemd/system/sorvaned.service")
    [ "$other" = "$tmp/elsewhere/bin/sorvaned" ] ||
        fail "an install with prefix $tmp/elsewhere has a unit starting '$other'"
    systemd-analyze verify --man=no "$tmp/elsewhere/lib/systemd/system/sorvaned.service" ||
        fail "systemd-analyze verify (unit of an install under another prefix)"
fi

echo "== run: installed sorvaned and sorvane on 127.0.0.1"
(
    umask 077
    head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$tmp/password"
)
"$root/usr/bin/sorvaned" --listen 127.0.0.1 --port 0 --password-file "$tmp/password" 2>"$tmp/sorvaned.log" &
server_pid=$!
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/sorvaned.log" | head -1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/sorvaned.log" >&2; fail "sorvaned did not start listening"; }

# Throw-away settings and runtime folder: the monitor reads a plain password and the port from them, and
# its one-instance socket does not meet a monitor already running for this user.
mkdir -p "$tmp/config/Dalvor" "$tmp/runtime"
chmod 700 "$tmp/config" "$tmp/runtime"
cat >"$tmp/config/Dalvor/Sorvane.conf" <<CONF
[General]
Host=127.0.0.1
Port=$port
Interface=lo
Password=$(cat "$tmp/password")
CONF
chmod 600 "$tmp/config/Dalvor/Sorvane.conf"
XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/sorvane" >"$tmp/sorvane.log" 2>&1 &
monitor_pid=$!

selected=0
for _ in $(seq 1 200); do
    if grep -q 'login accepted from 127\.0\.0\.1' "$tmp/sorvaned.log" &&
        grep -q 'selected interface lo (classic mode)' "$tmp/sorvaned.log"; then
        selected=1
        break
    fi
    kill -0 "$monitor_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$selected" != 1 ]; then
    echo "--- sorvaned log" >&2
    cat "$tmp/sorvaned.log" >&2
    echo "--- sorvane output" >&2
    cat "$tmp/sorvane.log" >&2
    fail "the installed monitor did not log in and select interface lo"
fi
grep -q 'login refused' "$tmp/sorvaned.log" && fail "a login was refused"
grep -q 'libssl\|libcrypto' "/proc/$server_pid/maps" && fail "sorvaned maps OpenSSL without a TLS port"
grep -E 'login accepted|selected interface' "$tmp/sorvaned.log"

kill "$monitor_pid"
wait "$monitor_pid" 2>/dev/null || true
monitor_pid=
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
grep -q 'stopping on signal 15' "$tmp/sorvaned.log" || fail "sorvaned did not log its stop on SIGTERM"

# TLS comes from a module the installed daemon loads only for a TLS port: it must find it where the
# package put it, and without a TLS port it must not map OpenSSL at all.
echo "== run: installed sorvaned with a TLS port"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tmp/tls-key.pem" \
    -out "$tmp/tls-cert.pem" -days 1 -subj /CN=install-test 2>/dev/null
"$root/usr/bin/sorvaned" --listen 127.0.0.1 --port 0 --password-file "$tmp/password" --tls-port 0 \
    --tls-cert "$tmp/tls-cert.pem" --tls-key "$tmp/tls-key.pem" 2>"$tmp/sorvaned-tls.log" &
server_pid=$!
tls_port=
for _ in $(seq 1 100); do
    tls_port=$(sed -n 's/.*listening for TLS on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/sorvaned-tls.log" | head -1)
    [ -n "$tls_port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$tls_port" ] || { cat "$tmp/sorvaned-tls.log" >&2; fail "sorvaned did not start listening for TLS"; }
grep -q 'TLS certificate SHA-256 fingerprint' "$tmp/sorvaned-tls.log" || fail "sorvaned did not log its fingerprint"
reply=$( (printf 'PASS %s\r\n' "$(cat "$tmp/password")"; sleep 1) |
    timeout 10 openssl s_client -quiet -connect "127.0.0.1:$tls_port" 2>/dev/null | head -1 | tr -d '\r' || true)
[ "$reply" = "PASS OK" ] || { cat "$tmp/sorvaned-tls.log" >&2; fail "no login over TLS (got '$reply')"; }
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=

if [ "$mode" = system ]; then
    echo "== removal"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 sorvane sorvaned \
        >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge"; }
    purge_needed=0
    installed sorvane && fail "sorvane is still installed"
    installed sorvaned && fail "sorvaned is still installed"
    left=0
    while read -r path; do
        # Directories shared with other packages (/usr/bin, /usr/share/man/man1, ...) stay.
        if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *sorvane* ]]; }; then
            echo "left behind: $path" >&2
            left=1
        fi
    done <"$tmp/files"
    [ "$left" = 0 ] || fail "files of the packages are left after purging them"
fi

echo "install test passed ($mode)"
