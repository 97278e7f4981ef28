"""The fixture alarm and /metrics on a station's own panel: records written
with the records generator, `serve` on loopback, the alarm read from
/api/status, /api/live and /metrics (checked by promtool and against the
records read with SQLite); it survives a restart of `serve`, and real runs
raise and clear it live."""
import datetime
import json
import os
import sqlite3
import subprocess
import sys

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402
from panel_harness import ISOLATED, Station, clean_env, isolated_command  # noqa: E402
from metrics_check import family, promtool, samples  # noqa: E402
from alarm_runs import NOW, RELAY, SETUP, VOLTAGE, at, run  # noqa: E402


def streak(*serials, failed_at=VOLTAGE, start=0):
    return [run(start + i, s, "FAIL", failed_at) for i, s in enumerate(serials)]


def alarm(test_case, serials, since_minute):
    return {"case": test_case, "count": len(serials), "serials": serials, "since": at(since_minute)}


# What the records hold, and the alarm expected (None: none).
CASES = [
    ("three units failed first at one case", streak("U1", "U2", "U3"), alarm(VOLTAGE, ["U1", "U2", "U3"], 0)),
    ("and a PASS of that case clears it", streak("U1", "U2", "U3") + [run(5, "U4", "PASS")], None),
    ("two units are not enough", streak("U1", "U2"), None),
    ("different cases", [run(0, "U1", "FAIL", VOLTAGE), run(1, "U2", "FAIL", RELAY), run(2, "U3", "FAIL", VOLTAGE)],
     None),
    ("the same unit retested", streak("U1", "U1", "U1"), None),
    ("at different stations", [run(0, "U1", "FAIL", VOLTAGE), run(1, "U2", "FAIL", VOLTAGE, station="other-station"),
                               run(2, "U3", "FAIL", VOLTAGE)], None),
    ("an ERROR and an ABORTED run between: skipped, not a break",
     [run(0, "U1", "FAIL", VOLTAGE), run(1, "U2", "ERROR"), run(2, "U2", "FAIL", VOLTAGE), run(3, "U9", "ABORTED"),
      run(4, "U3", "FAIL", VOLTAGE)], alarm(VOLTAGE, ["U1", "U2", "U3"], 0)),
    ("a unit failed later at another case after that case passed: cleared",
     streak("U1", "U2", "U3") + [run(5, "U4", "FAIL", RELAY)], None),
    ("a unit failed later before that case ran: still in alarm",
     streak("U1", "U2", "U3") + [run(5, "U4", "FAIL", SETUP)], alarm(VOLTAGE, ["U1", "U2", "U3"], 0)),
    ("a PASS of another plan without that case breaks the streak but does not clear an alarm",
     streak("U1", "U2", "U3") + [run(5, "R1", "PASS", plan="other", cases_of_plan=["Other.Check"])], alarm(VOLTAGE, ["U1", "U2", "U3"], 0)),
    ("timeouts at the case count", [run(0, "U1", "TIMEOUT", VOLTAGE), run(1, "U2", "FAIL", VOLTAGE),
                                    run(2, "U3", "TIMEOUT", VOLTAGE)], alarm(VOLTAGE, ["U1", "U2", "U3"], 0)),
]


def generate(station, runs):
    path = os.path.join(station.dir, "runs.json")
    with open(path, "w") as f:
        json.dump(runs, f)
    station.generate("--from", path)


class Served:
    """A station with these runs in its records, then `serve`."""

    def __init__(self, args, runs, extra_config=""):
        self.station = Station(args, extra_config=extra_config)
        self.runs = runs

    def __enter__(self):
        try:
            generate(self.station, self.runs)
            return self.station.start()
        except BaseException:
            self.station.cleanup()
            raise

    def __exit__(self, *exc):
        self.station.cleanup()


def records_counts(database):
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    counts = {(("outcome", o), ("plan", p), ("station", s)): float(n) for s, p, o, n in db.execute(
        "SELECT station, plan, outcome, count(*) FROM runs WHERE outcome IS NOT NULL GROUP BY 1, 2, 3")}
    db.close()
    return counts


def metrics(checks, station, what):
    status, headers, text = station.request("GET", "/metrics")
    checks.check(status == 200 and headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"),
                 "%s: /metrics answers in Prometheus's text format (%d %s)" % (what, status, headers.get("Content-Type")))
    ok, said = promtool(text)
    checks.check(ok, "%s: promtool check metrics passes %s" % (what, said))
    return samples(text)


