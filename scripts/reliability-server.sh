#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The "Traffic server" section of docs/RELIABILITY.md: runs sorvaned's attack script, which writes
# docs/sorvaned-attack.md, and prints a summary that points at it. Called by scripts/reliability.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" -j"${JOBS:-2}" --target sorvaned >&2
python3 bench/server/attack.py --sorvaned "$build/server/sorvaned" --markdown docs/sorvaned-attack.md >&2
cat <<'EOT'
`sorvaned` against crowds, silent and trickling clients, endless lines, line floods and wrong
passwords, each with logged-in clients timed throughout (`tests/server/TestSorvanedAttack.cpp` checks
the outcomes; `bench/server/attack.py` measures them). Full table: [sorvaned-attack.md](sorvaned-attack.md).

EOT
# The table of the attack run, without its heading and command.
sed -n '/^| Attack/,/^$/p' docs/sorvaned-attack.md
