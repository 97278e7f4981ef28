#!/bin/sh
# Passes, and leaves a grandchild behind in a session of its own (a double
# fork, then setsid) that sleeps on with its output elsewhere; writes the
# grandchild's process id to $FAKE_PID_FILE.
cases="One"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
( setsid sh -c 'echo $$ >"$FAKE_PID_FILE.part" && mv "$FAKE_PID_FILE.part" "$FAKE_PID_FILE"; exec sleep 300' \
    </dev/null >/dev/null 2>&1 & )
i=0
while [ ! -e "$FAKE_PID_FILE" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
echo "[       OK ] Fake.One (0 ms)"
write_json One
exit 0
