#!/usr/bin/env python3
"""What the station adds to a run, in pairs side by side.

For each program: PAIRS pairs of (the bare program, `acceptance-station run`
of a one-program plan), the order alternating within pairs, after one
station run that lists the program (its case list is then kept in the
records). CPU is the process's own and its reaped children's (wait4), so a
station run counts its program too. Then the same plan started from the
panel (`serve` on loopback): from `POST /api/runs` until `/api/live` says
finished (polled every 2 ms), against the bare program's wall time.

Usage: run_cost.py BUILD_DIR RECORDS_DIR PAIRS PROGRAM...
"""
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

AIM_CPU, AIM_WALL, AIM_PANEL = 2.0, 2.0, 1.3


def timed(argv, env):
    """A command's wall and CPU time in ms (its own and its reaped
    children's); a failing command ends the benchmark."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit("%s: exit %d" % (" ".join(argv), process.returncode))
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


class Panel:
    def __init__(self, station, config, env):
        self.process = subprocess.Popen([station, "--config", config, "serve", "--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not found:
            self.stop()
            raise SystemExit("serve did not say where it listens: %r" % line)
        self.port = int(found.group(1))
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def call(self, method, path, body=None):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        self.connection.request(method, path, json.dumps(body) if body is not None else None, headers)
        response = self.connection.getresponse()
        return response.status, response.read()

    def run(self, plan, serial):
        start = time.monotonic()
        status, data = self.call("POST", "/api/runs", {"plan": plan, "serial": serial, "operator": "bench"})
        if status != 202:
            raise SystemExit("POST /api/runs: %d %s" % (status, data[:200]))
        run_id = json.loads(data)["id"]
        deadline = start + 60
        while time.monotonic() < deadline:
            live = json.loads(self.call("GET", "/api/live")[1])
            if live.get("run_id") == run_id and live.get("state") == "finished":
                if live.get("outcome") != "PASS":
                    raise SystemExit("panel run %s: %s" % (run_id, live.get("outcome")))
                return (time.monotonic() - start) * 1000
            time.sleep(0.002)
        raise SystemExit("panel run %s did not finish in 60 s" % run_id)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    build, records = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pairs, programs = int(sys.argv[3]), sys.argv[4:]
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIX_SIM_")}
    station = os.path.join(build, "station", "acceptance-station")
    config = os.path.join(records, "station.toml")
    with open(config, "w") as f:
        f.write('station = "bench"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9-]+$"\n')
        for p in programs:
            f.write('[[plans]]\nname = "%s"\ntimeout_s = 60\nprograms = ["%s"]\n'
                    % (p, os.path.join(build, "src", p)))
    results = {}
    serial = 0
    for p in programs:
        bare_argv = [os.path.join(build, "src", p)]
        def station_argv():
            nonlocal serial
            serial += 1
            return [station, "--config", config, "run", "--plan", p, "--serial", "BENCH-%d" % serial,
                    "--operator", "bench"]
        timed(station_argv(), env)  # lists the program once; the list is kept
        timed(bare_argv, env)
        bare, run = [], []
        for i in range(pairs):
            order = [(bare, bare_argv), (run, None)] if i % 2 == 0 else [(run, None), (bare, bare_argv)]
            for samples, argv in order:
                samples.append(timed(argv or station_argv(), env))
        results[p] = (bare, run)

    print("%-18s %9s %9s %6s %9s %9s %6s" % ("program", "bare ms", "run ms", "wall", "bare CPU", "run CPU", "CPU"))
    for p, (bare, run) in results.items():
        bw, rw = statistics.median(w for w, _ in bare), statistics.median(w for w, _ in run)
        bc, rc = statistics.median(c for _, c in bare), statistics.median(c for _, c in run)
        print("%-18s %9.1f %9.1f %5.2fx %9.1f %9.1f %5.2fx" % (p, bw, rw, rw / bw, bc, rc, rc / bc))

    first = programs[0]
    bare, run = results[first]
    panel = Panel(station, config, env)
    try:
        panel.run(first, "BENCH-PANEL-0")
        panel_ms, bare_ms = [], []
        for i in range(pairs):
            panel_ms.append(panel.run(first, "BENCH-PANEL-%d" % (i + 1)))
            bare_ms.append(timed([os.path.join(build, "src", first)], env)[0])
    finally:
        panel.stop()
    pw, bw = statistics.median(panel_ms), statistics.median(bare_ms)
    print("\n%s from the panel (POST /api/runs to the verdict): %.1f ms, bare %.1f ms: %.2fx" % (first, pw, bw, pw / bw))

    cpu = statistics.median(c for _, c in run) / statistics.median(c for _, c in bare)
    wall = statistics.median(w for w, _ in run) / statistics.median(w for w, _ in bare)
    print("\naims (%s, median of %d pairs):" % (first, pairs))
    print("  CLI run CPU <= %.1fx the bare program: %.2fx -> %s" % (AIM_CPU, cpu, "met" if cpu <= AIM_CPU else "MISSED"))
    print("  CLI run wall <= %.1fx: %.2fx -> %s" % (AIM_WALL, wall, "met" if wall <= AIM_WALL else "MISSED"))
    print("  panel run wall <= %.1fx: %.2fx -> %s" % (AIM_PANEL, pw / bw, "met" if pw / bw <= AIM_PANEL else "MISSED"))


if __name__ == "__main__":
    main()
