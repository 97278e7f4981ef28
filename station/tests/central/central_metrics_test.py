"""The fixture alarm and /metrics on `serve --database`: three stations'
records (written with the records generator, copied into a PostgreSQL
server of the test's own on loopback), read with the dashboard's role.
/metrics passes promtool, its counters equal the central records, its
yields follow the units; only the station whose own units failed one way
is in alarm, whatever the other stations did; the setting and a restart."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pysupport

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "panel"))
from pg_cluster import PgCluster, write_secret  # noqa: E402
from central_dashboard_test import clean_env, copy_to_central  # noqa: E402
from metrics_check import family, promtool, samples  # noqa: E402
from alarm_runs import RELAY, VOLTAGE, run  # noqa: E402

DASHBOARD_ROLE = "dashboard_reader"
# st-a: three units failed first at the voltage case: in alarm. st-b: the
# same, then a unit passed that case (and failed later): cleared. st-c: two
# units at the case after one unit failed it three times, and another case
# between: none. Counted over all stations, the case failed first 11 times.
RUNS = {
    "st-a": [run(1, "A1", "FAIL", VOLTAGE, "st-a"), run(4, "A2", "FAIL", VOLTAGE, "st-a"),
             run(7, "A3", "FAIL", VOLTAGE, "st-a")],
    "st-b": [run(2, "B1", "FAIL", VOLTAGE, "st-b"), run(5, "B2", "FAIL", VOLTAGE, "st-b"),
             run(8, "B3", "FAIL", VOLTAGE, "st-b"), run(10, "B4", "FAIL", RELAY, "st-b")],
    "st-c": [run(3, "C9", "FAIL", VOLTAGE, "st-c"), run(6, "C9", "FAIL", VOLTAGE, "st-c"),
             run(9, "C9", "FAIL", VOLTAGE, "st-c"), run(11, "C3", "FAIL", RELAY, "st-c"),
             run(12, "C1", "FAIL", VOLTAGE, "st-c"), run(13, "C2", "FAIL", VOLTAGE, "st-c"),
             run(14, "C9", "PASS", None, "st-c")],
}


class Dashboard:
    """`serve --database` on 127.0.0.1, with extra options."""

    def __init__(self, args, cluster, password_file, folder, *options):
        self.log = open(os.path.join(folder, "serve.log"), "a+")
        self.process = subprocess.Popen(
            [args.station, "serve", "--database", cluster.conninfo(user=DASHBOARD_ROLE), "--password-file",
             password_file, "--listen", "127.0.0.1:0"] + list(options),
            stdout=subprocess.PIPE, stderr=self.log, env=clean_env(), text=True)
        line = self.process.stdout.readline()
        if "panel on http://" not in line:
            self.process.wait(timeout=10)
            self.log.seek(0)
            raise AssertionError("serve --database did not start: %r %s" % (line, self.log.read()))
        self.port = int(line.split("panel on http://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])

    def metrics(self, checks, what):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        text = response.read().decode()
        connection.close()
        checks.check(response.status == 200 and
                     response.getheader("Content-Type", "").startswith("text/plain; version=0.0.4"),
                     "%s: /metrics answers %d %s" % (what, response.status, response.getheader("Content-Type")))
        ok, said = promtool(text)
        checks.check(ok, "%s: promtool check metrics passes %s" % (what, said))
        return samples(text)

    def stop(self):
        pysupport.stop(self.process, "serve --database")
        self.process.stdout.close()
        self.log.close()


def central_counts(cluster):
    _, rows, _ = cluster.psql("SELECT station, plan, outcome, count(*) FROM runs GROUP BY 1, 2, 3")
    counts = {}
    for line in rows:
        station, plan, outcome, n = line.split("|")
        counts[(("outcome", outcome), ("plan", plan), ("station", station))] = float(n)
    return counts


def metrics_over_central_records(args, checks):
    folder = tempfile.mkdtemp(prefix="central-metrics-test-")
    cluster = PgCluster()
    dashboard = None
    try:
        admin = ["--database", cluster.conninfo(), "--password-file", cluster.admin_password_file]

        def station_cli(*command):
            result = subprocess.run([args.station] + list(command) + admin, capture_output=True, text=True,
                                    env=clean_env(), timeout=60)
            assert result.returncode == 0, result.stderr

        station_cli("db", "init")
        password = write_secret(os.path.join(folder, "dashboard-password"), "dashboard-pw-" + os.urandom(6).hex())
        station_cli("db", "add-dashboard", "--role", DASHBOARD_ROLE, "--role-password-file", password)
        for name, runs in RUNS.items():
            role = name.replace("-", "_")
            secret = write_secret(os.path.join(folder, role + "-password"), role + "-pw-0123456789")
            station_cli("db", "add-station", "--station", name, "--role", role, "--role-password-file", secret)
            database = os.path.join(folder, name + ".db")
            runs_file = os.path.join(folder, name + ".json")
            with open(runs_file, "w") as f:
                json.dump(runs, f)
            subprocess.run([args.generator, database, "--from", runs_file], check=True, stdout=subprocess.DEVNULL,
                           env=clean_env())
            copy_to_central(cluster, database)

        dashboard = Dashboard(args, cluster, password, folder)
        parsed = dashboard.metrics(checks, "three stations")
        runs_total = family(parsed, "acceptance_runs_total")
        expected_counts = central_counts(cluster)
        # Every outcome of each station's plan is said, from 0.
        counted = {k: v for k, v in runs_total.items() if v}
        checks.check(counted == expected_counts and sum(runs_total.values()) == 14 and len(runs_total) == 5 * len(RUNS),
                     "acceptance_runs_total equals the central records: %s" % runs_total)
        alarms = family(parsed, "acceptance_fixture_alarm")
        checks.check(alarms == {(("case", VOLTAGE), ("station", "st-a")): 3.0},
                     "only st-a is in alarm (st-b cleared, st-c's units were two): %s" % alarms)
        # Units of the plan: A1-A3, B1-B4, C9, C3, C1, C2; none passed at first, C9 at last.
        checks.check(family(parsed, "acceptance_units_24h") == {(("plan", "gen"),): 11.0} and
                     family(parsed, "acceptance_first_pass_yield_ratio") == {(("plan", "gen"),): 0.0} and
                     family(parsed, "acceptance_final_yield_ratio") == {(("plan", "gen"),): 1 / 11},
                     "units and yields of the last 24 h: %s %s" % (family(parsed, "acceptance_units_24h"),
                                                                   family(parsed, "acceptance_final_yield_ratio")))
        # The stations' states as the line view has them: none of these
        # stations ever reported, so each is offline, with no report's age.
        states = family(parsed, "acceptance_station_state")
        checks.check({k: v for k, v in states.items() if v == 1.0} ==
                     {(("state", "offline"), ("station", name)): 1.0 for name in RUNS} and len(states) == 4 * len(RUNS)
                     and not family(parsed, "acceptance_heartbeat_age_seconds")
                     and not family(parsed, "acceptance_outbox_waiting"),
                     "central: every station offline (never reported), no report's age: %s" % states)
        # The line view names the alarm on that station's tile only.
        connection = http.client.HTTPConnection("127.0.0.1", dashboard.port, timeout=30)
        connection.request("GET", "/api/line")
        line = {t["station"]: t["alarm"] for t in json.loads(connection.getresponse().read())}
        connection.close()
        st_a = line.get("st-a") or {}
        checks.check(set(line) == set(RUNS) and st_a.get("case") == VOLTAGE and st_a.get("count") == 3
                     and len(st_a.get("serials", [])) == 3 and line["st-b"] is None and line["st-c"] is None,
                     "/api/line: st-a's tile in alarm, the others not: %s" % line)
        connection = http.client.HTTPConnection("127.0.0.1", dashboard.port, timeout=30)
        connection.request("GET", "/line")
        page = connection.getresponse().read().decode()
        connection.close()
        checks.check(page.count('class="tile-alarm"') == 1 and ("failed " + VOLTAGE) in page,
                     "/line: one tile in alarm, naming the case")
        dashboard.stop()

        dashboard = Dashboard(args, cluster, password, folder, "--alarm-after", "4")
        alarms = family(dashboard.metrics(checks, "--alarm-after 4"), "acceptance_fixture_alarm")
        checks.check(alarms == {}, "--alarm-after 4: three units raise none: %s" % alarms)
        dashboard.stop()

        dashboard = Dashboard(args, cluster, password, folder)
        alarms = family(dashboard.metrics(checks, "restarted"), "acceptance_fixture_alarm")
        checks.check(alarms == {(("case", VOLTAGE), ("station", "st-a")): 3.0},
                     "the alarm survives a restart of serve --database: %s" % alarms)
        bad = subprocess.run([args.station, "serve", "--database", cluster.conninfo(user=DASHBOARD_ROLE),
                              "--password-file", password, "--listen", "127.0.0.1:0", "--alarm-after", "1"],
                             capture_output=True, text=True, env=clean_env(), timeout=30)
        checks.check(bad.returncode != 0 and "alarm-after" in bad.stderr,
                     "--alarm-after 1 is refused: %d %r" % (bad.returncode, bad.stderr.strip()))
    finally:
        if dashboard:
            dashboard.stop()
        cluster.close()
        shutil.rmtree(folder, ignore_errors=True)


class Metrics(pysupport.CheckedTestCase):
    def test_metrics_over_central_records(self):
        metrics_over_central_records(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
