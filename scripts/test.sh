#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test: unit and integration tests on the offscreen platform,
# and the desktop tests, which start their own throw-away X session; the Debian packages, checked with
# lintian and installed, run and removed again (tests/packaging/); then the same tests again in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a short while
# from its seed corpus as a regression check.
#   scripts/test.sh                      everything
#   SANITIZE=0 FUZZ_SECONDS=0 PACKAGE=0  skip the sanitizer build, the fuzz runs or the packages
#   BUILD_DIR=... JOBS=...               override the build folder and the parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
# A compiler cache makes a second run on the same machine, from any folder, cheap.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

if [ "${PACKAGE:-1}" != 0 ]; then
    echo "== Debian packages: build, lintian, install test"
    BUILD_DIR=${build}-package JOBS=$jobs scripts/package.sh
    tests/packaging/lintian.sh "${build}-package"
    tests/packaging/install-test.sh "${build}-package"
fi

if [ "${SANITIZE:-1}" != 0 ]; then
    echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
    asan=${build}-asan
    cmake -S . -B "$asan" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_SANITIZE=ON \
        -DSORVANE_BUILD_BENCH=OFF >/dev/null
    cmake --build "$asan" -j"$jobs"
    # Leaks inside the system's libraries (fontconfig, X, D-Bus) are theirs, not ours.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan" --output-on-failure -j"$jobs" --timeout 900
fi

if [ "${FUZZ_SECONDS:-10}" != 0 ]; then
    echo "== fuzz targets, ${FUZZ_SECONDS:-10} s each"
    scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
fi
