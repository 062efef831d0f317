#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing Sorvane need, when missing.
#   scripts/install-deps.sh [build|package|test]   (default: test, which includes the other two;
#                                                   package includes build)
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-wayland libsodium-dev libsqlite3-dev libsystemd-dev libasio-dev libcli11-dev
            libbenchmark-dev fonts-liberation2 clang-format scdoc libssl-dev lld libboost-dev nlohmann-json3-dev)
package_pkgs=(dpkg-dev file ccache)
test_pkgs=(xvfb xauth x11-utils xdotool openbox tint2 imagemagick python3 dbus dbus-daemon python3-dbus python3-gi procps
           clang libclang-rt-14-dev tzdata lintian systemd man-db openssl
           xfce4-panel weston sway waybar grim wayvnc prometheus-node-exporter prometheus sqlite3)

want=("${build_pkgs[@]}")
case "${1:-test}" in
package) want+=("${package_pkgs[@]}") ;;
test) want+=("${package_pkgs[@]}" "${test_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
