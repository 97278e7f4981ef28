# shellcheck shell=bash
# What the package's tests share; sourced (package_test.sh, service_test.sh):
#   fail MESSAGE             says it and ends the test
#   make_package BUILD WORK  the one .deb that cpack makes of the build tree
#                            BUILD, in WORK; sets deb and says its name
fail() { echo "FAIL: $*" >&2; exit 1; }

make_package() {
  local build=$1 work=$2
  cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack"; }
  local debs=("$work"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
  deb=${debs[0]}
  echo "package: $(basename "$deb")"
}
