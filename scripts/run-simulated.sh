#!/usr/bin/env bash
# Builds the acceptance programs against the simulated modules and runs each
# one as an operator would. Exit status 0 only if every program passed
# (base_acceptance counts only where the board scripts are present).
# Builds in a folder of its own (BUILD_DIR, default build-simulated), without
# the test suite; build/ stays a newcomer's, tests included.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-simulated}

bash "$here/scripts/install-deps.sh" || exit 2
cmake -S "$here" -B "$build" -DTAVRIX_BUILD_TESTS=OFF >/dev/null || exit 2
cmake --build "$build" -j"$(nproc)" >/dev/null || exit 2

# The module programs, as the catalogue lists them.
source "$here/scripts/programs.sh"
mapfile -t programs < <(module_programs)
status=0
for program in "${programs[@]}"; do
  echo "=== $program"
  "$build/src/$program" "$@" || status=1
done

# base_acceptance runs the board maker's scripts, which only the target has.
# STAND_IN_BOARD=1 runs it against the stand-in scripts of the test suite
# instead (in a private mount namespace; nothing on this machine changes).
mapfile -t board_programs < <(board_programs)
for program in "${board_programs[@]}"; do
  echo "=== $program"
  if [ "${STAND_IN_BOARD:-0}" = 1 ]; then
    bash "$here/tests/base_board/fake-board.sh" -- "$build/src/$program" "$@" || status=1
  elif [ -d /usr/bin/KRSoftware ]; then
    "$build/src/$program" "$@" || status=1
  else
    "$build/src/$program" "$@"
    echo "note: /usr/bin/KRSoftware is missing, so $program's failures above" \
      "(32512 without /usr/bin/python, 512 where it cannot open the script) are" \
      "what an operator sees off the target; they do not count here." \
      "STAND_IN_BOARD=1 runs it on stand-in scripts."
  fi
done

# One plan through the acceptance station, as a production line runs it:
# its verdict and where the record of the run is kept.
echo "=== acceptance-station run --plan modules"
"$build/station/acceptance-station" --config "$build/station/station.toml" \
  run --plan modules --serial SIM-0001 --operator "$(id -un)" || status=1

# A plan with limit samples: the station verifies itself (a known-good
# sample passes, a known-bad one, the stand-in with a fault, fails where it
# should), then tests a unit.
samples=(--config "$build/station/station-limit-samples.toml")
echo "=== acceptance-station run: limit samples, then a unit"
"$build/station/acceptance-station" "${samples[@]}" run --plan aio --serial SIM-AIO-GOOD --operator "$(id -un)" ||
  status=1
TAVRIX_SIM_SCENARIO="$here/tests/scenarios/aio_voltage_output_takes_10001.json" \
  "$build/station/acceptance-station" "${samples[@]}" run --plan aio --serial SIM-AIO-BAD --operator "$(id -un)"
[ $? -eq 1 ] || status=1  # FAIL: caught as expected
"$build/station/acceptance-station" "${samples[@]}" run --plan aio --serial SIM-0002 --operator "$(id -un)" || status=1
exit $status
