"""The central records' own rules, against a PostgreSQL server of the
test's own: a run that sets every field (central-fields-probe records it
through the station's code), sent by `sync` and read back by `serve
--database`, is there field by field as recorded; a run belongs to its
station: another station's role cannot take its id, and an id of two
stations is a clash the line view, /metrics and `sync --status` say; the
records take only what a station writes (times, texts within its caps),
and what one station adds to the figures and /metrics is bounded; a unit's
first and final runs are told by attempt and receipt, not by a station's
clock, and a station's clock off the server's is said on its tile."""
import datetime
import json
import os
import re
import subprocess
import tempfile
import unittest
import urllib.parse

import pysupport
from central_dashboard_test import Dashboard
from central_station import Station, central_cluster, station_env, wait_for
from pg_cluster import write_secret

pysupport.PARSER.add_argument("--probe", help="the built central-fields-probe")

CLUSTER = None
DASHBOARD = None
ROOT = None


def setUpModule():
    global CLUSTER, DASHBOARD, ROOT
    CLUSTER = central_cluster()
    ROOT = tempfile.mkdtemp(prefix="central-records-", dir=CLUSTER.root)
    password_file = write_secret(os.path.join(ROOT, "dashboard.password"), "dash-" + os.urandom(8).hex())
    p = subprocess.run([pysupport.args().station, "db", "add-dashboard", "--database", CLUSTER.conninfo(),
                        "--password-file", CLUSTER.admin_password_file, "--role", "dashboard",
                        "--role-password-file", password_file], capture_output=True, text=True, env=station_env())
    assert p.returncode == 0, p.stderr
    DASHBOARD = Dashboard(pysupport.args(), CLUSTER.conninfo(user="dashboard"), password_file, ROOT)
    unittest.addModuleCleanup(DASHBOARD.stop)


def station(name):
    return Station(CLUSTER, ROOT, name, plans={"fields": ["/bin/true"]})


def record(st, **fields):
    """A run of every field recorded at the station: (as recorded, as read back, of defaults); a unit's
    run unless limit_sample_run="true"."""
    fields.setdefault("limit_sample_run", "false")
    p = subprocess.run([pysupport.args().probe, "record", st.database, st.name] +
                       ["%s=%s" % kv for kv in fields.items()], capture_output=True, text=True, env=station_env(),
                       timeout=60)
    assert p.returncode == 0, p.stderr
    out = json.loads(p.stdout)
    return out["recorded"], out["read"], out["default"]


def sync(st):
    code, out, err, _ = st.command("sync")
    assert code == 0, (code, out, err)
    return out


def every_key(tree, default, where="run"):
    """(place, key) of every field of a run's JSON and its nested records."""
    keys = []
    for key, value in default.items():
        if isinstance(value, list) and value and isinstance(value[0], dict):
            keys += every_key(tree[key][0], value[0], "%s.%s[0]" % (where, key))
        else:
            keys.append((where, key, tree[key], value))
    return keys


class Fields(unittest.TestCase):
    def test_every_field_of_a_run_reaches_the_central_records(self):
        st = station("fields-st")
        recorded, read, default = record(st, limit_sample_run="true")
        # The run sets every field (the probe fills them from the one table
        # of fields): none is left at its default, so none can be lost
        # unseen.
        fields = every_key(recorded, default)
        self.assertGreater(len(fields), 30)
        for where, key, value, default_value in fields:
            self.assertNotEqual(value, default_value, "%s.%s left at its default" % (where, key))
        self.assertEqual(read, recorded, "the station's records changed the run")
        self.assertIn("1 stored", sync(st))
        central = DASHBOARD.get_json("/api/runs/" + recorded["id"])
        for where, key, value, _ in fields:
            place = central
            for step in where.split(".")[1:]:
                name, index = step[:-3], int(step[-2])
                place = place[name][index]
            self.assertEqual(place.get(key), value, "%s.%s in the central records" % (where, key))
        self.assertEqual(central, recorded)
        # The device library's warnings on the run page as on the station's.
        status, _, page = DASHBOARD.request("GET", "/runs/" + recorded["id"])
        self.assertEqual(status, 200)
        self.assertIn("The device library warned:", page)
        self.assertIn("warnings 10 ", page)


RUN_COLUMNS = "id, station, serial, operator, plan, started_at, finished_at, outcome, detail, software_version, attempt"


