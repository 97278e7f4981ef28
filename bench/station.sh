#!/usr/bin/env bash
# What the station adds to a run: each module program bare and through
# `acceptance-station run` of a one-program plan (records on this machine's
# disk), wall and CPU time in PAIRS pairs side by side (bench/run_cost.py),
# then the same plan started from the panel. Settings: BUILD_DIR, PAIRS
# (default 30), RECORDS_DIR (where the records go; default a temporary
# folder under /var/tmp, on disk).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
pairs=${PAIRS:-30}
source "$here/scripts/programs.sh"
mapfile -t programs < <(module_programs)

bash "$here/scripts/install-deps.sh" python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target acceptance-station "${programs[@]}" >/dev/null

work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/station-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "timing: $pairs pairs per program; records in $work; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 "$here/bench/run_cost.py" "$build" "$work" "$pairs" "${programs[@]}"
