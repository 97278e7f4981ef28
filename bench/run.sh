#!/usr/bin/env bash
# What a run costs: each module program on the default simulated module
# against an empty googletest program built the same way (Release), median
# wall time (hyperfine) and median peak memory (/usr/bin/time -v) side by side
# in one run, and the same with the call trace on. Prints a table of the
# figures and ratios. Settings: BUILD_DIR, RUNS (timed runs per command),
# ROUNDS (timing rounds they are spread over), MEM_RUNS (memory runs per
# command).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
runs=${RUNS:-60}
rounds=${ROUNDS:-6}
mem_runs=${MEM_RUNS:-20}
source "$here/scripts/programs.sh"
mapfile -t programs < <(module_programs)

bash "$here/scripts/install-deps.sh" hyperfine time python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_BENCH=ON \
  -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target empty_program "${programs[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every command starts through env, so each pays the same extra exec; the
# plain runs clear both simulator variables, the traced ones set the trace.
trace_files=("${programs[@]/#/$work/}")
trace_files=("${trace_files[@]/%/.trace}")
names=(empty)
commands=("env -u TAVRIX_SIM_SCENARIO -u TAVRIX_SIM_TRACE $build/bench/empty_program")
for program in "${programs[@]}"; do
  names+=("$program" "$program+trace")
  commands+=("env -u TAVRIX_SIM_SCENARIO -u TAVRIX_SIM_TRACE $build/src/$program"
             "env -u TAVRIX_SIM_SCENARIO TAVRIX_SIM_TRACE=$work/$program.trace $build/src/$program")
done

# Wall time in several rounds of all commands: hyperfine times one command's
# runs in a row, and the machine's load drifts between rounds.
per_round=$(( (runs + rounds - 1) / rounds ))
echo "timing: hyperfine, $rounds rounds of $per_round runs per command" >&2
for ((round = 1; round <= rounds; round++)); do
  # Each run writes its trace to a new file: rewriting a file that has data
  # makes ext4 write it back on close, a wait that is the file system's.
  hyperfine_args=(-N --style none --warmup 2 --runs "$per_round" --export-json "$work/times.$round.json"
                  --prepare "rm -f ${trace_files[*]}")
  for i in "${!names[@]}"; do
    hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}")
  done
  # Its notes on outliers are expected on a shared machine; shown on failure.
  hyperfine "${hyperfine_args[@]}" >/dev/null 2>"$work/hyperfine.err" || {
    cat "$work/hyperfine.err" >&2
    exit 1
  }
done

# Peak memory, the commands taken in turn within each round so that a
# change of load on the machine falls on all of them alike.
echo "memory: /usr/bin/time -v, $mem_runs runs per command" >&2
for ((round = 1; round <= mem_runs; round++)); do
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086  # the command is split into its words on purpose
    /usr/bin/time -v -o "$work/time.out" ${commands[$i]} >/dev/null
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.out" \
      >>"$work/mem.${names[$i]}"
  done
done

traced=()
for program in "${programs[@]}"; do
  if [ -s "$work/$program.trace" ]; then traced+=("$program"); fi
done

python3 - "$work" "$rounds" "${#traced[@]}" "${programs[@]}" <<'PY'
import json, statistics, sys

work, rounds, n_traced, programs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
samples = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/times.{r}.json"))["results"]:
        samples.setdefault(result["command"], []).extend(result["times"])
times = {name: statistics.median(values) * 1000 for name, values in samples.items()}
def mem(name):
    return statistics.median(int(v) for v in open(f"{work}/mem.{name}").read().split())

empty_t, empty_m = times["empty"], mem("empty")
print(f"{'program':<18}{'time ms':>9}{'x empty':>9}{'peak KiB':>10}{'x empty':>9}"
      f"{'trace ms':>10}{'+time':>8}{'trace KiB':>11}{'+mem':>7}")
print(f"{'empty googletest':<18}{empty_t:>9.2f}{1:>9.2f}{empty_m:>10.0f}{1:>9.2f}")
worst_t = worst_m = worst_trace = 0.0
for p in programs:
    t, m = times[p], mem(p)
    tt, tm = times[p + "+trace"], mem(p + "+trace")
    rt, rm = t / empty_t, m / empty_m
    dt, dm = (tt / t - 1) * 100, (tm / m - 1) * 100
    worst_t, worst_m = max(worst_t, rt), max(worst_m, rm)
    worst_trace = max(worst_trace, dt, dm)
    print(f"{p:<18}{t:>9.2f}{rt:>9.2f}{m:>10.0f}{rm:>9.2f}{tt:>10.2f}{dt:>+7.1f}%{tm:>11.0f}{dm:>+6.1f}%")

print()
print(f"aim: program <= 1.3x empty: time {worst_t:.2f}x, memory {worst_m:.2f}x -> "
      + ("met" if max(worst_t, worst_m) <= 1.3 else "MISSED"))
if n_traced == len(programs):
    print(f"aim: trace adds < 10%: worst {worst_trace:+.1f}% -> " + ("met" if worst_trace < 10 else "MISSED"))
else:
    print(f"trace: TAVRIX_SIM_TRACE wrote a trace for {n_traced} of {len(programs)} programs; "
          "the +trace figures are not those of a traced run")
PY