def forge(st, run_id, outcome="FAIL", started_at="2027-01-04T00:00:00.000Z", serial="SN-FIELDS-1"):
    """A run inserted by the station's role itself, in its own name, as psql would."""
    sql = ("INSERT INTO runs (%s) VALUES ('%s', '%s', '%s', 'op', 'fields', '%s', '%s', '%s', '', 'x', 1)"
           % (RUN_COLUMNS, run_id, st.name, serial, started_at, started_at, outcome))
    return CLUSTER.psql(sql, user=st.role, password=st.password, check=False)


def metric(text, name, station):
    found = re.search(r'^%s\{station="%s"\} (\S+)$' % (name, re.escape(station)), text, re.M)
    return found and found.group(1)


class Clash(unittest.TestCase):
    def test_a_run_is_its_stations_own_and_a_shared_id_is_said(self):
        real, other = station("clash-real"), station("clash-other")
        recorded, _, _ = record(real, outcome="PASS")
        run_id = recorded["id"]
        # The id is public (the live state shows it): another station's role
        # inserts a FAIL under it before the real station has sent its run.
        code, _, err = forge(other, run_id)
        self.assertEqual(code, 0, err)
        # It cannot do so in the real station's name.
        code, _, err = CLUSTER.psql(
            "INSERT INTO runs (%s) VALUES ('%s', '%s', 'SN-X', 'op', 'fields', '2027-01-04T00:00:00.000Z', "
            "'2027-01-04T00:00:01.000Z', 'FAIL', '', 'x', 2)" % (RUN_COLUMNS, run_id + "-2", real.name),
            user=other.role, password=other.password, check=False)
        self.assertNotEqual(code, 0)
        self.assertRegex(err, "row-level security")
        # The real station's run is stored as its own.
        self.assertIn("1 stored, 0 already stored", sync(real))
        rows = CLUSTER.psql("SELECT station, outcome FROM runs WHERE id = '%s' ORDER BY station" % run_id)[1]
        self.assertEqual(rows, ["clash-other|FAIL", "clash-real|PASS"])
        self.assertEqual(DASHBOARD.get_json("/api/runs/%s?station=clash-real" % run_id), recorded)
        self.assertEqual(DASHBOARD.get_json("/api/runs/%s?station=clash-other" % run_id)["outcome"], "FAIL")
        # Asked without a station: which one is asked for, neither shown as the run.
        status, _, data = DASHBOARD.request("GET", "/api/runs/" + run_id)
        self.assertEqual(status, 409, data)
        self.assertEqual(json.loads(data)["stations"], ["clash-other", "clash-real"])
        status, _, page = DASHBOARD.request("GET", "/runs/" + run_id)
        self.assertEqual(status, 409, page)
        self.assertNotIn("verdict", page.lower())
        for name in ("clash-other", "clash-real"):
            self.assertIn('href="/runs/%s?station=%s"' % (run_id, name), page)
        status, _, page = DASHBOARD.request("GET", "/runs/%s?station=clash-real" % run_id)
        self.assertEqual(status, 200)
        self.assertIn("warnings 10 ", page)
        status, _, data = DASHBOARD.request("GET", "/export/json?station=clash-real")
        self.assertEqual(status, 200)
        self.assertEqual([(r["id"], r["station"], r["outcome"]) for r in json.loads(data)["runs"]],
                         [(run_id, "clash-real", "PASS")])
        # Said on both stations' tiles, in /metrics and by the real station.
        def tiles():
            return {t["station"]: t for t in DASHBOARD.get_json("/api/line")}
        wait_for("the clash on the line", lambda: (tiles()["clash-real"]["clashes"] or {}).get("runs") == 1)
        line = tiles()
        for name in ("clash-real", "clash-other"):
            self.assertEqual(line[name]["clashes"], {"runs": 1, "ids": [run_id]}, name)
        for name, tile in line.items():
            if name not in ("clash-real", "clash-other"):
                self.assertIsNone(tile["clashes"], name)
        status, _, html = DASHBOARD.request("GET", "/line")
        self.assertEqual(html.count("also recorded by another station (clash): " + run_id), 2)
        status, _, text = DASHBOARD.request("GET", "/metrics")
        self.assertEqual(metric(text, "acceptance_run_id_clashes", "clash-real"), "1")
        self.assertEqual(metric(text, "acceptance_run_id_clashes", "clash-other"), "1")
        code, out, err, _ = real.command("sync", "--status")
        self.assertEqual(code, 0, err)
        self.assertIn("reached the central records", out)
        self.assertIn("clash: 1 run id of this station also recorded by another station", out)
        self.assertIn(run_id, out)


