#!/usr/bin/env bash
# Takes the dashboard's screenshots in doc/ anew (1280x900 and 800x480): the
# dashboard browser test over its hand-counted records, in headless Chromium,
# keeps them. Uses the test tree (BUILD_DIR, default build-tests), building
# what the test needs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/build-common.sh"
build=$native_build

[ -f "$build/CMakeCache.txt" ] || configure "$build" "${native_options[@]}"
source "$here/scripts/programs.sh"
mapfile -t programs < <(all_programs)
build "$build" --target acceptance-station panel-records-generator "${programs[@]}" >/dev/null
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
# The test's own command line (its arguments as CMake gives them), with the
# screenshots sent here (the last --artefacts counts).
command=$(ctest --test-dir "$build" -N -V -R '^station\.panel_dashboard_browser_test$' |
          sed -n 's/^[0-9]*: Test command: //p')
[ -n "$command" ] || { echo "no dashboard browser test in $build (chromium and selenium needed)" >&2; exit 2; }
eval "set -- $command"
# ctest gives the test its support package's path; so does this.
PYTHONPATH=$here/tests "$@" --artefacts "$shots"
cp "$shots"/dashboard-1280x900.png "$shots"/dashboard-800x480.png "$here/doc/"
echo "doc/dashboard-1280x900.png and doc/dashboard-800x480.png written"
