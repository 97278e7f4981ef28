#!/usr/bin/env bash
# Builds the acceptance programs against the simulated modules and runs each
# one as an operator would. Exit status 0 only if every program passed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

bash "$here/scripts/install-deps.sh" || exit 2
cmake -S "$here" -B "$build" -DTAVRIX_BUILD_TESTS=OFF >/dev/null || exit 2
cmake --build "$build" -j"$(nproc)" >/dev/null || exit 2

status=0
for program in aio_acceptance relay_acceptance pwm_acceptance temp_acceptance; do
  echo "=== $program"
  "$build/src/$program" "$@" || status=1
done
exit $status
