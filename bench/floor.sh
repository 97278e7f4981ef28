#!/usr/bin/env bash
# A station run against the floor (bench/floor_run.cpp: the program's hash,
# two durable commits, the program on a pseudo-terminal, nothing else), in
# PAIRS pairs (default 30) side by side, on fresh records and on records of
# COUNT generated runs (default 3 000 000; 0: fresh records only). Release
# build in build-bench. Settings: BUILD_DIR, PAIRS, COUNT, PROGRAM (default
# aio_acceptance), RECORDS_DIR (default under /var/tmp, on disk),
# RECORDS_CACHE (a folder: records-COUNT.db there is taken instead of
# generating, and a generated one is kept there).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/generated_records.sh"
build=${BUILD_DIR:-$here/build-bench}
pairs=${PAIRS:-30}
count=${COUNT:-3000000}
program=${PROGRAM:-aio_acceptance}

bash "$here/scripts/install-deps.sh" python3 libsqlite3-dev libssl-dev
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target acceptance-station floor_run panel-records-generator "$program" >/dev/null

work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/floor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/fresh"
databases=("$work/fresh/records.db")
if [ "$count" -gt 0 ]; then
  mkdir "$work/generated-$count"
  cached=${RECORDS_CACHE:+$RECORDS_CACHE/records-$count.db}
  if [ -n "$cached" ] && [ -f "$cached" ]; then
    cp "$cached" "$work/generated-$count/records.db"
  else
    generate_records "$build/station/tests/panel/panel-records-generator" "$count" "$work/generated-$count/records.db"
    if [ -n "$cached" ]; then cp "$work/generated-$count/records.db" "$cached"; fi
  fi
  databases+=("$work/generated-$count/records.db")
fi
echo "timing: $pairs pairs; records in $work; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 "$here/bench/floor_cost.py" "$build/station/acceptance-station" "$build/bench/floor_run" \
  "$build/src/$program" "$pairs" "${databases[@]}"
