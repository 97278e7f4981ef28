#!/bin/sh
# A program that goes on until told: writes its process id to
# $FAKE_PID_FILE once its case runs, then waits for $FAKE_GO_FILE (at most
# $FAKE_WAIT_S seconds, default 60) and passes.
cases="One"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
if [ -n "${FAKE_PID_FILE:-}" ]; then echo "$$" >"$FAKE_PID_FILE.part" && mv "$FAKE_PID_FILE.part" "$FAKE_PID_FILE"; fi
i=0
limit=$(( ${FAKE_WAIT_S:-60} * 20 ))
while [ ! -e "${FAKE_GO_FILE:-/nonexistent}" ] && [ $i -lt $limit ]; do sleep 0.05; i=$((i + 1)); done
echo "[       OK ] Fake.One (0 ms)"
write_json One
exit 0
