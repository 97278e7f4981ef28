#!/usr/bin/env bash
# The central records with a line's year of production: RUNS (1 000 000)
# generated runs of STATIONS (30) stations in PostgreSQL, then the median
# time of the dashboard and of unit pages served over them, and the rate at
# which one station sends its runs. Release build in build-bench-central, a
# server of its own in a folder under /var/tmp (DATA_DIR changes it).
# Settings: RUNS (several, "1000000 10000000": one server each, in turn),
# STATIONS, FIGURES=1 (only the day figures the runs would give, not the
# runs: for a line too big to generate whole), BEFORE=REVISION (that
# revision's acceptance-station, built in build-bench-central-before from
# `git archive`, sets the records up and is measured first, then this
# tree's on the same records), REQUESTS (per page, default 20), SYNC_RUNS
# (default 2000), KEEP=1 (leave the last server running at the end, for
# EXPLAIN), JOBS (build jobs, default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench-central}

bash "$here/scripts/install-deps.sh" postgresql libpqxx-dev libpq-dev python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
source "$here/scripts/programs.sh"
mapfile -t programs < <(all_programs)
cmake --build "$build" -j"${JOBS:-2}" --target acceptance-station panel-records-generator "${programs[@]}" >/dev/null
before=()
if [ -n "${BEFORE:-}" ]; then
  revision=$(git -C "$here" rev-parse --verify "$BEFORE^{commit}")
  before_build=${BEFORE_BUILD_DIR:-$here/build-bench-central-before}
  # The revision's sources beside its build, laid anew when it changes.
  if [ "$(cat "$before_build/revision" 2>/dev/null)" != "$revision" ]; then
    rm -rf "$before_build"
    mkdir -p "$before_build/source"
    git -C "$here" archive "$revision" | tar -x -C "$before_build/source"
  fi
  cmake -S "$before_build/source" -B "$before_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$before_build" -j"${JOBS:-2}" --target acceptance-station >/dev/null
  echo "$revision" >"$before_build/revision"
  before=(--before-build "$before_build")
fi
read -r -a runs <<<"${RUNS:-1000000}"
exec /usr/bin/python3 "$here/bench/central_bench.py" --build "$build" --data-dir "${DATA_DIR:-/var/tmp}" \
  --runs "${runs[@]}" --stations "${STATIONS:-30}" --requests "${REQUESTS:-20}" --sync-runs "${SYNC_RUNS:-2000}" \
  ${FIGURES:+--figures} "${before[@]}" ${KEEP:+--keep}
