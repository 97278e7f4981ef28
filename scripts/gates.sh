#!/usr/bin/env bash
# Reliability gates, each in a build of its own:
#   sanitize  the test suite (but the load tests) built and run under ASan and UBSan
#   memcheck  valgrind memcheck of the programs (ctest label memcheck)
#   static    clang-tidy and cppcheck over every source of a build
#   fuzz      a bounded libFuzzer run of the scenario-file parser
# Stops at the first gate that fails; prints each gate's wall time.
# Settings: GATES (the gates to run, default all, in the order above),
# FUZZ_SECONDS (default 30), ASAN_BUILD_DIR, CHECK_BUILD_DIR, FUZZ_BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
asan_build=${ASAN_BUILD_DIR:-$here/build-asan}
check_build=${CHECK_BUILD_DIR:-$here/build-tidy}
fuzz_build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
gates=${GATES:-sanitize memcheck static fuzz}
fuzz_seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

bash "$here/scripts/install-deps.sh" valgrind clang clang-tidy cppcheck libclang-rt-14-dev

# Any finding ends the process at once with status 99, which no program
# gives of its own, so a test that expects a failing run (status 1) cannot
# take a finding for it; the programs that tests start inherit the settings.
export ASAN_OPTIONS=halt_on_error=1:exitcode=99:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:exitcode=99:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$here/config/lsan-suppressions.txt:print_suppressions=0

gate_sanitize() {
  cmake -S "$here" -B "$asan_build" -DTAVRIX_SANITIZE=ON -DTAVRIX_WERROR=ON >/dev/null
  cmake --build "$asan_build" -j"$jobs"
  # The load tests (label scale) prove nothing more under the sanitizers
  # than the tests of the same code they run beside.
  ctest --test-dir "$asan_build" --output-on-failure --no-tests=error -j"$jobs" -LE scale
}

# The memcheck and static gates share one ordinary build.
configure_check_build() {
  cmake -S "$here" -B "$check_build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DTAVRIX_WERROR=ON -DTAVRIX_BUILD_BENCH=ON >/dev/null
  cmake --build "$check_build" -j"$jobs"
}

gate_memcheck() {
  configure_check_build
  ctest --test-dir "$check_build" -L memcheck --output-on-failure --no-tests=error -j"$jobs"
}

gate_static() {
  configure_check_build
  # .clang-tidy at the root holds the checks; every warning is an error.
  run-clang-tidy -p "$check_build" -quiet -j"$jobs" "^$here/(bench|src|station|tavrix_sim|trace_preload|tests)/" \
    >"$check_build/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "$check_build/clang-tidy.log" || cat "$check_build/clang-tidy.log"
    echo "clang-tidy: findings (full log: $check_build/clang-tidy.log)"
    return 1
  }
  echo "clang-tidy: no findings"
  # From the root, with the database named relative to it, cppcheck names
  # files relative to the root, as the suppressions do.
  local database
  database=$(realpath --relative-to="$here" "$check_build/compile_commands.json")
  (cd "$here" && cppcheck --project="$database" --library=googletest \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppressions-list="$here/config/cppcheck-suppressions.txt" \
    --template='{file}:{line}: {severity}: {message} [{id}]' \
    --error-exitcode=1 -q -j"$jobs")
  echo "cppcheck: no findings"
}

gate_fuzz() {
  cmake -S "$here" -B "$fuzz_build" -DCMAKE_CXX_COMPILER=clang++ -DTAVRIX_SANITIZE=ON \
    -DTAVRIX_BUILD_FUZZ=ON -DTAVRIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$fuzz_build" -j"$jobs" --target scenario_fuzzer
  # Seeded from the tests' scenario files (good and bad) and the crash cases
  # of fuzz/crashes/, which are only read; new inputs go to a scratch
  # corpus, and a crashing one is kept in the build's artifacts/ to be added
  # to fuzz/crashes/.
  local scratch="$fuzz_build/corpus" artifacts="$fuzz_build/artifacts"
  local seeds=("$here/tests/scenarios")
  if [ -d "$here/fuzz/crashes" ]; then seeds+=("$here/fuzz/crashes"); fi
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  "$fuzz_build/fuzz/scenario_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
    -dict="$here/fuzz/scenario.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$scratch" "${seeds[@]}"
}

summary=()
for gate in $gates; do
  echo "=== gate $gate"
  start=$SECONDS
  "gate_$gate"
  summary+=("$gate $((SECONDS - start)) s")
  echo "=== gate $gate passed in $((SECONDS - start)) s"
done
echo "=== all gates passed: ${summary[*]}"
