#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the two Debian packages, sorvane (the desktop monitor) and sorvaned (the traffic server, no Qt):
# installs the Debian packages needed, configures a Release build with prefix /usr in its own folder
# (build-package/, only the two programs and their manual pages; tests and benchmarks off), compiled with
# Debian's hardening flags from dpkg-buildflags, and runs cpack -G DEB there.
#   scripts/package.sh                 sorvane_VERSION-1_ARCH.deb and sorvaned_VERSION-1_ARCH.deb in build-package/
#   BUILD_DIR=... JOBS=...             another build folder, other parallel jobs
# Install them with: sudo apt install ./build-package/sorvaned_*.deb (and/or ./build-package/sorvane_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package

build=${BUILD_DIR:-build-package}
jobs=${JOBS:-2}
# Reproducible dates in the changelog and the manual pages: the last commit's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=OFF -DSORVANE_BUILD_FUZZ=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$jobs" --target sorvane sorvaned sorvane_manpages

rm -f "$build"/sorvane_*.deb "$build"/sorvaned_*.deb
(cd "$build" && cpack -G DEB)
ls -1 "$build"/sorvane_*.deb "$build"/sorvaned_*.deb
