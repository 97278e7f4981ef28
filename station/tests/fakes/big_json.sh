#!/bin/sh
# Passes, with a JSON result of 9 MiB (valid: the rest is white space).
cases="One"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
echo "[       OK ] Fake.One (0 ms)"
write_json One
head -c 9437184 /dev/zero | tr '\0' ' ' >>"$json_file"
exit 0
