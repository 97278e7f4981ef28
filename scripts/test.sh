#!/usr/bin/env bash
# The test command. Builds each tree once and runs every test in it:
#   deps      what the builds and tests need, from Debian's packages
#   sysroot   the station's libraries for the target, unpacked
#   native    the native tree built, its suite run (but memcheck and mutation)
#   mutation  a sample of the mutation run, on the native tree
#   armhf     the tree built for the target (armhf), its suite under qemu-arm
#   gates     sanitizers, ThreadSanitizer, memcheck, fuzzing (scripts/gates.sh;
#             memcheck on the native tree), and the end of static analysis
# Static analysis (the gates' `static`: clang-tidy and cppcheck over the
# native tree's compile commands) starts as soon as the native tree is
# built and runs beside the later phases at the lowest priority, on the
# cores their tests leave idle; the gates phase waits for it.
# At the end, and also when a phase fails: each phase's wall time and the 10
# slowest tests. Every ctest call bounds each test (its TIMEOUT, or a default).
set -euo pipefail
source "$(dirname "$0")/build-common.sh"
armhf_build=${ARMHF_BUILD_DIR:-$here/build-tests-armhf}

# Tests run as root here (namespaces, chroots): one that replaced a device
# of the machine's would break every later test that is not root's.
null_device_intact() {
  [ -c /dev/null ] && return 0
  echo "=== /dev/null is not the null device $1: mend it (rm /dev/null; mknod -m 666 /dev/null c 1 3)" >&2
  return 1
}

phases=()
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "=== phase $name"
  "$@"
  phases+=("$name $((SECONDS - start)) s")
  echo "=== phase $name: $((SECONDS - start)) s"
  null_device_intact "after phase $name"
}

report() {
  local status=$?
  if [ -n "${static_pid:-}" ]; then kill -- -"$static_pid" 2>/dev/null || true; fi
  echo "=== phases: ${phases[*]:-none}; in all $SECONDS s"
  python3 "$here/scripts/slowest-tests.py" --count 10 \
    native="$native_build/junit-native.xml" native="$native_build/junit-native-waits.xml" \
    mutation="$native_build/junit-mutation.xml" armhf="$armhf_build/junit-armhf.xml" \
    armhf="$armhf_build/junit-armhf-waits.xml" sanitize="$asan_build/junit-sanitize.xml" \
    sanitize="$asan_build/junit-sanitize-waits.xml" \
    tsan="$tsan_build/junit-tsan.xml" memcheck="$native_build/junit-memcheck.xml" \
    2>/dev/null || true
  if [ "$status" -ne 0 ]; then echo "=== the test command failed (status $status)"; fi
}
trap report EXIT
null_device_intact "before the first phase"
# A report left by an earlier run would stand in for a run that never came.
rm -f "$native_build"/junit-*.xml "$armhf_build"/junit-*.xml "$asan_build"/junit-*.xml "$tsan_build"/junit-*.xml

# The cross toolchain, the emulator, what the package and drop-in tests use
# (dpkg-deb, dpkg-shlibdeps, lintian, libmodbus, libconfig++, and the
# target's own C and C++ runtime packages, whose symbols files give the armhf
# package's dependencies), the browser the panel's tests drive (Chromium,
# its driver, Selenium for Debian's Python), the PostgreSQL server the
# central records' tests start for themselves (with openssl for their
# certificates), the broker the CFX sender's tests start for themselves
# (RabbitMQ and its AMQP 1.0 plugin) and their consumer (Proton's Python
# binding), promtool (Debian's prometheus) that checks /metrics,
# testssl.sh, sslscan and iproute2 (the deployed tier's scans and private
# network), the gates' tools, ccache, and strace (the files a run opens).
# The exports' tests read the station's JUnit with xmllint and with a real
# consumer from npm
# (test-results-parser, as its lock file pins it, into the gitignored
# node_modules of station/tests/junit_consumer).
deps() {
  bash "$here/scripts/install-deps.sh" g++-arm-linux-gnueabihf qemu-user \
    dpkg-dev file binutils lintian libmodbus-dev libconfig++-dev libxml2-utils \
    libc6:armhf libgcc-s1:armhf libstdc++6:armhf \
    chromium chromium-driver python3-selenium postgresql openssl prometheus \
    valgrind clang clang-tidy cppcheck libclang-rt-14-dev ccache nodejs libmicrohttpd-dev strace \
    rabbitmq-server python3-qpid-proton testssl.sh sslscan iproute2
  command -v npm >/dev/null || bash "$here/scripts/install-deps.sh" npm
  npm ci --prefix "$here/station/tests/junit_consumer" --no-audit --no-fund --ignore-scripts >/dev/null
}
phase deps deps
# ccache is there now; build-common.sh looked before it was.
source "$here/scripts/build-common.sh"
# The station's libraries built for the target, unpacked into the armhf build.
phase sysroot bash "$here/scripts/target-sysroot.sh" "$armhf_build/sysroot" armhf

# The static gate in a process group of its own (job control), so that a
# failing run stops all of it; niced, in the same session, so that the
# phases' tests keep the cores they need.
start_static() {
  static_log=$native_build/static.log
  set -m
  NATIVE_TREE_READY=1 GATES=static nice -n 19 bash "$here/scripts/gates.sh" >"$static_log" 2>&1 &
  static_pid=$!
  set +m
  static_started=$SECONDS
}

finish_static() {
  local status=0 waited=$SECONDS
  wait "$static_pid" || status=$?
  static_pid=
  cat "$static_log"
  echo "=== static analysis: $((SECONDS - static_started)) s beside the other phases, of which $((SECONDS - waited)) s waited for"
  return "$status"
}

native() {
  configure "$native_build" "${native_options[@]}"
  build "$native_build"
  start_static
  # memcheck is a gate below, the mutation run a phase of its own.
  hermetic run_suite "$native_build" native 'memcheck|mutation'
}
phase native native
# A sample of the mutation run (every tenth change; tests/mutation/run.sh).
phase mutation run_ctest "$native_build" mutation -L mutation

armhf() {
  configure "$armhf_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" "${test_tree_options[@]}"
  build "$armhf_build"
  hermetic run_suite "$armhf_build" armhf ''
}
phase armhf armhf

gates() {
  GATES="sanitize tsan memcheck fuzz" bash "$here/scripts/gates.sh"
  finish_static
}
phase gates gates
