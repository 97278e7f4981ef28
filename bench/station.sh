#!/usr/bin/env bash
# What the station adds to a run: each module program run bare and through
# `acceptance-station run` (its own plan, records on this machine's disk:
# listing, two durable commits), median wall time side by side in one run
# with hyperfine, in several rounds over all commands. Settings: BUILD_DIR,
# RUNS (timed runs per command), ROUNDS, RECORDS_DIR (where the database
# goes; default a temporary folder under /var/tmp, on disk).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
runs=${RUNS:-40}
rounds=${ROUNDS:-4}
programs=(aio_acceptance relay_acceptance pwm_acceptance temp_acceptance)

bash "$here/scripts/install-deps.sh" hyperfine python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target acceptance-station "${programs[@]}" >/dev/null

work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/station-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
  echo 'station = "bench"'
  echo 'database = "records.db"'
  echo 'serial_pattern = "^[A-Z0-9-]+$"'
  for program in "${programs[@]}"; do
    printf '[[plans]]\nname = "%s"\ntimeout_s = 60\nprograms = ["%s"]\n' "$program" "$build/src/$program"
  done
} >"$work/station.toml"

names=()
commands=()
for program in "${programs[@]}"; do
  names+=("$program" "$program+station")
  commands+=("env -u TAVRIX_SIM_SCENARIO -u TAVRIX_SIM_TRACE $build/src/$program"
             "env -u TAVRIX_SIM_SCENARIO -u TAVRIX_SIM_TRACE $build/station/acceptance-station --config $work/station.toml run --plan $program --serial BENCH-1 --operator bench")
done

per_round=$(( (runs + rounds - 1) / rounds ))
echo "timing: hyperfine, $rounds rounds of $per_round runs per command; records in $work" >&2
for ((round = 1; round <= rounds; round++)); do
  args=(-N --style none --warmup 2 --runs "$per_round" --export-json "$work/times.$round.json")
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine "${args[@]}" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
done

python3 - "$work" "$rounds" "${programs[@]}" <<'PY'
import json, statistics, sys
work, rounds, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
samples = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/times.{r}.json"))["results"]:
        samples.setdefault(result["command"], []).extend(result["times"])
ms = {name: statistics.median(v) * 1000 for name, v in samples.items()}
print(f"{'program':<18}{'bare ms':>9}{'station ms':>12}{'added ms':>10}{'added':>8}")
for p in programs:
    bare, station = ms[p], ms[p + "+station"]
    print(f"{p:<18}{bare:>9.2f}{station:>12.2f}{station - bare:>10.2f}{(station / bare - 1) * 100:>+7.0f}%")
added = ms["aio_acceptance+station"] / ms["aio_acceptance"] - 1
print(f"\naim: the station adds < 20% to the bare aio run: {added * 100:+.0f}% -> " + ("met" if added < 0.2 else "MISSED"))
PY