def as_role(st, sql):
    return CLUSTER.psql(sql, user=st.role, password=st.password, check=False)


def run_sql(st, run_id, started="2027-01-04T00:00:00.000Z", plan="fields", serial="SN-T-1", detail="",
            finished=None):
    return ("INSERT INTO runs (%s) VALUES ('%s', '%s', '%s', 'op', '%s', '%s', '%s', 'FAIL', '%s', 'x', 1);"
            % (RUN_COLUMNS, run_id, st.name, serial, plan, started, finished or started, detail))


def program_sql(st, run_id, idx, path="/opt/p", console_bytes=0):
    return ("INSERT INTO programs (run_id, station, idx, path, sha256, exit_status, signal, outcome, detail, "
            "duration_ms, console, result_json, trace, listed_cases) VALUES ('%s', '%s', %d, '%s', '', 1, NULL, "
            "'FAIL', '', 1, convert_to(repeat('x', %d), 'UTF8'), '', '', 1);" % (run_id, st.name, idx, path,
                                                                                  console_bytes))


def utc(delta):
    t = datetime.datetime.now(datetime.timezone.utc) + delta
    return t.strftime("%Y-%m-%dT%H:%M:%S.000Z")


class Refusals(unittest.TestCase):
    def test_only_what_a_station_writes_is_taken(self):
        st = station("refusals-st")
        n = [0]

        def next_id():
            n[0] += 1
            return "00000000-0000-4000-8000-%012d" % n[0]
        cases = [
            ("a start that is no time", run_sql(st, next_id(), started="9999-99-99Tjunk"), False),
            ("a day that does not exist", run_sql(st, next_id(), started="2027-02-30T08:00:00.000Z"), False),
            ("a time without its zone", run_sql(st, next_id(), started="2027-01-04 08:00:00"), False),
            ("a finish two days ahead", run_sql(st, next_id(), finished=utc(datetime.timedelta(days=2))), False),
            ("a start 23 h ahead (a clock off)", run_sql(st, next_id(), started=utc(datetime.timedelta(hours=23))),
             True),
            ("a plan of 257 characters", run_sql(st, next_id(), plan="p" * 257), False),
            ("a plan of 256 characters", run_sql(st, next_id(), plan="p" * 256), True),
            ("a detail over 64 KiB", run_sql(st, next_id(), detail="d" * 65537), False),
            ("a detail of 64 KiB", run_sql(st, next_id(), detail="d" * 65536), True),
        ]
        run_id = next_id()
        cases.append(("a console over 8 MiB", "BEGIN;" + run_sql(st, run_id) +
                      program_sql(st, run_id, 0, console_bytes=8 * 1024 * 1024 + 1) + "COMMIT;", False))
        run_id = next_id()
        cases.append(("a console of 8 MiB", "BEGIN;" + run_sql(st, run_id) +
                      program_sql(st, run_id, 0, console_bytes=8 * 1024 * 1024) + "COMMIT;", True))
        run_id = next_id()
        cases.append(("a program name of 257 characters", "BEGIN;" + run_sql(st, run_id) +
                      program_sql(st, run_id, 0, path="/opt/" + "n" * 257) + "COMMIT;", False))
        run_id = next_id()
        cases.append(("a case name of 257 characters", "BEGIN;" + run_sql(st, run_id) + program_sql(st, run_id, 0) +
                      "INSERT INTO cases (run_id, station, program_idx, idx, suite, name, outcome, duration_ms, "
                      "failing_call) VALUES ('%s', '%s', 0, 0, 'S', '%s', 'FAILED', 1, '');COMMIT;"
                      % (run_id, st.name, "c" * 257), False))
        for what, sql, taken in cases:
            with self.subTest(what):
                code, _, err = as_role(st, sql)
                if taken:
                    self.assertEqual(code, 0, err)
                else:
                    self.assertNotEqual(code, 0, what + " was taken")
                    self.assertRegex(err, "check constraint|UTC times as a station writes them|ahead of the central")
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM runs WHERE station = '%s'" % st.name), "4")
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM day_figures WHERE day !~ '^20[0-9]{2}-'"), "0")
        # A station's own run of such a time is refused and said where the
        # station's people look.
        recorded, _, _ = record(st, started_at="9999-99-99Tjunk")
        code, out, err, _ = st.command("sync")
        self.assertIn("0 stored, 0 already stored, 1 refused", out)
        self.assertIn("UTC times as a station writes them", err)
        code, out, err, _ = st.command("sync", "--status")
        self.assertRegex(out, "refused: run %s, 1 tries" % recorded["id"])

    def test_what_one_station_adds_to_the_figures_and_metrics_is_bounded(self):
        st = station("many-plans-st")
        # 2000 runs of as many plans, and a run of 70 programs of their own names.
        code, _, err = as_role(st, (
            "INSERT INTO runs (%s) SELECT '00000000-0000-4000-9000-' || lpad(i::text, 12, '0'), '%s', 'SN-' || i, "
            "'op', 'plan-' || i, '2027-01-04T00:00:00.000Z', '2027-01-04T00:00:01.000Z', 'PASS', '', 'x', 1 "
            "FROM generate_series(1, 2000) i") % (RUN_COLUMNS, st.name))
        self.assertEqual(code, 0, err)
        run_id = "00000000-0000-4000-9001-000000000001"
        programs = "".join(program_sql(st, run_id, i, path="/opt/prog-%02d" % i) for i in range(70))
        code, _, err = as_role(st, "BEGIN;" + run_sql(st, run_id, plan="plan-1") + programs + "COMMIT;")
        self.assertEqual(code, 0, err)
        tile = wait_for("the station's tile", lambda: {t["station"]: t for t in DASHBOARD.get_json("/api/line")}
                        .get(st.name))
        self.assertEqual(tile["left_out"], {"runs": 2000 - 64, "programs": 70 - 64})
        status, _, text = DASHBOARD.request("GET", "/metrics")
        self.assertEqual(status, 200)
        mine = [line for line in text.splitlines() if 'station="%s"' % st.name in line]
        self.assertLess(len(mine), 64 * 5 + 20, "the station's lines in /metrics")
        self.assertLess(len(text.splitlines()), 2000)
        self.assertEqual(metric(text, "acceptance_runs_left_out", st.name), str(2000 - 64))
        self.assertEqual(metric(text, "acceptance_programs_left_out", st.name), str(70 - 64))
        self.assertEqual(CLUSTER.scalar("SELECT count(DISTINCT plan) FROM day_figures WHERE station = '%s'" % st.name),
                         "64")
        status, _, html = DASHBOARD.request("GET", "/line")
        self.assertIn("not in the figures: 1936 runs of plans and 6 programs beyond the station", html)
        # The figures stay those the runs give (as rebuild-figures counts
        # them), also where the plans that count were lost (runs copied in
        # with the figures' trigger off).
        before = CLUSTER.psql("SELECT * FROM left_out ORDER BY station")[1]
        for damage in ("SELECT 1", "DELETE FROM station_plans WHERE station = '%s'; "
                       "DELETE FROM station_programs WHERE station = '%s'" % (st.name, st.name)):
            CLUSTER.psql(damage + "; SELECT rebuild_figures()")
            self.assertEqual(CLUSTER.psql("SELECT * FROM left_out ORDER BY station")[1], before, damage)
            self.assertEqual(CLUSTER.scalar("SELECT count(DISTINCT plan) FROM day_figures WHERE station = '%s'"
                                            % st.name), "64", damage)


