#!/usr/bin/env bash
# Exports of a production's worth of records: COUNT (100 000) generated runs,
# exported in each format from the command line (`export -o`) and from the
# panel (`GET /export/FORMAT`). For each: runs per second, and the peak
# resident memory of the process that wrote it (the command, or `serve`,
# whose peak is read before and after). Release build in build-bench-panel
# (shared with panel.sh). Settings: COUNT, RECORDS_DIR (where the records
# go; default under /var/tmp, on disk), BASE_BUILD_DIR (a tree of another
# version, built already: each row is measured with it too, on the same
# records in the same run, its figures first; a line says so if the
# exports of the two differ in a byte).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/generated_records.sh"
build=${BUILD_DIR:-$here/build-bench-panel}
count=${COUNT:-100000}

bash "$here/scripts/install-deps.sh" curl time
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target acceptance-station panel-records-generator >/dev/null

work=$(mktemp -d "${RECORDS_DIR:-/var/tmp}/export-bench.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf 'station = "bench"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9-]+$"\n' >"$work/station.toml"
printf '[[plans]]\nname = "aio"\ntimeout_s = 60\nprograms = ["/bin/true"]\n' >>"$work/station.toml"

generate_records "$build/station/tests/panel/panel-records-generator" "$count" "$work/records.db"

kib_of() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$2/status"; }
rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
trees=("$build")
if [ -n "${BASE_BUILD_DIR:-}" ]; then trees=("$BASE_BUILD_DIR" "$build"); fi

echo "| tree | format | from | runs/s | peak resident memory | size |"
echo "|---|---|---|---|---|---|"
for tree in "${trees[@]}"; do
  station=("$tree/station/acceptance-station" --config "$work/station.toml")
  for format in junit json csv; do
    /usr/bin/time -f '%e %M' -o "$work/time" "${station[@]}" export --format "$format" -o "$work/out.$format"
    read -r seconds kib <"$work/time"
    echo "| $tree | $format | command line | $(rate "$seconds") | $((kib / 1024)) MiB | $(du -h "$work/out.$format" | cut -f1) |"
    sha256sum <"$work/out.$format" >>"$work/digests.$format.command"
  done
done

for tree in "${trees[@]}"; do
  station=("$tree/station/acceptance-station" --config "$work/station.toml")
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    "${station[@]}" serve --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
  server=$!
  for _ in $(seq 100); do grep -q 'panel on' "$work/serve.out" && break; sleep 0.1; done
  port=$(sed -n 's#.*panel on http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$work/serve.out")
  echo "| $tree | (serve idle) | panel | | $(($(kib_of VmRSS "$server") / 1024)) MiB | |"
  for format in junit json csv; do
    seconds=$(curl -sS --noproxy '*' -o "$work/out.$format" -w '%{time_total}' "http://127.0.0.1:$port/export/$format")
    echo "| $tree | $format | panel | $(rate "$seconds") | $(($(kib_of VmHWM "$server") / 1024)) MiB (peak so far) |" \
         "$(du -h "$work/out.$format" | cut -f1) |"
    sha256sum <"$work/out.$format" >>"$work/digests.$format.panel"
  done
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
done
# Every tree, from either side, wrote the very same bytes.
for digests in "$work"/digests.*; do
  if [ "$(sort -u "$digests" | wc -l)" -ne 1 ]; then echo "${digests#"$work"/digests.}: the trees' exports differ"; fi
done
