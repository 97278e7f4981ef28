#!/usr/bin/env bash
# The CFX sender: messages per second to a real broker (RabbitMQ on
# loopback, started and stopped by the bench), and what [cfx] adds to a run
# (the run path queues its messages in its own transactions; the sending is
# another process). Settings: BUILD_DIR, PAIRS (default 30), RUNS (default
# 5000, five messages each), RECORDS_DIR (default a folder under /var/tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
bash "$here/scripts/install-deps.sh" python3 rabbitmq-server python3-qpid-proton libqpid-proton-cpp12-dev
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target acceptance-station station_on_demand >/dev/null
work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/cfx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "records in $work; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
/usr/bin/python3 "$here/bench/cfx_bench.py" "$build" "$work" "${PAIRS:-30}" "${RUNS:-5000}"
