#!/usr/bin/env bash
# `serve`'s resident memory on the build machine and on the target (armhf,
# under qemu-arm): idle, then during a run of the simulated build's "aio"
# plan started with POST /api/runs. For each: VmRSS and VmHWM of the serve
# process. Under qemu-arm that process is the emulator with the program in
# it, so its figures hold the emulator's own memory (its translated code
# too); beside them the target's own part: the resident pages inside the
# guest's address space (from /proc/PID/smaps, the space's base as qemu
# logs it with -d page). Trees: the native Release tree build-bench-panel
# (shared with panel.sh) and the cross tree build-bench-armhf
# (NATIVE_BUILD_DIR, ARMHF_BUILD_DIR; built if missing, the cross one's
# target libraries by scripts/target-sysroot.sh). Then, with STREAMS
# (100) event streams open on /events and read, RUNS (1000; under qemu-arm
# ARMHF_RUNS, 100) runs one after another, and the same figures after them.
# Settings: IDLE_S (how long idle before reading, 3 s), BASE_BUILD_DIR (a
# native Release tree of another version, built already: measured first,
# as "base").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=${NATIVE_BUILD_DIR:-$here/build-bench-panel}
armhf=${ARMHF_BUILD_DIR:-$here/build-bench-armhf}
idle_s=${IDLE_S:-3}
streams=${STREAMS:-100}
runs=${RUNS:-1000}
armhf_runs=${ARMHF_RUNS:-100}
source "$here/scripts/programs.sh"
mapfile -t programs < <(all_programs)
targets=(acceptance-station "${programs[@]}")

bash "$here/scripts/install-deps.sh" curl python3 qemu-user g++-arm-linux-gnueabihf \
  libc6:armhf libgcc-s1:armhf libstdc++6:armhf >&2
cmake -S "$here" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j2 --target "${targets[@]}" >/dev/null
bash "$here/scripts/target-sysroot.sh" "$armhf/sysroot" armhf >/dev/null
cmake -S "$here" -B "$armhf" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" >/dev/null
cmake --build "$armhf" -j2 --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
# Hermetic: the simulator's defaults, whatever the shell has set.
for name in $(env | sed -n 's/^\(TAVRIX_SIM_[A-Z_]*\)=.*/\1/p'); do unset "$name"; done

# measure NAME BUILD RUNS [EMULATOR...]: one row for idle, one for the run,
# one after RUNS more runs with the streams open.
measure() {
  local name=$1 build=$2 more_runs=$3
  shift 3
  local dir="$work/$name"
  mkdir -p "$dir"
  # The simulated build's own configuration, its records in a folder of ours.
  cp "$build/station/station.toml" "$dir/station.toml"
  "$@" "$build/station/acceptance-station" --config "$dir/station.toml" serve --listen 127.0.0.1:0 \
    >"$dir/serve.out" 2>"$dir/serve.err" &
  server=$!
  for _ in $(seq 300); do grep -q 'panel on' "$dir/serve.out" && break; sleep 0.1; done
  local port
  port=$(sed -n 's#.*panel on http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$dir/serve.out")
  [ -n "$port" ] || { cat "$dir/serve.err" >&2; exit 1; }
  /usr/bin/python3 - "$name" "$server" "$port" "$idle_s" "$dir/qemu.log" "$streams" "$more_runs" <<'PY'
import json, re, selectors, socket, sys, threading, time, urllib.error, urllib.request
name, pid, port, idle_s, qemu_log = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
streams, more_runs = int(sys.argv[6]), int(sys.argv[7])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
def status(key):
    for line in open("/proc/%s/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1])
def guest_kib():
    # Resident pages within the guest's 4 GiB (qemu -d page: "guest_base").
    try:
        base = int(re.search(r"guest_base\s+(0x[0-9a-f]+)", open(qemu_log).read()).group(1), 16)
    except (OSError, AttributeError):
        return None
    kib, inside = 0, False
    for line in open("/proc/%s/smaps" % pid):
        m = re.match(r"([0-9a-f]+)-([0-9a-f]+) ", line)
        if m:
            inside = base <= int(m.group(1), 16) < base + (1 << 32)
        elif inside and line.startswith("Rss:"):
            kib += int(line.split()[1])
    return kib
def mib(kib):
    return "" if kib is None else "%.1f MiB" % (kib / 1024)
def row(when, rss, hwm, guest):
    print("| %s | %s | %s | %s | %s |" % (name, when, mib(rss), mib(hwm), mib(guest)))
time.sleep(idle_s)
row("idle", status("VmRSS"), status("VmHWM"), guest_kib())
def start_run(serial):
    body = json.dumps({"plan": "aio", "serial": serial, "operator": "bench"}).encode()
    for _ in range(1000):  # the last run's end may still be being recorded: 409 until it is
        request = urllib.request.Request("http://127.0.0.1:%d/api/runs" % port, data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        try:
            return json.load(opener.open(request, timeout=30))["id"]
        except urllib.error.HTTPError as e:
            if e.code != 409:
                raise
            time.sleep(0.01)
    raise SystemExit("the panel stayed busy")
def outcome_of(run_id):
    return json.load(opener.open("http://127.0.0.1:%d/api/runs/%s" % (port, run_id), timeout=30)).get("outcome")
run_id = start_run("MEM-0001")
rss = guest = 0
outcome = None
for _ in range(3000):  # at most 10 minutes
    rss = max(rss, status("VmRSS"))
    g = guest_kib()
    guest = None if g is None else max(guest or 0, g)
    outcome = outcome_of(run_id)
    if outcome:
        break
    time.sleep(0.2)
row("during a run (%s)" % outcome, rss, status("VmHWM"), guest)
if more_runs:
    # The streams, each read as the server writes it (else their threads
    # would wait on full sockets instead of working).
    selector = selectors.DefaultSelector()
    for _ in range(streams):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
    done = threading.Event()
    def read_streams():
        while not done.is_set():
            for key, _ in selector.select(timeout=0.2):
                try:
                    key.fileobj.recv(65536)
                except BlockingIOError:
                    pass
    reader = threading.Thread(target=read_streams, daemon=True)
    reader.start()
    outcomes = {}
    for i in range(more_runs):
        run_id = start_run("MEM-%05d" % (i + 2))
        for _ in range(30000):  # at most 10 minutes a run
            outcome = outcome_of(run_id)
            if outcome:
                break
            time.sleep(0.02)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    time.sleep(idle_s)
    row("after %d runs, %d streams open (%s)" % (more_runs, streams,
                                                 ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))),
        status("VmRSS"), status("VmHWM"), guest_kib())
    done.set()
    reader.join()
PY
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}

echo "| build | when | VmRSS (highest seen) | VmHWM | the target's own part |"
echo "|---|---|---|---|---|"
if [ -n "${BASE_BUILD_DIR:-}" ]; then measure base "$BASE_BUILD_DIR" "$runs"; fi
measure host "$native" "$runs"
measure armhf "$armhf" "$armhf_runs" qemu-arm -L / -d page -D "$work/armhf/qemu.log"
