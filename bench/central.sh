#!/usr/bin/env bash
# The central records with a line's year of production: RUNS (1 000 000)
# generated runs of 30 stations in PostgreSQL, then the median time of the
# dashboard and of unit pages served over them, and the rate at which one
# station sends its runs. Release build in build-bench-central, a server of
# its own in a folder under /var/tmp (DATA_DIR changes it). Settings: RUNS,
# REQUESTS (per page, default 20), SYNC_RUNS (default 2000), KEEP=1 (leave
# the server running at the end, for EXPLAIN).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench-central}

bash "$here/scripts/install-deps.sh" postgresql libpqxx-dev libpq-dev python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
source "$here/scripts/programs.sh"
mapfile -t programs < <(all_programs)
cmake --build "$build" -j2 --target acceptance-station panel-records-generator "${programs[@]}" >/dev/null
exec /usr/bin/python3 "$here/bench/central_bench.py" --build "$build" --data-dir "${DATA_DIR:-/var/tmp}" \
  --runs "${RUNS:-1000000}" --requests "${REQUESTS:-20}" --sync-runs "${SYNC_RUNS:-2000}" ${KEEP:+--keep}
