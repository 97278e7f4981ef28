#!/usr/bin/env bash
# Rewrites the expected call traces (<program>.trace) and check tables
# (<program>.checks.tsv) in this folder from a build's programs, after a
# deliberate change of a program or of the trace format:
#
#   bash tests/golden/regenerate.sh [<build folder>]     (default: build)
#
# Review the difference (git diff tests/golden) before committing it: these
# files are what the tests hold the programs to.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
tests=$build/tests
for binary in golden_trace_test check_sweep_test; do
  if [[ ! -x $tests/$binary ]]; then
    echo "regenerate.sh: $tests/$binary not found; build first (cmake --build $build)" >&2
    exit 2
  fi
done
# The traces first: the sweep reads them. Both report the old files'
# differences as failures, which is expected here.
"$tests/golden_trace_test" --gtest_brief=1 --write-golden="$here" >/dev/null || true
"$tests/check_sweep_test" --gtest_brief=1 --write-golden="$here" >/dev/null || true
# Written again from the new traces: passes now, or the programs changed
# between runs.
"$tests/golden_trace_test" --gtest_brief=1 && "$tests/check_sweep_test" --gtest_brief=1
git -C "$here" status --short -- .
