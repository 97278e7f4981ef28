"""A line of 20 stations, each a station process (`serve`, its panel)
recording 200 runs started through its API (simulated modules, a mix of
PASS, FAIL and ERROR, retests, some units retested at another station)
while its sync thread sends them to one server, all at once: every run is
there exactly once with all its test cases and failures, each panel's count
of waiting runs comes down to 0, and the yields of the central units equal
those computed from the stations' own records."""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from collections import defaultdict

import pysupport
from central_station import Station, central_cluster, central_runs, station_env, wait_for

CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster(max_connections=100)
STATIONS = 20
RUNS = 200
FIRST_ATTEMPTS = 150  # then 50 retests


def plan_of_run(station, i):
    """(serial, outcome) of a station's i-th run."""
    if i < FIRST_ATTEMPTS:
        return "SN-%02d-%04d" % (station, i), ("PASS", "PASS", "PASS", "FAIL", "PASS", "ERROR", "PASS", "FAIL")[i % 8]
    k = i - FIRST_ATTEMPTS
    # Every fifth retest is of a unit the next station tested first.
    owner = (station + 1) % STATIONS if k % 5 == 0 else station
    return "SN-%02d-%04d" % (owner, 3 + 8 * (k // 2) + (k % 2) * 4), "PASS" if k % 7 else "FAIL"


def yields(units):
    """(day, plan) -> (units, first pass, final pass, retests) from rows of
    (serial, plan, started_at, id, outcome) over all stations."""
    runs = defaultdict(list)
    for serial, plan, started_at, run_id, outcome in units:
        runs[(serial, plan)].append((started_at, run_id, outcome))
    days = defaultdict(lambda: [0, 0, 0, 0])
    for (serial, plan), attempts in runs.items():
        attempts.sort()
        d = days[(attempts[0][0][:10], plan)]
        d[0] += 1
        d[1] += attempts[0][2] == "PASS"
        d[2] += attempts[-1][2] == "PASS"
        d[3] += len(attempts) - 1
    return {k: tuple(v) for k, v in days.items()}


# The module program of the plan: the simulated module behaves as the test
# asked for the next run (FAIL: a module that does not answer; ERROR: the
# program crashes).
MODULE_SCRIPT = """#!/bin/sh
case "$(cat '%(dir)s/next-outcome')" in
  FAIL) TAVRIX_SIM_SCENARIO='%(scenario)s'; export TAVRIX_SIM_SCENARIO ;;
  ERROR) case "$*" in *--gtest_list_tests*) ;; *) kill -SEGV $$ ;; esac ;;
esac
exec '%(program)s' "$@"
"""


class Panel:
    """A station's `serve` on loopback, driven over its API."""

    def __init__(self, station):
        self.station = station
        self.log = open(os.path.join(station.dir, "serve.log"), "w+")
        self.process = subprocess.Popen(
            [pysupport.args().station, "--config", station.config, "serve", "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=self.log, text=True, env=station_env())
        line = self.process.stdout.readline()
        self.port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", line).group(1))

    def request(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            c.request(method, path, body=json.dumps(body) if body is not None else None,
                      headers={"Content-Type": "application/json"})
            r = c.getresponse()
            return r.status, json.loads(r.read() or b"null")
        finally:
            c.close()

    def run(self, serial, outcome):
        with open(os.path.join(self.station.dir, "next-outcome"), "w") as f:
            f.write(outcome)
        status, answer = self.request("POST", "/api/runs", {"plan": "modules", "serial": serial, "operator": "op"})
        assert status == 202, (status, answer)
        # Bounded: a run that never ends fails the test, not the whole ctest budget.
        wait_for("run %s to end" % answer["id"], lambda: not self.request("GET", "/api/status")[1]["running"],
                 timeout=120, step=0.02)
        status, run = self.request("GET", "/api/runs/" + answer["id"])
        assert status == 200 and run["outcome"] == outcome, run

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.communicate(timeout=60)
        self.log.seek(0)
        text = self.log.read()
        self.log.close()
        return self.process.returncode, text


class ManyStations(unittest.TestCase):
    def test_twenty_stations_recording_and_syncing_at_once(self):
        root = tempfile.mkdtemp(prefix="central-many-", dir=CLUSTER.root)
        stations, panels = [], []
        for k in range(STATIONS):
            name = "line-st%02d" % k
            module = os.path.join(root, name + "-module.sh")
            with open(module, "w") as f:
                f.write(MODULE_SCRIPT % {
                    "dir": os.path.join(root, name),
                    "scenario": os.path.join(pysupport.args().scenarios, "modules_not_answering.json"),
                    "program": os.path.join(pysupport.args().programs_dir, "pwm_acceptance")})
            os.chmod(module, 0o755)
            stations.append(Station(CLUSTER, root, name, plans={"modules": [module]}))
        for st in stations:
            panels.append(Panel(st))
        try:
            self.record_and_sync(stations, panels)
        finally:
            for panel in panels:
                if not panel.log.closed:
                    panel.stop()

    def record_and_sync(self, stations, panels):
        failures = []

        def work(k):
            try:
                for i in range(RUNS):
                    serial, outcome = plan_of_run(k, i)
                    panels[k].run(serial, outcome)
            except Exception as e:  # said by the test below
                failures.append("station %d: %r" % (k, e))

        started = time.monotonic()
        threads = [threading.Thread(target=work, args=(k,)) for k in range(STATIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        recorded_s = time.monotonic() - started
        self.assertEqual(failures, [])
        # Each panel shows its count coming down to nothing waiting.
        for panel in panels:
            wait_for("the panel's runs sent", lambda: (panel.request("GET", "/api/status")[1]["central"] or {})
                     .get("waiting") == 0, timeout=120, step=0.2)
        print("%d stations x %d runs recorded in %.0f s, all sent after %.0f s"
              % (STATIONS, RUNS, recorded_s, time.monotonic() - started), file=sys.stderr)
        for panel in panels:
            code, log = panel.stop()
            self.assertEqual(code, 0, log)
            self.assertNotIn(panel.station.password, log)
        for st in stations:
            code, out, err, _ = st.command("sync")
            self.assertEqual(code, 0, out + err)
            self.assertIn("0 stored, 0 already stored, 0 refused; none waits", out)

        central = central_runs(CLUSTER)  # refuses an id twice
        local = {}
        rows = []
        for st in stations:
            runs = st.local_runs()
            self.assertEqual(len(runs), RUNS)
            self.assertEqual(central_runs(CLUSTER, st.name), runs)
            local.update(runs)
            rows += st.sql("SELECT serial, plan, started_at, id, outcome FROM runs")
        self.assertEqual(central, local)
        self.assertEqual(len(central), STATIONS * RUNS)
        outcomes = defaultdict(int)
        for outcome, cases, failed in central.values():
            outcomes[outcome] += 1
            self.assertEqual(cases, 1)  # a crash's too: the listed case, never run
            self.assertEqual(failed > 0, outcome == "FAIL")
        self.assertEqual(set(outcomes), {"PASS", "FAIL", "ERROR"})

        _, lines, _ = CLUSTER.psql(
            "SELECT substr(first_started_at, 1, 10), plan, count(*), "
            "count(*) FILTER (WHERE first_outcome = 'PASS'), count(*) FILTER (WHERE latest_outcome = 'PASS'), "
            "sum(runs - 1) FROM units GROUP BY 1, 2")
        central_yields = {}
        for line in lines:
            day, plan, units, first, final, retests = line.split("|")
            central_yields[(day, plan)] = (int(units), int(first), int(final), int(retests))
        expected = yields(rows)
        self.assertEqual(central_yields, expected)
        # The mix is what the yields are about: retests, first and final differ.
        total = [sum(v[i] for v in expected.values()) for i in range(4)]
        self.assertGreater(total[3], 0)
        self.assertLess(total[1], total[2])


if __name__ == "__main__":
    pysupport.main()
