#!/bin/sh
# A well-behaved program: two cases, both passed; prints $FAKE_OUTPUT (may
# hold any bytes) between them, as the maker's scripts print theirs.
cases="One Two"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
echo "[       OK ] Fake.One (0 ms)"
printf '%s\n' "${FAKE_OUTPUT:-}"
echo "[ RUN      ] Fake.Two"
echo "[       OK ] Fake.Two (0 ms)"
write_json One Two
exit 0
