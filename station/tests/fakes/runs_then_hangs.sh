#!/bin/sh
# Runs the real program $FAKE_WRAPPED with its arguments; then, unless it
# was only asked for its list, never ends, leaving a second process in its
# group, and writes both process ids to $FAKE_PID_FILE (as hang.sh, but
# SIGTERM ends it).
"$FAKE_WRAPPED" "$@"
status=$?
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then exit $status; fi
done
sleep 300 &
echo "$$ $!" >"$FAKE_PID_FILE.part" && mv "$FAKE_PID_FILE.part" "$FAKE_PID_FILE"
while :; do sleep 1; done
