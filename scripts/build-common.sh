# Sourced by test.sh and gates.sh: how this project configures its builds and
# runs ctest, in one place, so that the gates reuse the test command's trees
# instead of building their own.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# The native tree: the suite, the benchmark's program (so that static
# analysis sees its source too) and the compile commands that the mutation
# run and static analysis read.
native_build=${BUILD_DIR:-$here/build-tests}
# The test trees keep line tables only (-g1): enough for valgrind's and the
# sanitizers' reports and for a backtrace, at a quarter less compile time
# than full debug information. Users' builds keep the project's default
# (RelWithDebInfo, -O2 -g); the code is the same, and the packages are
# stripped either way. The test code itself (not what it tests) builds at
# -O0 in every test tree: a fifth less compile time for the native tree,
# and the programs, the library and the station are still built as they
# ship.
test_code_options=(-DTAVRIX_TEST_CODE_FLAGS=-O0)
test_tree_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                   "${test_code_options[@]}")
native_options=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTAVRIX_BUILD_BENCH=ON "${test_tree_options[@]}")
# The sanitizer trees at -O1, as the sanitizers' guides advise: the reports
# stay exact, and they compile in about half the time of -O2 -g.
sanitizer_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                   "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "${test_code_options[@]}")
# The gates' trees (scripts/gates.sh).
asan_build=${ASAN_BUILD_DIR:-$here/build-asan}
tsan_build=${TSAN_BUILD_DIR:-$here/build-tsan}
fuzz_build=${FUZZ_BUILD_DIR:-$here/build-fuzz}

# A hung test fails after this many seconds even where it has no TIMEOUT of
# its own (every test has one; tests/CMakeLists.txt checks it).
ctest_default_timeout=${CTEST_DEFAULT_TIMEOUT:-600}

# ccache when it is there, its cache outside the clone; paths under the
# clone hash relative to it, so that another clone of the same sources hits.
# CMake takes the launcher from the environment, so the trees that tests
# configure themselves (the drop-in build) use it too.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  # The compiler's own dependency list (-MD, as CMake asks for it) instead
  # of a second run of the preprocessor on every miss: on an empty cache
  # that run cost 4 to 8% of each compile.
  export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
fi

# configure <build folder> [cmake options]: every build of ours has -Werror.
configure() {
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -DTAVRIX_WERROR=ON "$@" >/dev/null
}

build() {
  cmake --build "$1" -j"$jobs" "${@:2}"
}

# run_ctest <build folder> <report name> [ctest options]: the JUnit report
# goes to <build folder>/junit-<report name>.xml for the slowest-tests list.
run_ctest() {
  local dir=$1 report=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout "$ctest_default_timeout" \
    --output-junit "$dir/junit-$report.xml" "$@"
}

# run_suite <build folder> <report name> <labels left out> [ctest options]:
# the tree's tests, but those with a label the regex names (empty: none),
# each test on its own slot of the cores. The tests that mostly wait (label
# waits: stations falling silent, connections timing out) run beside them in
# a ctest of their own, so that they hold no slot that a test which needs
# the cores could have; their report is <report name>-waits.
run_suite() {
  local dir=$1 report=$2 left_out=$3
  shift 3
  local waits_log=$dir/ctest-$report-waits.log waits_pid= status=0
  if ctest --test-dir "$dir" -N -L waits ${left_out:+-LE "$left_out"} "$@" | grep -q '^Total Tests: [1-9]'; then
    run_ctest "$dir" "$report-waits" -j4 -L waits ${left_out:+-LE "$left_out"} "$@" >"$waits_log" 2>&1 &
    waits_pid=$!
  fi
  run_ctest "$dir" "$report" -j"$jobs" -LE "${left_out:+$left_out|}waits" "$@" || status=$?
  if [ -n "$waits_pid" ]; then
    wait "$waits_pid" || status=$?
    echo "=== the tests that mostly wait, beside the others:"
    cat "$waits_log"
  fi
  return "$status"
}

# The simulator's settings left in the shell (here unusable ones) reach no
# test: the suite is hermetic. Runs the command with them set.
hermetic() {
  TAVRIX_SIM_SCENARIO=/nonexistent/bad.json TAVRIX_SIM_TRACE=stderr "$@"
}
