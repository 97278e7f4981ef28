#!/bin/sh
# A well-behaved program: two cases, both passed; prints $FAKE_OUTPUT (may
# hold any bytes) and $FAKE_OUTPUT_BYTES x's between them, as the maker's
# scripts print theirs.
cases="One Two"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
echo "[       OK ] Fake.One (0 ms)"
printf '%s\n' "${FAKE_OUTPUT:-}"
head -c "${FAKE_OUTPUT_BYTES:-0}" /dev/zero | tr '\0' x
echo "[ RUN      ] Fake.Two"
echo "[       OK ] Fake.Two (0 ms)"
write_json One Two
exit 0
