#!/usr/bin/env bash
# Builds everything with the test suite and runs it with ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-tests}

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DTAVRIX_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# Reliability gates: sanitizers, memcheck, static analysis, bounded fuzzing.
bash "$here/scripts/gates.sh"
