#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian packages sorvane and sorvaned with lintian, as a distribution would: no errors, and
# every warning that stays must be listed with its reason in docs/desktop.md ("What lintian says").
#   tests/packaging/lintian.sh DIR        DIR holds sorvane_*.deb and sorvaned_*.deb
set -euo pipefail

dir=${1:?usage: lintian.sh DIR-WITH-THE-DEB-FILES}
doc=$(dirname "$0")/../../docs/desktop.md
debs=("$dir"/sorvane_*.deb "$dir"/sorvaned_*.deb)

# The tags are judged below; a non-zero status here means lintian itself failed.
out=$(lintian --fail-on none --info --display-info --pedantic --tag-display-limit 0 "${debs[@]}" 2>&1) ||
    { printf '%s\n' "$out" >&2; echo "lintian failed to run" >&2; exit 1; }
out=$(grep -v -e '^N:' -e 'running with root privileges' <<<"$out" || true)
[ -n "$out" ] && printf '%s\n' "$out"

status=0
if grep -q '^E: ' <<<"$out"; then
    echo "lintian reports errors" >&2
    status=1
fi
# "W: package: tag [details]": the tag must be named, in backticks, in the list in docs/desktop.md.
for tag in $(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' <<<"$out" | sort -u); do
    if ! grep -q "\`$tag\`" "$doc"; then
        echo "lintian warning $tag is not listed with a reason in docs/desktop.md" >&2
        status=1
    fi
done
[ "$status" = 0 ] && echo "lintian: no errors; every warning is listed in docs/desktop.md"
exit "$status"
