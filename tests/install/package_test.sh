#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, checks its control
# fields and contents, runs lintian on it (tests/install/lintian_check.sh),
# unpacks it into a temporary root and runs programs from there (under the
# emulator, if one is given).
# Usage: package_test.sh <build-dir> <architecture> <programs> <full-run>
#                        [emulator...]
#   <programs>: the installed programs, separated by ';'; each must start
#   from the unpacked root; <full-run> is one of them that must also pass.
set -euo pipefail
build=$1 arch=$2 full_run=$4
IFS=';' read -r -a programs <<<"$3"
shift 4
emulator=("$@")
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)

source "$(dirname "$0")/package_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_package "$build" "$work"

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
# This tree links the stand-in library: the package must not pass for the board's.
[ "$(field Package)" = tavrix-acceptance-simulated ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
# From dpkg-shlibdeps: the C and C++ runtimes of the target, by their
# Debian names (a cross build must not name the build machine's packages).
depends=$(field Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for pkg in libc6 libstdc++6; do
  grep -qxF "$pkg" <<<"$depends_names" || fail "Depends lacks $pkg: $depends"
done
grep -q -- '-cross' <<<"$depends" && fail "Depends names cross-toolchain packages: $depends"
# The C++ runtime with a version (its symbols file: the release that brought
# the newest GLIBCXX_ the programs use), the C library from the version the
# programs actually use, not the build machine's.
grep -Eq '(^|, )libstdc\+\+6 \(>= [0-9][^)]*\)' <<<"$depends" || fail "Depends: libstdc++6 without a version: $depends"
# The station sends its runs to the central database and CFX messages to the
# plant's broker: the target's libpq, libpqxx and Qpid Proton C++
# packages, named from their own shlibs (the cross build's sysroot).
if dpkg-deb -c "$deb" | grep '\./usr/bin/acceptance-station$' >/dev/null; then  # reads it all: no SIGPIPE
  for pkg in libpq5 libpqxx-6.4 libqpid-proton-cpp12; do
    grep -qxF "$pkg" <<<"$depends_names" || fail "Depends lacks $pkg, which acceptance-station links: $depends"
  done
fi
summary=$(field Description | sed -n 1p)  # reads it all: no SIGPIPE under pipefail
grep -q 'simulated' <<<"$summary" || fail "summary does not say simulated: $summary"
for program in "${programs[@]}"; do
  grep -q "^   *$program: " <<<"$info" || fail "description does not say what $program checks"
done

# The stand-in in a private folder: no header and no development link that a
# package of the maker's library would also ship.
private=usr/lib/$multiarch/tavrix-acceptance-simulated
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
on_demand=./usr/lib/$multiarch/acceptance-station/station-on-demand.so
if grep -qx -- ./usr/bin/acceptance-station <<<"$contents"; then
  grep -qx -- "$on_demand" <<<"$contents" || fail "package lacks $on_demand, which serve, sync and db load"
fi
for path in "${programs[@]/#/./usr/bin/}" "./$private/libtavrix_sim.so.1" ./usr/bin/tavrix-trace "./$private/libtavrix_trace.so" \
    ./usr/share/doc/tavrix-acceptance-simulated/changelog.gz ./usr/share/doc/tavrix-acceptance-simulated/copyright; do
  grep -qx -- "$path" <<<"$contents" || fail "package lacks $path"
done
# The trace library is preloaded by its path, never linked: no version.
unwanted=$(grep -E '^\./usr/include/|\.so$|^\./usr/lib/[^/]*\.so' <<<"$contents" \
  | grep -vxF -e "./$private/libtavrix_trace.so" -e "$on_demand" || true)
[ -z "$unwanted" ] || fail "package ships what belongs to a package of the device library: $unwanted"

bash "$(dirname "$0")/lintian_check.sh" "$deb"

root=$work/root
dpkg-deb -x "$deb" "$root"
# Over every ELF file of the package (programs, station, libraries);
# readelf says nothing on stdout of the other files.
newest_glibc=$({ find "$root" -type f -exec readelf -V {} + 2>/dev/null || true; } \
  | grep -o 'Name: GLIBC_2\.[0-9]*' | sed 's/.*_//' | sort -uV | tail -n1)
[ -n "$newest_glibc" ] || fail "no GLIBC_ version found in the package's binaries"
grep -Eq "(^|, )libc6 \(>= $newest_glibc\)" <<<"$depends" \
  || fail "Depends: expected libc6 (>= $newest_glibc), the newest GLIBC_ the binaries use: $depends"
# Must find the library in the unpacked root, not in the build tree.
if [ "$arch" = armhf ]; then
  for program in "${programs[@]}"; do
    header=$(readelf -h "$root/usr/bin/$program")
    grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Machine: *ARM' <<<"$header" \
      && grep -q 'hard-float ABI' <<<"$header" || fail "$program is not 32-bit ARM hard-float: $header"
  done
fi
for program in "${programs[@]}"; do
  runpath=$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../lib/$multiarch/tavrix-acceptance-simulated" ] || fail "$program RUNPATH: '$runpath'"
done
for program in "${programs[@]}"; do
  LD_DEBUG=libs "${emulator[@]}" "$root/usr/bin/$program" --gtest_list_tests >"$work/out" 2>"$work/err" \
    || { cat "$work/out" "$work/err" >&2; fail "$program --gtest_list_tests"; }
  if grep -q 'NEEDED.*libtavrix_sim' <<<"$(readelf -d "$root/usr/bin/$program")"; then
    grep -q "init: $root/usr/bin/../lib/$multiarch/tavrix-acceptance-simulated/libtavrix_sim.so.1" "$work/err" \
      || fail "$program did not load the packaged library"
  fi
  grep -q '^[A-Za-z_0-9]*\.$' "$work/out" || fail "$program listed no test case"
done

# The packaged station finds its on-demand library (sync refuses a missing
# configuration with 78; 72 would be the library missing). Natively only:
# under the emulator the station's own libraries (SQLite, libpq) are in the
# build's sysroot, not in the emulator's root; the build tree's station
# finds the library by the same relative path in the target's suite.
if [ -x "$root/usr/bin/acceptance-station" ] && [ ${#emulator[@]} -eq 0 ]; then
  status=0
  "$root/usr/bin/acceptance-station" --config "$work/none.toml" sync >"$work/out" 2>&1 || status=$?
  [ "$status" = 78 ] || { cat "$work/out" >&2; fail "the packaged acceptance-station sync: status $status, expected 78"; }
fi

"${emulator[@]}" "$root/usr/bin/$full_run" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "$full_run from the package"; }
grep -q '^\[  PASSED  \]' "$work/out" || fail "$full_run printed no pass report"
echo "ok: $full_run ran from the unpacked package"

# The trace library from the package: the wrapper finds it beside itself
# (natively it runs the program; an emulator needs the library handed to it).
trace=$work/aio.trace
if [ ${#emulator[@]} -eq 0 ]; then
  "$root/usr/bin/tavrix-trace" -o "$trace" "$root/usr/bin/$full_run" >"$work/out" 2>&1 \
    || { cat "$work/out" >&2; fail "$full_run through the packaged tavrix-trace"; }
else
  "$root/usr/bin/tavrix-trace" -o "$trace" true 2>/dev/null || fail "the packaged tavrix-trace does not find its library"
  TAVRIX_TRACE=$trace "${emulator[@]}" -E LD_PRELOAD="$root/$private/libtavrix_trace.so" "$root/usr/bin/$full_run" \
    >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "$full_run with the packaged trace library"; }
fi
grep -q '^\[tavrix_sim\] [a-z]*#0 construct' "$trace" || fail "the packaged trace library wrote no trace: $(head -3 "$trace")"
echo "ok: $full_run traced by the packaged trace library ($(wc -l <"$trace") calls)"
