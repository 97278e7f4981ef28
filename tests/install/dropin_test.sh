#!/usr/bin/env bash
# The device library as a drop-in: installs the stand-in alone (component
# "device") into a temporary prefix, builds the programs in a separate tree
# with -DTAVRIX_ROOT=<prefix>, and checks that they link and load that
# library (with libmodbus and libconfig++ on their link line, and wiringPi
# on base_acceptance's) and pass; runs them with the call trace library
# preloaded in front of that library, whose own trace must agree with it
# call for call; then lints that tree's package.
# Usage: dropin_test.sh <source-dir> <build-dir> <programs> <module-programs>
#                       <trace-library> <scenario>...
#   lists separated by ';'; the module programs are run in full, on a good
#   module and on each scenario file.
set -euo pipefail
source=$1 build=$2 trace_library=$5
IFS=';' read -r -a programs <<<"$3"
IFS=';' read -r -a module_programs <<<"$4"
shift 5
scenarios=("$@")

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
cmake -S "$source" -B "$dropin" -DCMAKE_BUILD_TYPE=Debug -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_STATION=OFF \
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

# The seam: the trace library in front of the installed library. Both
# traces agree call for call, but for the stand-in's fault= marks and the
# register reads it left untouched, which the trace library (unable to see
# an unchanged buffer written) shows as stored=<what the buffer holds>.
agree() {
  awk 'NR == FNR { standin[FNR] = $0; n = FNR; next }
       { sub(/ fault=[^ ]+$/, "", standin[FNR]); line = standin[FNR]
         if ($0 != line) {
           untouched = line ~ /Register reg=[0-9]+ -> -?[0-9]+ untouched$/
           sub(/ untouched$/, "", line); own = $0; sub(/ stored=[0-9]+$/, "", own)
           if (!untouched || own != line) { printf "line %d:\n  stand-in:      %s\n  trace library: %s\n", FNR, standin[FNR], $0; bad = 1 }
         }
         m = FNR }
       END { if (m != n) { printf "%d lines from the stand-in, %d from the trace library\n", n, m; bad = 1 }
             exit bad }' "$1" "$2"
}
for scenario in "" "${scenarios[@]}"; do
  for program in "${module_programs[@]}"; do
    rm -f "$work/standin.trace" "$work/library.trace"
    status=0
    TAVRIX_SIM_SCENARIO=$scenario TAVRIX_SIM_TRACE=$work/standin.trace TAVRIX_TRACE=$work/library.trace \
      LD_PRELOAD=$trace_library "$dropin/src/$program" >"$work/out" 2>&1 || status=$?
    [ "$status" -le 1 ] || { cat "$work/out" >&2; fail "$program with the trace library ($scenario): status $status"; }
    [ -s "$work/library.trace" ] || fail "$program ($scenario): the trace library wrote nothing"
    agree "$work/standin.trace" "$work/library.trace" >&2 \
      || fail "$program ($scenario): the traces differ"
  done
  echo "ok: traces agree on ${scenario:-a good module} ($(wc -l <"$work/library.trace") calls of the last program)"
done

# The package of a drop-in build (the station left out: it does not load
# the device library): the programs alone, named for the board.
cpack -G DEB -B "$work/package" --config "$dropin/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack of the drop-in tree"; }
deb=$(echo "$work"/package/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = tavrix-acceptance ] || fail "drop-in package: $(dpkg-deb -f "$deb" Package)"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
unwanted=$(grep -E 'libtavrix_sim|/usr/include/|acceptance-station' <<<"$contents" || true)
[ -z "$unwanted" ] || fail "drop-in package ships what is not its own: $unwanted"
for path in ./usr/bin/tavrix-trace "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tavrix-acceptance/libtavrix_trace.so"; do
  grep -qxF -- "$path" <<<"$contents" || fail "drop-in package lacks $path"
done
bash "$(dirname "$0")/lintian_check.sh" "$deb"
