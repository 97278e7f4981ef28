#!/usr/bin/env bash
# The dashboard with a production's worth of records: COUNTS (a list of
# sizes, default COUNT or 100 000) generated runs of two plans over 90 days
# ending today, each size in turn, then the median
# and 90th percentile time of the pages over HTTP on loopback: /stats for
# its default period (30 days) and for all 90 days, /api/stats, and unit
# pages of units with one to three attempts; beside them the server's CPU
# time per request, which a busy machine does not inflate. Release build in
# build-bench-panel. Settings: COUNTS, REQUESTS (per page, default 40),
# RECORDS_DIR (where the records go; default under /var/tmp, on disk),
# RECORDS_CACHE (a folder: records-COUNT.db there is taken instead of
# generating, and a generated one is kept there; millions of runs take
# many minutes to write).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/generated_records.sh"
build=${BUILD_DIR:-$here/build-bench-panel}
counts=${COUNTS:-${COUNT:-100000}}
requests=${REQUESTS:-40}

bash "$here/scripts/install-deps.sh" python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target acceptance-station panel-records-generator aio_acceptance relay_acceptance >/dev/null

work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/panel-bench.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
{
  echo 'station = "bench"'
  echo 'database = "records.db"'
  echo 'serial_pattern = "^[A-Z0-9-]+$"'
  for plan in aio relay; do
    printf '[[plans]]\nname = "%s"\ntimeout_s = 60\nprograms = ["%s"]\n' "$plan" "$build/src/${plan}_acceptance"
  done
} >"$work/station.toml"

measure() {
local count=$1
cached=${RECORDS_CACHE:+$RECORDS_CACHE/records-$count.db}
if [ -n "$cached" ] && [ -f "$cached" ]; then
  cp "$cached" "$work/records.db"
  echo "took $count runs from $cached: $(du -h "$work/records.db" | cut -f1)" >&2
else
  generate_records "$build/station/tests/panel/panel-records-generator" "$count" "$work/records.db"
  if [ -n "$cached" ]; then cp "$work/records.db" "$cached"; fi
fi

env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
  "$build/station/acceptance-station" --config "$work/station.toml" serve --listen 127.0.0.1:0 >"$work/serve.out" 2>&1 &
server=$!
# Records of an older schema are migrated first: the figures are filled.
start=$SECONDS
for _ in $(seq 6000); do
  grep -q 'panel on' "$work/serve.out" && break
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.out" >&2; exit 1; }
  sleep 0.1
done
echo "panel up in $((SECONDS - start)) s" >&2
port=$(sed -n 's#.*panel on http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$work/serve.out")

/usr/bin/python3 - "$port" "$requests" "$work/records.db" "$server" <<'PY'
import http.client, os, sqlite3, statistics, sys, time, datetime
port, requests, database, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def cpu_seconds():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
total = db.execute("SELECT COUNT(*) FROM runs").fetchone()[0]
serials = [r[0] for r in db.execute(
    "SELECT serial FROM runs GROUP BY serial ORDER BY MAX(attempt) DESC, serial LIMIT %d" % requests)]
since = (datetime.date.today() - datetime.timedelta(days=90)).isoformat()
def timed(path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    t0 = time.perf_counter()
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    took = time.perf_counter() - t0
    assert r.status == 200, (path, r.status, body[:200])
    return took * 1000, len(body)
pages = [("/stats (30 days)", lambda i: "/stats"),
         ("/stats (90 days)", lambda i: "/stats?since=" + since),
         ("/api/stats (90 days)", lambda i: "/api/stats?since=" + since),
         ("/units/<serial>", lambda i: "/units/" + serials[i % len(serials)])]
print("records: %d runs; %d requests per page, one at a time" % (total, requests))
print("load average before: %.1f (2 cores)" % os.getloadavg()[0])
print("%-22s %9s %9s %12s %10s" % ("page", "median ms", "p90 ms", "CPU ms/req", "size KiB"))
for name, path in pages:
    timed(path(0))  # warm the page cache
    cpu = cpu_seconds()
    samples = [timed(path(i)) for i in range(requests)]
    cpu = (cpu_seconds() - cpu) * 1000 / requests
    times = sorted(t for t, _ in samples)
    print("%-22s %9.1f %9.1f %12.1f %10.0f" % (name, statistics.median(times), times[int(len(times) * 0.9) - 1],
                                                cpu, samples[0][1] / 1024))
print("load average after: %.1f" % os.getloadavg()[0])
PY
kill "$server"
wait "$server" 2>/dev/null || true
server=
rm -f "$work"/records.db*
}

for count in $counts; do measure "$count"; done
