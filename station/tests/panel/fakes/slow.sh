#!/bin/sh
# A program whose test cases take a while each (0.4 s), so that a run can
# be watched, reloaded and stopped while it goes; all pass.
cases="One Two Three Four Five Six Seven Eight Nine Ten"
. "$(dirname "$0")/../../fakes/common.sh"
for c in $cases; do
  echo "[ RUN      ] Fake.$c"
  sleep 0.4
  echo "[       OK ] Fake.$c (400 ms)"
done
write_json $cases
exit 0
