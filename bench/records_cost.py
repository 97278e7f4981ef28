#!/usr/bin/env python3
"""What a run, serve's start and a scrape of /metrics cost against the runs
kept and the processes on the machine, each tree side by side on copies of
the same records.

For each tree: its first run on its copy (it migrates records of an older
schema: said, not counted), then PAIRS rounds taking the trees in turn,
alternating which goes first: `acceptance-station run` of a plan of
aio_acceptance on the default simulated module (CPU: the process's own and
its reaped children's, by wait4), `serve` started until it says where it
listens (wall, and its CPU then from /proc/PID/task/*/schedstat), the same
start again with the records' pages out of the page cache (cold:
POSIX_FADV_DONTNEED on the copy), and SCRAPES scrapes of /metrics (wall,
and the server's CPU for them). With PROCS > 0 the runs are then timed
again with PROCS idle processes more on the machine.

Usage: records_cost.py WORK RECORDS PAIRS SCRAPES PROCS TREE...
"""
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from run_cost import timed

work, records, pairs, scrapes, procs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
trees = sys.argv[6:]
env = {k: v for k, v in os.environ.items() if not k.startswith(("TAVRIX_SIM_", "GTEST_")) and "proxy" not in k.lower()}


def cpu_of(pid):
    """ms of CPU of all the process's threads so far (schedstat: ns, not ticks)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            total += int(open("/proc/%d/task/%s/schedstat" % (pid, task)).read().split()[0])
        except (OSError, IndexError, ValueError):
            pass  # a thread that has ended
    return total / 1e6


class Tree:
    def __init__(self, index, build):
        self.name = "base" if len(trees) > 1 and index == 0 else "this"
        self.build = build
        self.dir = os.path.join(work, "tree%d" % index)
        os.makedirs(self.dir, exist_ok=True)
        self.database = os.path.join(self.dir, "records.db")
        shutil.copyfile(records, self.database)
        self.config = os.path.join(self.dir, "station.toml")
        with open(self.config, "w") as f:
            f.write('station = "bench"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9-]+$"\n'
                    '[[plans]]\nname = "aio"\ntimeout_s = 60\nprograms = ["%s/src/aio_acceptance"]\n' % build)
        self.station = os.path.join(build, "station", "acceptance-station")
        self.serial = 0
        self.samples = {}

    def note(self, what, value):
        self.samples.setdefault(what, []).append(value)

    def run(self, what="run"):
        self.serial += 1
        argv = [self.station, "--config", self.config, "run", "--plan", "aio", "--serial", "COST-%06d" % self.serial]
        wall, cpu = timed(argv, env)
        self.note(what + " CPU", cpu)
        self.note(what + " wall", wall)
        return wall

    def evict(self):
        # The copy's pages out of the page cache (only this file's): the
        # start after it reads from the disk, as after a reboot.
        for path in (self.database, self.database + "-wal"):
            if os.path.exists(path):
                fd = os.open(path, os.O_RDONLY)
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                os.close(fd)

    def cold_start(self):
        self.evict()
        start = time.monotonic()
        process = subprocess.Popen([self.station, "--config", self.config, "serve", "--listen", "127.0.0.1:0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        try:
            process.stdout.readline()
            self.note("cold start wall", (time.monotonic() - start) * 1000)
        finally:
            process.terminate()
            process.wait(timeout=60)

    def serve(self):
        start = time.monotonic()
        process = subprocess.Popen([self.station, "--config", self.config, "serve", "--listen", "127.0.0.1:0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        try:
            line = process.stdout.readline()
            self.note("start wall", (time.monotonic() - start) * 1000)
            self.note("start CPU", cpu_of(process.pid))
            port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
            for _ in range(scrapes):
                before = cpu_of(process.pid)
                t0 = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                connection.request("GET", "/metrics")
                response = connection.getresponse()
                body = response.read()
                self.note("metrics wall", (time.monotonic() - t0) * 1000)
                self.note("metrics CPU", cpu_of(process.pid) - before)
                if response.status != 200 or b"acceptance_runs_total" not in body:
                    raise SystemExit("/metrics: %d %r" % (response.status, body[:200]))
        finally:
            process.terminate()
            process.wait(timeout=60)

    def median(self, what):
        values = self.samples.get(what)
        return statistics.median(values) if values else float("nan")


runs = int(subprocess.run(["sqlite3", "file:%s?mode=ro" % records, "SELECT COUNT(*) FROM runs"], capture_output=True,
                          text=True, check=True).stdout)
built = [Tree(i, build) for i, build in enumerate(trees)]
for tree in built:
    print("%s: first run on %d runs (migrates an older schema) in %.0f ms" % (tree.name, runs, tree.run("first")),
          file=sys.stderr)
for round_ in range(pairs):
    for tree in built if round_ % 2 == 0 else list(reversed(built)):
        tree.run()
        tree.serve()
        tree.cold_start()
sleepers = []
if procs:
    sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(procs)]
    try:
        for round_ in range(pairs):
            for tree in built if round_ % 2 == 0 else list(reversed(built)):
                tree.run("busy run")
    finally:
        for s in sleepers:
            s.kill()
        for s in sleepers:
            s.wait()

print("records: %d runs; medians of %d rounds (%d scrapes each); load %.1f" % (runs, pairs, scrapes,
                                                                             os.getloadavg()[0]))
header = ["tree", "run CPU ms", "run wall ms", "serve start ms", "start CPU ms", "cold start ms", "/metrics ms",
          "/metrics CPU ms"]
if procs:
    header += ["run CPU ms, +%d processes" % procs]
print("| " + " | ".join(header) + " |")
print("|" + "---|" * len(header))
for tree in built:
    row = [tree.name] + ["%.1f" % tree.median(w) for w in ("run CPU", "run wall", "start wall", "start CPU",
                                                           "cold start wall", "metrics wall", "metrics CPU")]
    if procs:
        row.append("%.1f" % tree.median("busy run CPU"))
    print("| " + " | ".join(row) + " |")
