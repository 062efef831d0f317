#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and
# runs each for a given time, starting from the seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# New inputs go to a scratch folder; the repository's corpus is only read. Prints one summary line
# per target: executions, corpus size and whether a crash was found (its input is kept and named).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/install-deps.sh test
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORVANE_BUILD_FUZZ=ON -DSORVANE_SANITIZE=ON -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(sed -n 's/^sorvane_add_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
cmake --build "$build" -j"${JOBS:-2}" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for t in "${targets[@]}"; do
    corpus=fuzz/corpus/${t#fuzz_}
    mkdir -p "$scratch/$t"
    log=$scratch/$t.log
    if "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$t-" \
        "$scratch/$t" "$corpus" >"$log" 2>&1; then
        found=none
    else
        found="CRASH (input kept as $build/$t-*)"
        status=1
        tail -30 "$log" >&2
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    size=$(ls "$scratch/$t" "$corpus" | wc -l)
    printf '%-24s %6ss  %12s executions  corpus %5s  findings: %s\n' "$t" "$seconds" "${runs:-?}" "$size" "$found"
done
exit $status
