#!/usr/bin/env bash
# The device library as a drop-in: installs the stand-in alone (component
# "device") into a temporary prefix, builds the programs in a separate tree
# with -DTAVRIX_ROOT=<prefix>, and checks that they link and load that
# library (with libmodbus and libconfig++ on their link line, and wiringPi
# on base_acceptance's) and pass; then lints that tree's package.
# Usage: dropin_test.sh <source-dir> <build-dir> <programs> <module-programs>
#   lists separated by ';'; the module programs are run in full.
set -euo pipefail
source=$1 build=$2
IFS=';' read -r -a programs <<<"$3"
IFS=';' read -r -a module_programs <<<"$4"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix

cmake --install "$build" --component device --prefix "$prefix" >/dev/null
[ -f "$prefix/include/libtavrix/tavrix_modul.h" ] || fail "no headers in the prefix"
[ ! -e "$prefix/bin" ] || fail "component device installed programs"
# An empty wiringPi beside it: found, so on base_acceptance's link line only.
c++ -shared -o "$prefix/lib/libwiringPi.so" -x c++ /dev/null

dropin=$work/build
cmake -S "$source" -B "$dropin" -DCMAKE_BUILD_TYPE=Debug -DTAVRIX_BUILD_TESTS=OFF \
  -DTAVRIX_ROOT="$prefix" -DTAVRIX_DEVICE_LIBRARY_NAME=tavrix_sim >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; fail "configure with TAVRIX_ROOT"; }
cmake --build "$dropin" -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build"; }
built_standin=$(find "$dropin" -name 'libtavrix_sim.so*')
[ -z "$built_standin" ] || fail "the stand-in was built in the drop-in tree: $built_standin"

for program in "${programs[@]}"; do
  binary=$dropin/src/$program
  # The link line names them; the linker may leave out of the binary what
  # it does not call.
  link_line=$(cat "$dropin/src/CMakeFiles/$program.dir/link.txt")
  for lib in "$prefix/lib/libtavrix_sim.so" /libmodbus.so /libconfig++.so; do
    grep -qF -- "$lib" <<<"$link_line" || fail "$program's link line lacks $lib: $link_line"
  done
  wiringpi=absent
  grep -qF -- "wiringPi" <<<"$link_line" && wiringpi=present
  [ "$wiringpi" = "$([ "$program" = base_acceptance ] && echo present || echo absent)" ] \
    || fail "wiringPi $wiringpi on $program's link line"
done

for program in "${module_programs[@]}"; do
  loaded=$(ldd "$dropin/src/$program")
  grep -qF "$prefix/lib/libtavrix_sim.so" <<<"$loaded" || fail "$program does not load the prefix's library: $loaded"
  "$dropin/src/$program" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "$program against the drop-in"; }
  echo "ok: $program ($(grep -c '^\[       OK \]' "$work/out") test cases passed)"
done

# The package of a drop-in build: the programs alone, named for the board.
cpack -G DEB -B "$work/package" --config "$dropin/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack of the drop-in tree"; }
deb=$(echo "$work"/package/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = tavrix-acceptance ] || fail "drop-in package: $(dpkg-deb -f "$deb" Package)"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
unwanted=$(grep -E 'libtavrix|/usr/include/' <<<"$contents" || true)
[ -z "$unwanted" ] || fail "drop-in package ships the device library: $unwanted"
bash "$(dirname "$0")/lintian_check.sh" "$deb"
