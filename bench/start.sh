#!/usr/bin/env bash
# What a program's start on the stand-in costs: each module program against
# the empty googletest program, both Release builds started directly, in
# PAIRS pairs side by side (bench/start_cost.py), and their instructions
# under callgrind when valgrind is there. Settings: BUILD_DIR, PAIRS
# (default 100), WARMUP (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
pairs=${PAIRS:-100}
warmup=${WARMUP:-5}
source "$here/scripts/programs.sh"
mapfile -t programs < <(module_programs)

bash "$here/scripts/install-deps.sh" python3 valgrind
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCH=ON -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target empty_program "${programs[@]}" >/dev/null
echo "timing: $pairs pairs per program after $warmup runs of each; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 "$here/bench/start_cost.py" "$build" "$pairs" "$warmup" "${programs[@]}"
