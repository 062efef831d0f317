#!/usr/bin/env bash
# Builds everything and runs every test: unit and integration tests on the offscreen platform,
# and the desktop tests, which start their own throw-away X session.
#   scripts/test.sh            build in build/ and run all tests
#   BUILD_DIR=... JOBS=...     override the build folder and the parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