class Order(unittest.TestCase):
    def test_a_units_runs_go_by_attempt_and_receipt_not_by_a_stations_clock(self):
        st = station("late-clock")
        now = datetime.datetime.now(datetime.timezone.utc)
        at = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")  # noqa: E731
        first = now - datetime.timedelta(hours=1)
        # Attempt 1 fails; the station's clock is then set a day back, and
        # attempt 2 passes "before" it.
        failed, _, _ = record(st, serial="SN-ORDER-1", outcome="FAIL", started_at=at(first), finished_at=at(first))
        later = first - datetime.timedelta(days=1)
        passed, _, _ = record(st, serial="SN-ORDER-1", outcome="PASS", started_at=at(later), finished_at=at(later))
        self.assertEqual((failed["attempt"], passed["attempt"]), (1, 2))
        self.assertIn("2 stored", sync(st))
        # The unit failed first and passed in the end, on the day of its first attempt.
        expected = ["%s|late-clock|f|t|1" % at(first)[:10]]
        self.assertEqual(CLUSTER.psql("SELECT day, station, first_pass, final_pass, retests FROM unit_figures "
                                      "WHERE serial = 'SN-ORDER-1'")[1], expected)
        self.assertEqual(CLUSTER.psql("SELECT day, station, first_pass, final_pass, retests FROM unit_figures_now "
                                      "WHERE serial = 'SN-ORDER-1'")[1], expected)
        self.assertEqual(CLUSTER.psql("SELECT units, first_pass, final_pass, retests FROM day_figures "
                                      "WHERE station = 'late-clock'")[1], ["1|0|1|1"])
        # The receipt is the server's: a station cannot give its own.
        code, _, err = as_role(st, "INSERT INTO runs (%s, received, received_at) VALUES ('%s', '%s', 'SN-ORDER-1', "
                               "'op', 'fields', '%s', '%s', 'PASS', '', 'x', 3, -1, '2000-01-01')"
                               % (RUN_COLUMNS, "00000000-0000-4000-a000-000000000003", st.name, at(now), at(now)))
        self.assertEqual(code, 0, err)
        self.assertEqual(CLUSTER.psql("SELECT received > (SELECT max(received) FROM runs WHERE id <> "
                                      "'00000000-0000-4000-a000-000000000003') AND received_at > now() - "
                                      "interval '1 hour' FROM runs WHERE id = '00000000-0000-4000-a000-000000000003'")
                         [1], ["t"])

    def test_the_stations_clock_is_reported_and_said_when_off(self):
        st = station("clock-st")
        code, out, err, _ = st.command("sync", "--background")  # reports the station's state
        self.assertEqual(code, 0, (out, err))

        def tile():
            return {t["station"]: t for t in DASHBOARD.get_json("/api/line")}.get(st.name)
        wait_for("the report", lambda: tile() and tile()["clock_offset_s"] is not None)
        self.assertLess(abs(tile()["clock_offset_s"]), 10)
        status, _, html = DASHBOARD.request("GET", "/line")
        self.assertNotIn("clock-st</h2><p class=\"state\">idle</p><p class=\"tile-clock\">", html)
        # A station whose clock is a day behind reports so; the offset is the
        # server's reckoning, whatever the station says it is.
        behind = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)).strftime(
            "%Y-%m-%dT%H:%M:%S.000Z")
        code, _, err = as_role(st, "UPDATE station_states SET station_clock = '%s', clock_offset_s = 0 "
                                   "WHERE station = '%s'" % (behind, st.name))
        self.assertEqual(code, 0, err)
        wait_for("the clock on the tile", lambda: tile()["clock_offset_s"] < -86000)
        self.assertGreater(tile()["clock_offset_s"], -86420)
        wait_for("the clock said", lambda: "clock 24 h behind the server" in DASHBOARD.request("GET", "/line")[2])


