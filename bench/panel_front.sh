#!/usr/bin/env bash
# The panel's front under hostile clients (bench/panel_front.py): builds the
# station in build-bench-front (Release) and runs the measurement once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench-front}
bash "$here/scripts/install-deps.sh" libmicrohttpd-dev python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target acceptance-station panel-records-generator aio_acceptance >/dev/null
exec python3 "$here/bench/panel_front.py" --station "$build/station/acceptance-station" \
  --programs-dir "$build/src" --scenarios "$here/tests/scenarios" --fakes "$here/station/tests/panel/fakes" \
  --generator "$build/station/tests/panel/panel-records-generator" --artefacts "$build/bench-artefacts"
