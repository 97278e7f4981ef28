#!/bin/sh
# Lists three cases, then runs and reports two, all passed, exit 0.
cases="One Two Three"
. "$(dirname "$0")/common.sh"
for c in One Two; do
  echo "[ RUN      ] Fake.$c"
  echo "[       OK ] Fake.$c (0 ms)"
done
write_json One Two
exit 0