class Rights(unittest.TestCase):
    def test_every_function_searches_temporary_tables_last(self):
        self.assertEqual(CLUSTER.psql(
            "SELECT proname FROM pg_proc WHERE pronamespace = 'public'::regnamespace AND NOT EXISTS "
            "(SELECT 1 FROM unnest(proconfig) c WHERE c LIKE 'search_path=%, pg_temp') ORDER BY 1")[1], [])

    def test_a_station_role_writes_none_of_the_server_s_own(self):
        st, other = station("rights-st"), station("rights-other")
        code, _, err = forge(other, "00000000-0000-4000-b000-000000000001")
        self.assertEqual(code, 0, err)
        code, _, err = forge(st, "00000000-0000-4000-b000-000000000001")
        self.assertEqual(code, 0, err)
        refused = {
            "a clash of its own making": "INSERT INTO run_clashes VALUES ('x', '%s')" % st.name,
            "a clash taken off": "DELETE FROM run_clashes",
            "its plans that count": "INSERT INTO station_plans VALUES ('%s', 'p')" % st.name,
            "what is left out": "UPDATE left_out SET runs = 0",
            "the order of receipt": "SELECT nextval('runs_received')",
            "another station's plans": "SELECT * FROM station_plans",
        }
        for what, sql in refused.items():
            with self.subTest(what):
                code, _, err = as_role(st, sql)
                self.assertNotEqual(code, 0, what + " was allowed")
                self.assertRegex(err, "permission denied")
        # It reads its own clashes, not the other station's.
        self.assertEqual(as_role(st, "SELECT id, station FROM run_clashes")[1],
                         ["00000000-0000-4000-b000-000000000001|rights-st"])


if __name__ == "__main__":
    pysupport.main()
