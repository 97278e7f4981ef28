#!/bin/sh
# Never ends, ignores SIGTERM, and leaves a second process in its group;
# writes both process ids to $FAKE_PID_FILE once it hangs.
cases="One"
. "$(dirname "$0")/common.sh"
trap '' TERM
echo "[ RUN      ] Fake.One"
sleep 300 &
echo "$$ $!" >"$FAKE_PID_FILE.part" && mv "$FAKE_PID_FILE.part" "$FAKE_PID_FILE"
while :; do sleep 1; done
