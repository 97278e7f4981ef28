#!/usr/bin/env bash
# Reliability gates:
#   sanitize  the test suite (but the load tests) built under ASan and UBSan and run
#   tsan      the station and the panel built under ThreadSanitizer: the
#             station's unit tier and the panel's API tests
#   memcheck  valgrind memcheck of the programs of the native build (label memcheck)
#   static    clang-tidy and cppcheck over every source of the native build
#             (its compile_commands.json); clang-tidy skips the sources it
#             passed before unchanged (scripts/clang-tidy-cached.py)
#   fuzz      a bounded libFuzzer run of the scenario-file parser (clang: a
#             tree of the parser and the fuzz target only)
# The native build is the test command's (scripts/test.sh); run alone, the
# gates configure and build it when it is missing. Stops at the first gate
# that fails; prints each gate's wall time.
# Settings: GATES (the gates to run, default all, in the order above),
# FUZZ_SECONDS (default 30), TIDY_CACHE_DIR, BUILD_DIR (the native build), ASAN_BUILD_DIR,
# TSAN_BUILD_DIR, FUZZ_BUILD_DIR, NATIVE_TREE_READY.
set -euo pipefail
source "$(dirname "$0")/build-common.sh"
source "$here/scripts/programs.sh"
gates=${GATES:-sanitize tsan memcheck static fuzz}
fuzz_seconds=${FUZZ_SECONDS:-30}

bash "$here/scripts/install-deps.sh" valgrind clang clang-tidy cppcheck libclang-rt-14-dev

# Any finding ends the process at once with status 99, which no program
# gives of its own, so a test that expects a failing run (status 1) cannot
# take a finding for it; the programs that tests start inherit the settings.
export ASAN_OPTIONS=halt_on_error=1:exitcode=99:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:exitcode=99:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$here/config/lsan-suppressions.txt:print_suppressions=0
export TSAN_OPTIONS=halt_on_error=1:exitcode=99:second_deadlock_stack=1


# NATIVE_TREE_READY=1: the caller (the test command) has built the native
# tree and may be running tests in it; leave it as it is.
native_tree() {
  if [ "${NATIVE_TREE_READY:-}" = 1 ]; then return; fi
  configure "$native_build" "${native_options[@]}"
  build "$native_build"
}

gate_sanitize() {
  configure "$asan_build" "${sanitizer_options[@]}" -DTAVRIX_SANITIZE=ON
  build "$asan_build"
  # The load tests (label scale) prove nothing more under the sanitizers
  # than the tests of the same code they run beside.
  run_suite "$asan_build" sanitize scale
}

gate_tsan() {
  configure "$tsan_build" "${sanitizer_options[@]}" -DTAVRIX_SANITIZE_THREAD=ON
  local programs
  mapfile -t programs < <(module_programs)
  build "$tsan_build" --target station_unit_tests acceptance-station panel-records-generator "${programs[@]}"
  # The station's unit tier and the panel over HTTP (not the browser's test:
  # its threads are the browser's).
  run_suite "$tsan_build" tsan browser -R '^station\.' -L 'unit|panel'
}

gate_memcheck() {
  native_tree
  run_ctest "$native_build" memcheck -j"$jobs" -L memcheck
}

gate_static() {
  native_tree
  # .clang-tidy at the root holds the checks; every warning is an error.
  # Sources that passed with the same checks, flags and preprocessed text
  # (in this or another clone) are not checked again.
  python3 "$here/scripts/clang-tidy-cached.py" "$native_build" "$here" \
    "^$here/(bench|src|station|tavrix_sim|trace_preload|tests)/" -j "$jobs" >"$native_build/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "$native_build/clang-tidy.log" || cat "$native_build/clang-tidy.log"
    echo "clang-tidy: findings (full log: $native_build/clang-tidy.log)"
    return 1
  }
  tail -n 1 "$native_build/clang-tidy.log"
  # From the root, with the database named relative to it, cppcheck names
  # files relative to the root, as the suppressions do.
  local database
  database=$(realpath --relative-to="$here" "$native_build/compile_commands.json")
  (cd "$here" && cppcheck --project="$database" --library=googletest \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppressions-list="$here/config/cppcheck-suppressions.txt" \
    --template='{file}:{line}: {severity}: {message} [{id}]' \
    --error-exitcode=1 -q -j"$jobs")
  echo "cppcheck: no findings"
}

gate_fuzz() {
  # libFuzzer comes with clang only. The sanitizer tree stays GCC's: there
  # the trace library, preloaded into programs without the sanitizers
  # (/bin/sh), brings the sanitizer's runtime along, which clang's static
  # runtime does not. This tree builds the parser and the target alone.
  configure "$fuzz_build" "${sanitizer_options[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTAVRIX_SANITIZE=ON \
    -DTAVRIX_BUILD_FUZZ=ON -DTAVRIX_BUILD_TESTS=OFF
  build "$fuzz_build" --target scenario_fuzzer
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
