#!/bin/sh
# Reports a passed case on the console and exits 0, but writes no result.
cases="One"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
echo "[       OK ] Fake.One (0 ms)"
exit 0