def check_alarm_metric(checks, parsed, expected, what):
    alarms = family(parsed, "acceptance_fixture_alarm")
    wanted = {} if expected is None else {
        (("case", expected["case"]), ("station", "test-station")): float(expected["count"])}
    checks.check(alarms == wanted, "%s: the alarm in /metrics %s" % (what, alarms))


def check_table(args, checks):
    for what, runs, expected in CASES:
        with Served(args, runs) as station:
            status = station.get_json("/api/status")
            checks.check(status.get("alarm") == expected, "%s: /api/status alarm %s" % (what, status.get("alarm")))
            checks.check(station.get_json("/api/live").get("alarm") == expected,
                         "%s: the run page's state holds the same alarm" % what)
            parsed = metrics(checks, station, what)
            check_alarm_metric(checks, parsed, expected, what)


def check_setting(args, checks):
    """alarm_after in station.toml: four units needed, three are not enough."""
    for serials, expected in ((["U1", "U2", "U3"], None), (["U1", "U2", "U3", "U4"], alarm(VOLTAGE, ["U1", "U2", "U3", "U4"], 0))):
        with Served(args, streak(*serials), extra_config="alarm_after = 4") as station:
            checks.check(station.get_json("/api/status").get("alarm") == expected,
                         "alarm_after = 4 with %d units: %s" % (len(serials), expected))


