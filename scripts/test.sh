#!/usr/bin/env bash
# Builds everything with the test suite and runs it with ctest twice: built
# for this machine, and built for the target (armhf) with every program and
# test binary run under qemu-arm. Prints each phase's wall time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-tests}
armhf_build=${ARMHF_BUILD_DIR:-$here/build-tests-armhf}
jobs=$(nproc)

phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "=== phase $name: $((SECONDS - start)) s"
}

build_and_test() {
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -DTAVRIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # memcheck has a gate of its own below, the mutation run a phase.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" -LE 'memcheck|mutation'
}

# The suite is hermetic: settings of the stand-in library left in the shell
# (here unusable ones) reach no test. The native phase runs with them.
hermetic() {
  TAVRIX_SIM_SCENARIO=/nonexistent/bad.json TAVRIX_SIM_TRACE=stderr "$@"
}

# The cross toolchain, the emulator, what the package and drop-in tests use
# (dpkg-deb, dpkg-shlibdeps, lintian, libmodbus, libconfig++, and the
# target's own C and C++ runtime packages, whose symbols files give the armhf
# package's dependencies), and the browser the panel's tests drive
# (Chromium, its driver, Selenium for Debian's Python), and the PostgreSQL
# server the central records' tests start for themselves (with openssl for
# their certificates).
phase deps bash "$here/scripts/install-deps.sh" g++-arm-linux-gnueabihf qemu-user \
  dpkg-dev file binutils lintian libmodbus-dev libconfig++-dev libxml2-utils \
  libc6:armhf libgcc-s1:armhf libstdc++6:armhf \
  chromium chromium-driver python3-selenium postgresql openssl
# The station's libraries built for the target, unpacked into the armhf build.
phase sysroot bash "$here/scripts/target-sysroot.sh" "$armhf_build/sysroot" armhf
phase native hermetic build_and_test "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# A sample of the mutation run (every tenth change; tests/mutation/run.sh).
phase mutation ctest --test-dir "$build" --output-on-failure --no-tests=error -L mutation
phase armhf build_and_test "$armhf_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake"

# Reliability gates: sanitizers, memcheck, static analysis, bounded fuzzing.
phase gates bash "$here/scripts/gates.sh"
