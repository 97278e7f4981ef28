# shellcheck shell=bash
# Sourced by the benchmarks of the station's records (panel.sh, export.sh).
# generate_records <generator> <count> <records file>: COUNT random runs
# (two plans, 90 days up to today) written by the records generator where
# every commit's fsync is free (TMPFS_DIR, default /dev/shm), then copied to
# the records file; says how long it took and how large they are.
generate_records() {
  local generator=$1 count=$2 records=$3 scratch start=$SECONDS
  scratch=$(mktemp -d "${TMPFS_DIR:-/dev/shm}/records-bench.XXXXXX" 2>/dev/null || mktemp -d)
  "$generator" "$scratch/records.db" --random "$count" --seed 1 --days 90 --until "$(date -u +%F)" >&2
  cp "$scratch/records.db" "$records"
  rm -rf "$scratch"
  echo "generated $count runs in $((SECONDS - start)) s: $(du -h "$records" | cut -f1)" >&2
}
