#!/bin/sh
# private-network.sh COMMAND [ARG...]: runs a test in a network namespace
# of its own, with nothing in it but its loopback, so that a server the test
# lets listen on every address (0.0.0.0, [::]: the panel off loopback) can
# be reached from inside the namespace alone, never from the machine's
# network. Root makes the namespace; another user makes it inside a user
# namespace of its own where the kernel allows that, and otherwise the test
# is skipped (status 77), not passed.
set -eu
if [ "$(id -u)" -eq 0 ]; then
  set -- unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
elif unshare --net --map-root-user true 2>/dev/null; then
  set -- unshare --net --map-root-user -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
else
  echo "skipped: no network namespace of its own can be made here (unshare --net)"
  exit 77
fi
exec "$@"