def check_metrics_against_records(args, checks):
    """Counters equal the records; yields as the dashboard counts them;
    the station idle; a restart keeps the alarm (it lives in the records)."""
    station = Station(args)
    try:
        # U1 retested to a pass (first-pass no, final yes); a run of yesterday's
        # day but more than 24 h ago stays out of the yields.
        old = dict(run(0, "OLD", "PASS"), started_at=(NOW - datetime.timedelta(hours=30)).strftime(
            "%Y-%m-%dT%H:%M:%S.000Z"))
        runs = [old] + streak("U1", "U2", "U3", start=1) + [run(6, "U1", "PASS"), run(7, "R1", "ERROR", plan="other")]
        # U1's retest passes the case after the streak: it clears the alarm.
        generate(station, runs[:-2])
        station.start()
        expected = alarm(VOLTAGE, ["U1", "U2", "U3"], 1)
        parsed = metrics(checks, station, "records of two plans")
        check_alarm_metric(checks, parsed, expected, "before the restart")
        station.stop()
        station.start()
        checks.check(station.get_json("/api/status").get("alarm") == expected, "the alarm survives a restart of serve")
        parsed = metrics(checks, station, "after the restart")
        check_alarm_metric(checks, parsed, expected, "after the restart")
        station.stop()
        generate(station, runs[-2:])
        station.start()
        parsed = metrics(checks, station, "after a retest passed")
        check_alarm_metric(checks, parsed, None, "after a retest passed")
        runs_total = family(parsed, "acceptance_runs_total")
        counted = {k: v for k, v in runs_total.items() if v}
        # Every outcome of each configured plan and of each plan the records
        # hold, from 0: the first TIMEOUT of a plan is an increase too.
        pairs = {(dict(k)["station"], dict(k)["plan"]) for k in runs_total}
        wanted = {("test-station", p) for p in ("aio", "aio-faulty", "slow", "slow-twice")} | {
            (dict(k)["station"], dict(k)["plan"]) for k in counted}
        checks.check(counted == records_counts(station.database) and len(counted) == 3 and pairs == wanted
                     and len(runs_total) == 5 * len(pairs),
                     "acceptance_runs_total equals the records, every outcome of every plan said: %s" % runs_total)
        judged = sum(v for k, v in counted.items() if dict(k)["outcome"] in ("PASS", "FAIL", "TIMEOUT"))
        durations = family(parsed, "acceptance_run_duration_seconds_count")
        infinite = {k: v for k, v in family(parsed, "acceptance_run_duration_seconds_bucket").items()
                    if dict(k)["le"] == "+Inf"}
        checks.check(sum(durations.values()) == judged and len(durations) == len(pairs)
                     and sorted(infinite.values()) == sorted(durations.values()),
                     "a duration histogram per plan of the judging runs (%d): %s" % (judged, durations))
        db = sqlite3.connect("file:%s?mode=ro" % station.database, uri=True)
        latest = {(("plan", p), ("station", s)): datetime.datetime.strptime(t, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp() for s, p, t in db.execute(
            "SELECT station, plan, MAX(finished_at) FROM runs WHERE outcome IS NOT NULL GROUP BY 1, 2")}
        db.close()
        last = family(parsed, "acceptance_last_run_timestamp_seconds")
        checks.check(last.keys() == latest.keys() and all(abs(last[k] - latest[k]) < 0.001 for k in latest),
                     "the end of the latest run per plan: %s, the records %s" % (last, latest))
        build = family(parsed, "acceptance_build_info")
        checks.check(list(build.values()) == [1.0] and dict(list(build)[0])["version"],
                     "the build's version: %s" % build)
        # R1's ERROR is no attempt on the unit: plan other has no unit to count.
        checks.check(family(parsed, "acceptance_units_24h") == {(("plan", "gen"),): 3.0},
                     "units of the last 24 h by plan: %s" % family(parsed, "acceptance_units_24h"))
        checks.check(family(parsed, "acceptance_first_pass_yield_ratio") == {(("plan", "gen"),): 0.0}
                     and family(parsed, "acceptance_final_yield_ratio")[(("plan", "gen"),)] == 1 / 3,
                     "yields per plan: %s %s" % (family(parsed, "acceptance_first_pass_yield_ratio"),
                                                  family(parsed, "acceptance_final_yield_ratio")))
        checks.check(family(parsed, "acceptance_station_state") ==
                     {(("state", "idle"), ("station", "test-station")): 1.0,
                      (("state", "running"), ("station", "test-station")): 0.0},
                     "the station is idle: %s" % family(parsed, "acceptance_station_state"))
        checks.check(not family(parsed, "acceptance_outbox_waiting"),
                     "no outbox backlog without central records")
    finally:
        station.cleanup()


def check_live(args, checks):
    """Real runs: the third unit failing at the case raises the alarm on
    the run page's state as its verdict shows; a PASS of the plan clears it."""
    earlier = [run(0, "U1", "FAIL", VOLTAGE, plan="aio-faulty"), run(1, "U2", "FAIL", VOLTAGE, plan="aio-faulty")]
    with Served(args, earlier) as station:
        checks.check("alarm" not in station.get_json("/api/live"), "two units: no alarm on the run page")
        status, body = station.start_run("aio-faulty", "UNIT-0003")
        assert status == 202, body
        live = station.wait_finished(body["id"])
        checks.check(live.get("outcome") == "FAIL", "the faulty unit failed: %s" % live.get("outcome"))
        got = live.get("alarm") or {}
        checks.check(got.get("case") == VOLTAGE and got.get("count") == 3 and
                     got.get("serials") == ["U1", "U2", "UNIT-0003"],
                     "the third unit raises the alarm with its verdict: %s" % got)
        status, body = station.start_run("aio", "UNIT-0004")
        assert status == 202, body
        live = station.wait_finished(body["id"])
        checks.check("alarm" not in live and station.get_json("/api/status").get("alarm") is None,
                     "a PASS of the case clears it: %s" % live.get("alarm"))


def check_access(args, checks):
    """/metrics as the other read-only pages on loopback: to a loopback
    Host only; off loopback (with a token file) /metrics alone is open
    without the login."""
    with Served(args, streak("U1", "U2", "U3")) as station:
        for host, allowed in (("evil.example:%d" % station.port, False), ("localhost:%d" % station.port, True)):
            for path in ("/metrics", "/api/stats"):
                status, _, _ = station.request("GET", path, headers={"Host": host})
                checks.check((status == 200) == allowed, "GET %s with Host %s on loopback: %d" % (path, host, status))
    # Off loopback: in a network namespace of its own.
    result = subprocess.run(isolated_command() + [sys.executable, os.path.abspath(__file__), ISOLATED] + sys.argv[1:],
                            env=clean_env(), timeout=120)
    checks.check(result.returncode == 0, "the checks off loopback pass (in a network namespace of their own)")


def check_off_loopback(args, checks):
    station = Station(args, 'token_file = "token"', listen="0.0.0.0:0")
    station.with_token("metrics-test-token-" + os.urandom(8).hex())
    try:
        station.start()
        for path, expected in (("/metrics", 200), ("/api/stats", 401)):
            status, _, _ = station.request("GET", path)
            checks.check(status == expected, "GET %s off loopback without the token: %d" % (path, status))
    finally:
        station.cleanup()


def alarms(args, checks):
    check_access(args, checks)
    check_table(args, checks)
    check_setting(args, checks)
    check_metrics_against_records(args, checks)
    check_live(args, checks)


class Alarms(pysupport.CheckedTestCase):
    def test_alarms(self):
        alarms(pysupport.args(), self)


class OffLoopback(pysupport.CheckedTestCase):
    """Run by the test above, in a network namespace of its own."""

    def test_off_loopback(self):
        check_off_loopback(pysupport.args(), self)


if __name__ == "__main__":
    panel_harness.main("Alarms")
