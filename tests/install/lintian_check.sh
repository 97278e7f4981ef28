#!/usr/bin/env bash
# Runs lintian on a Debian package and prints its report: fails on any error
# or warning that the package's own override file (each override with its
# reason) does not cover, and when lintian cannot check the package at all.
# Usage: lintian_check.sh <package.deb>
set -uo pipefail
deb=$1
# Exit status: only whether lintian could check it (with --show-overrides,
# overridden tags would count for --fail-on); the tags decide below.
report=$(lintian --fail-on none --show-overrides "$deb" 2>&1)
status=$?
# Its complaint about running as root is not about the package.
report=$(grep -v 'running with root privileges is not recommended' <<<"$report")
echo "lintian $(basename "$deb") (exit $status):"
[ -z "$report" ] || sed 's/^/  /' <<<"$report"
if [ "$status" -ne 0 ] || grep -qE '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian: errors or warnings not overridden, or the package could not be checked" >&2
  exit 1
fi
echo "ok: lintian, no error and no warning left"
