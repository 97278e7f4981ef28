"""The line at a glance: stations report their state to the central records
(from `serve`'s sync thread and from each command-line run's background
sync), and `serve --database` shows one tile per station on /line and
/api/line, live over /events; a station gone silent shows offline. What a
station's role may do with the reports, and that a run never waits for
them."""
import html.parser
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import pysupport
from central_station import Station, central_cluster, station_env, wait_for
from pg_cluster import write_secret

CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster()
DASHBOARD_ROLE = "line_dashboard"
KEYS = {"station", "state", "serial", "plan", "since", "progress", "last_outcome", "last_limit_sample", "last_seen",
        "waiting",
        "software", "alarm", "blocked", "verification_due", "clashes", "left_out", "clock_offset_s"}


def http_request(port, method, path, body=None, timeout=30):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, body=None if body is None else json.dumps(body),
                  headers={"Content-Type": "application/json"} if body is not None else {})
        r = c.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        c.close()


class Server:
    """acceptance-station serve (a station's, or --database) on a port of the kernel's choice."""

    def __init__(self, args, folder, env=None):
        self.log_path = os.path.join(folder, "serve-%s.log" % os.urandom(3).hex())
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen([pysupport.args().station] + args + ["--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True, env=station_env(env))
        line = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            self.process.kill()
            self.process.wait()
            raise AssertionError("serve did not start: %r %s" % (line, self.stderr()))
        self.port = int(found.group(1))

    def stderr(self):
        with open(self.log_path) as f:
            return f.read()

    def get(self, path):
        return http_request(self.port, "GET", path)

    def get_json(self, path):
        status, text = self.get(path)
        assert status == 200, (path, status, text, self.stderr())
        return json.loads(text)

    def post(self, path, body):
        return http_request(self.port, "POST", path, body)

    def signal(self, sig):
        if self.process.poll() is None:
            self.process.send_signal(sig)

    def stop(self, timeout=30):
        """SIGTERM and wait; the seconds it took."""
        started = time.monotonic()
        self.signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("serve did not end within %d s after SIGTERM" % timeout)
        finally:
            self.close()
        return time.monotonic() - started

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.close()

    def close(self):
        self.process.stdout.close()
        self.log.close()


class Tiles(html.parser.HTMLParser):
    """/line's tiles as the page has them: station -> {state, serial, plan, ...}."""

    def __init__(self):
        super().__init__()
        self.tiles = {}
        self.current = None
        self.field = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if tag == "section" and "station-tile" in classes:
            self.current = {"class": [c for c in classes if c != "station-tile"]}
            self.tiles[attrs["data-station"]] = self.current
        elif self.current is not None and (tag == "dd" or (tag == "p" and "state" in classes)):
            self.field = classes[0]
            self.current[self.field] = ""

    def handle_endtag(self, tag):
        if tag in ("dd", "p"):
            self.field = None
        if tag == "section":
            self.current = None

    def handle_data(self, data):
        if self.current is not None and self.field:
            self.current[self.field] += data


def signal_all(pids, sig):
    """A backend that ended meanwhile (reaped once the server goes on) is passed over."""
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def page_tiles(server):
    status, text = server.get("/line")
    assert status == 200, (status, text)
    parser = Tiles()
    parser.feed(text)
    return parser.tiles


def summary(api, page):
    """The same facts from /api/line and from /line, for comparing."""
    from_api = {t["station"]: (t["state"], t["serial"] or "", t["plan"] or "", t["last_outcome"] or "")
                for t in api}
    from_page = {s: (t["state"], t["serial"], t["plan"], t["last-outcome"]) for s, t in page.items()}
    return from_api, from_page


# The stations of the timing tests wait this long for a connection: a run
# that waited on the network at all would take longer than RUN_SLACK_S more
# than one without central records, which a loaded machine's noise does not.
CONNECT_TIMEOUT_S = 8
RUN_SLACK_S = 6.0


class Line(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="central-line-", dir=CLUSTER.root)
        os.chmod(cls.root, 0o755)
        password = "pw-d-" + os.urandom(8).hex()
        cls.dashboard_password = write_secret(os.path.join(cls.root, "dashboard.password"), password)
        p = subprocess.run([pysupport.args().station, "db", "add-dashboard", "--database", CLUSTER.conninfo(),
                            "--password-file", CLUSTER.admin_password_file, "--role", DASHBOARD_ROLE,
                            "--role-password-file", cls.dashboard_password],
                           capture_output=True, text=True, env=station_env())
        assert p.returncode == 0, p.stderr
        fakes = pysupport.args().fakes
        cls.plans = {"wait": [os.path.join(fakes, "waits.sh")], "quick": [os.path.join(fakes, "passes.sh")]}

    def dashboard(self, offline_after_s):
        return Server(["serve", "--database", CLUSTER.conninfo(user=DASHBOARD_ROLE), "--password-file",
                       self.dashboard_password, "--offline-after-s", str(offline_after_s)], self.root)

    def station(self, name, heartbeat_s=1, connection=None, connect_timeout_s=3):
        st = Station(CLUSTER, self.root, name, plans=self.plans)
        st.write_config(connection or CLUSTER.conninfo(user=st.role), connect_timeout_s=connect_timeout_s,
                        central_extra=["heartbeat_s = %d" % heartbeat_s])
        return st

    def test_tiles_follow_twenty_stations_through_idle_running_stopped_and_killed(self):
        count = 20
        stations = [self.station("line-%02d" % i) for i in range(count)]
        cli = self.station("line-cli")  # runs from the command line only
        go = {st.name: os.path.join(st.dir, "go") for st in stations}
        panels = {}
        dash = self.dashboard(offline_after_s=6)
        try:
            for st in stations:
                panels[st.name] = Server(["--config", st.config, "serve"], self.root,
                                         env={"FAKE_GO_FILE": go[st.name], "FAKE_WAIT_S": "120"})
            names = sorted([st.name for st in stations] + [cli.name])

            def line():
                api = dash.get_json("/api/line")
                return api, page_tiles(dash)

            def reaches(what, expected, timeout=20):
                """expected: station -> (state, serial, plan, last verdict); both views agree with it."""
                seen = {}

                def check():
                    api, page = line()
                    seen["api"], seen["page"] = summary(api, page)
                    seen["raw"] = api
                    return all(seen[k].get(s) == e for k in ("api", "page") for s, e in expected.items())
                try:
                    wait_for(what, check, timeout=timeout, step=0.2)
                except AssertionError:
                    self.fail("%s: expected %s, /api/line %s, /line %s" % (what, expected, seen.get("api"),
                                                                           seen.get("page")))
                return seen["raw"]

            # Idle, each with its software and an empty outbox; the one
            # that never reported is offline from the start.
            expected = {st.name: ("idle", "", "", "") for st in stations}
            expected[cli.name] = ("offline", "", "", "")
            api = reaches("all panels idle", expected)
            # In order of name (the other tests' stations among them).
            self.assertEqual([t["station"] for t in api if t["station"] in names], names)
            self.assertEqual([t["station"] for t in api], sorted(t["station"] for t in api))
            for t in (t for t in api if t["station"] in names):
                self.assertEqual(set(t), KEYS)
                self.assertIsNone(t["alarm"])
                if t["station"] != cli.name:
                    self.assertTrue(t["software"])
                    self.assertEqual(t["waiting"], {"runs": 0, "oldest": None})
                    self.assertRegex(t["last_seen"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                    self.assertIsNone(t["progress"])

            # Ten runs start; the tiles show them within 5 s, and the event
            # stream carries the change.
            events = http.client.HTTPConnection("127.0.0.1", dash.port, timeout=10)
            events.request("GET", "/events")
            stream = events.getresponse()
            self.assertEqual(stream.status, 200)
            self.assertIn("text/event-stream", stream.getheader("Content-Type"))
            running = stations[:10]
            started = time.monotonic()
            for i, st in enumerate(running):
                status, text = panels[st.name].post("/api/runs", {"plan": "wait", "serial": "SN-LINE-%02d" % i,
                                                                  "operator": "op"})
                self.assertEqual(status, 202, text)
            for i, st in enumerate(running):
                expected[st.name] = ("running", "SN-LINE-%02d" % i, "wait", "")
            reaches("ten runs shown", expected, timeout=15)
            self.assertLess(time.monotonic() - started, 8.0, "the tiles lagged the runs")
            # Their progress once their cases are listed (none before).
            api = wait_for("the runs' progress", lambda: (lambda a: a if all(
                t["progress"] == {"done": 0, "listed": 1} for t in a if t["state"] == "running") else None)(
                    dash.get_json("/api/line")), timeout=10, step=0.2)
            for t in api:
                if t["station"] in expected and t["state"] == "running":
                    self.assertRegex(t["since"], r"^\d{4}-\d\d-\d\dT")
            # The stream's latest line event says the same.
            latest, deadline = None, time.monotonic() + 8
            while time.monotonic() < deadline:
                raw = stream.fp.readline().decode()
                if raw.startswith("data: "):
                    latest = json.loads(raw[6:])
                    if sum(t["state"] == "running" for t in latest if t["station"] in names) == len(running):
                        break
            events.close()
            self.assertIsNotNone(latest, "no line event")
            self.assertEqual(sorted(t["station"] for t in latest if t["state"] == "running" and t["station"] in names),
                             sorted(st.name for st in running))

            # /metrics says the same states, with each report's age.
            status, text = dash.get("/metrics")
            self.assertEqual(status, 200)
            for st in running:
                self.assertIn('acceptance_station_state{station="%s",state="running"} 1' % st.name, text)
                age = re.search(r'^acceptance_heartbeat_age_seconds\{station="%s"\} (\S+)$' % re.escape(st.name),
                                text, re.M)
                self.assertTrue(age and 0 <= float(age.group(1)) < 30, "%s: %s" % (st.name, age))

            # A station's own panel shows its own tile, from its own state.
            own = panels[running[0].name].get_json("/api/line")
            self.assertEqual(len(own), 1)
            self.assertEqual((own[0]["station"], own[0]["state"], own[0]["serial"], own[0]["progress"]),
                             (running[0].name, "running", "SN-LINE-00", {"done": 0, "listed": 1}))
            own_page = page_tiles(panels[running[0].name])
            self.assertEqual(own_page[running[0].name]["state"], "running")

            # Five runs end: idle again, with their verdict.
            for st in running[:5]:
                open(go[st.name], "w").close()
                expected[st.name] = ("idle", "", "", "PASS")
            reaches("five runs finished", expected)

            # A command-line run reports through its background sync.
            code, out, err, _ = cli.command("run", "--plan", "quick", "--serial", "SN-LINE-CLI")
            self.assertEqual(code, 0, out + err)
            expected[cli.name] = ("idle", "", "", "PASS")
            api = reaches("the command line's run", expected)
            self.assertEqual(next(t for t in api if t["station"] == cli.name)["waiting"], {"runs": 0, "oldest": None})
            del expected[cli.name]  # silent from here: offline after 6 s

            # Five panels end (SIGTERM): stopped, and they stay so.
            for st in stations[10:15]:
                panels[st.name].stop()
                expected[st.name] = ("stopped", "", "", "")
            reaches("five panels stopped", expected)

            # Five panels die (SIGKILL): offline once not heard from for
            # 6 s; the others, still reporting, stay as they are.
            killed_at = time.monotonic()
            for st in stations[15:20]:
                panels[st.name].kill()
            time.sleep(2)
            api, page = line()
            self.assertTrue(all(t["state"] == "idle" for t in api if t["station"] in
                                {st.name for st in stations[15:20]}), "offline too early: %s" % api)
            for st in stations[15:20]:
                expected[st.name] = ("offline", "", "", "")
            expected[cli.name] = ("offline", "", "", "PASS")  # it reported once, long enough ago
            reaches("five panels killed", expected, timeout=20)
            self.assertGreater(time.monotonic() - killed_at, 5.0)
            for st in running[5:]:
                open(go[st.name], "w").close()
                expected[st.name] = ("idle", "", "", "PASS")
            reaches("the last runs finished", expected)
        finally:
            for st in stations:
                open(go[st.name], "w").close()
            for panel in panels.values():
                if panel.process.poll() is None:
                    panel.stop()
            dash.stop()

    def test_a_blocked_plan_is_on_its_stations_tile_until_unblocked(self):
        # A known-bad limit sample that passes blocks its plan: the run's
        # background sync reports the block, the unblock's takes it off and
        # the samples are due again; the sample's run is marked as such.
        st = Station(CLUSTER, self.root, "sampled-st", plans={"quick": self.plans["quick"]})
        st.plan_lines["quick"] = ["[[plans.limit_samples]]", 'serial = "LS-BAD-1"', 'expect = "FAIL"',
                                  'program = "passes.sh"', 'case = "Fake.Two"']
        st.extra_lines = ["", "[verification]", "every_h = 8"]
        st.write_config(CLUSTER.conninfo(user=st.role))
        dash = self.dashboard(offline_after_s=600)
        try:
            def tile():
                return next((t for t in dash.get_json("/api/line") if t["station"] == st.name), {})

            code, out, err, _ = st.command("run", "--plan", "quick", "--serial", "LS-BAD-1")
            self.assertEqual(code, 0, out + err)
            self.assertIn("plan quick is blocked", out)
            run_id = re.search(r"^verdict: PASS serial LS-BAD-1 run (\S+)$", out, re.M).group(1)
            since = st.sql("SELECT since FROM verification_blocks WHERE plan = 'quick'")[0][0]
            wait_for("the block on the tile", lambda: tile().get("blocked"), timeout=30, step=0.2)
            t = tile()
            why = "passed (expected FAIL at passes.sh Fake.Two)"
            self.assertEqual(t["blocked"], [{"plan": "quick", "serial": "LS-BAD-1", "run_id": run_id, "since": since,
                                             "why": why}])
            self.assertEqual(t["verification_due"], [])  # blocked, not due
            self.assertEqual((t["last_outcome"], t["last_limit_sample"]), ("PASS", True))
            status, page = dash.get("/line")
            self.assertEqual(status, 200)
            self.assertIn('<section class="station-tile idle blocked" data-station="sampled-st">', page)
            self.assertIn('<dd class="last-outcome">PASS (limit sample)</dd>', page)
            self.assertIn('<p class="tile-blocked">plan quick blocked since %s: limit sample LS-BAD-1 %s (run %s)'
                          % (since, why, run_id), page)
            status, text = dash.get("/metrics")
            self.assertIn('acceptance_plan_blocked{station="sampled-st",plan="quick"} 1\n', text)
            # The central records keep the block, and the run as a sample's.
            self.assertEqual(CLUSTER.scalar("SELECT blocked->0->>'run_id' FROM station_states "
                                            "WHERE station = 'sampled-st'"), run_id)
            self.assertEqual(CLUSTER.scalar("SELECT limit_sample FROM runs WHERE id = '%s'" % run_id), "t")
            run = dash.get_json("/api/runs/" + run_id)
            self.assertIs(run["limit_sample_run"], True)
            status, page = dash.get("/units/LS-BAD-1")
            self.assertIn('PASS <span class="limit-sample">limit sample</span>', page)

            code, out, err, _ = st.command("unblock", "--plan", "quick", "--by", "ENG-7", "--reason", "pins replaced")
            self.assertEqual(code, 0, out + err)
            wait_for("the block off the tile", lambda: tile().get("blocked") == [], timeout=30, step=0.2)
            t = tile()
            self.assertEqual([(d["plan"], d["due"]) for d in t["verification_due"]], [("quick", ["LS-BAD-1"])])
            status, page = dash.get("/line")
            self.assertNotIn("tile-blocked", page)
            status, text = dash.get("/metrics")
            self.assertNotIn('acceptance_plan_blocked{station="sampled-st"', text)
            self.assertIn('<p class="tile-due">verification due: plan quick (limit samples LS-BAD-1)</p>', page)
        finally:
            dash.stop()

    def test_a_station_role_writes_its_own_report_only(self):
        own, other = self.station("line-rights-own"), self.station("line-rights-other")
        columns = "(station, state, software_version, waiting)"
        for st in (own, other):
            code, _, err = CLUSTER.psql("INSERT INTO station_states %s VALUES ('%s', 'idle', '1', 0) "
                                        "ON CONFLICT (station) DO UPDATE SET state = 'idle'" % (columns, st.name),
                                        user=st.role, password=st.password, check=False)
            self.assertEqual(code, 0, err)

        def as_own(sql):
            return CLUSTER.psql(sql, user=own.role, password=own.password, check=False)

        refused = {
            "INSERT in another station's name":
                "INSERT INTO station_states %s VALUES ('line-no-such', 'idle', '1', 0)" % columns,
            "INSERT over another station's row":
                "INSERT INTO station_states %s VALUES ('line-rights-other', 'stopped', '1', 0) "
                "ON CONFLICT (station) DO UPDATE SET state = 'stopped'" % columns,
            "moving its row to another station":
                "UPDATE station_states SET station = 'line-rights-other' WHERE station = 'line-rights-own'",
            "DELETE of its own row": "DELETE FROM station_states WHERE station = 'line-rights-own'",
            "a state that is none": "UPDATE station_states SET state = 'alarm' WHERE station = 'line-rights-own'",
        }
        for what, sql in refused.items():
            with self.subTest(what):
                code, _, err = as_own(sql)
                self.assertNotEqual(code, 0, what + " was allowed")
                self.assertRegex(err, "permission denied|row-level security|violates|duplicate key")
        # Another station's row is neither seen nor changed.
        code, lines, err = as_own("WITH changed AS (UPDATE station_states SET state = 'stopped' "
                                  "WHERE station = 'line-rights-other' RETURNING 1) SELECT count(*) FROM changed")
        self.assertEqual((code, lines), (0, ["0"]), err)
        code, lines, err = as_own("SELECT station FROM station_states")
        self.assertEqual((code, lines), (0, ["line-rights-own"]), err)
        self.assertEqual(CLUSTER.scalar("SELECT state FROM station_states WHERE station = 'line-rights-other'"),
                         "idle")
        # The time of a report is the server's, whatever the station says.
        code, _, err = as_own("UPDATE station_states SET reported_at = '2000-01-01Z', state = 'running' "
                              "WHERE station = 'line-rights-own'")
        self.assertEqual(code, 0, err)
        self.assertEqual(CLUSTER.scalar("SELECT state || ' ' || (now() - reported_at < interval '1 minute') "
                                        "FROM station_states WHERE station = 'line-rights-own'"), "running true")
        # The dashboard reads and writes nothing.
        with open(self.dashboard_password) as f:
            dash_pw = f.read().strip()
        code, _, err = CLUSTER.psql("UPDATE station_states SET state = 'stopped'", user=DASHBOARD_ROLE,
                                    password=dash_pw, check=False)
        self.assertNotEqual(code, 0)
        self.assertIn("permission denied", err)

    def test_runs_never_wait_for_a_central_server_that_does_not_answer(self):
        # A server that takes connections and never answers (frozen), and
        # a port where none listens (unreachable).
        frozen = socket.socket()
        frozen.bind(("127.0.0.1", 0))
        frozen.listen(64)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        try:
            base = self.station("line-slow-base")
            base.write_config("", central=False)
            timings = {}
            for what in ("none", "frozen", "unreachable"):
                st = base if what == "none" else self.station(
                    "line-slow-" + what, connection="host=127.0.0.1 port=%d dbname=central user=x" % (
                        (frozen if what == "frozen" else closed).getsockname()[1]), connect_timeout_s=CONNECT_TIMEOUT_S)
                best = None
                for i in range(2):
                    code, out, err, seconds = st.command("run", "--plan", "quick", "--serial", "SN-SLOW-%d" % i,
                                                         timeout=60)
                    self.assertEqual(code, 0, out + err)
                    best = seconds if best is None else min(best, seconds)
                timings[what] = best
                if what != "none":
                    self.assertIn("sending in the background", out)
            for what in ("frozen", "unreachable"):
                self.assertLess(timings[what], timings["none"] + RUN_SLACK_S, timings)

            # serve: its runs go at the same pace while its thread waits on
            # the frozen server, its own tile shows, and it still ends promptly.
            st = self.station("line-slow-panel", connection="host=127.0.0.1 port=%d dbname=central user=x" %
                              frozen.getsockname()[1], connect_timeout_s=CONNECT_TIMEOUT_S)
            panel = Server(["--config", st.config, "serve"], self.root)
            try:
                for i in range(3):
                    started = time.monotonic()
                    status, text = panel.post("/api/runs", {"plan": "quick", "serial": "SN-SLOWP-%d" % i,
                                                            "operator": "op"})
                    self.assertEqual(status, 202, text)
                    wait_for("the run's verdict",
                             lambda: panel.get_json("/api/live").get("state") == "finished", timeout=30, step=0.02)
                    self.assertLess(time.monotonic() - started, timings["none"] + RUN_SLACK_S)
                own = panel.get_json("/api/line")
                self.assertEqual([(t["station"], t["state"], t["last_outcome"]) for t in own],
                                 [(st.name, "idle", "PASS")])
                self.assertEqual(own[0]["waiting"]["runs"], 3)
            finally:
                seconds = panel.stop(timeout=60)
            # At most a pass's connection and the stop report's.
            self.assertLess(seconds, 2 * CONNECT_TIMEOUT_S + 10, "serve's end waited on the frozen server")
        finally:
            frozen.close()
            closed.close()

    def test_a_frozen_server_holds_up_neither_runs_nor_the_panel(self):
        st = self.station("line-frozen", connect_timeout_s=CONNECT_TIMEOUT_S)
        panel = Server(["--config", st.config, "serve"], self.root)

        def central_row(since="-infinity"):
            """The station's report if made after `since` (server time), with its runs there."""
            _, lines, _ = CLUSTER.psql("SELECT state, waiting, coalesce(last_outcome, ''), "
                                       "(SELECT count(*) FROM runs WHERE station = 'line-frozen') "
                                       "FROM station_states WHERE station = 'line-frozen' "
                                       "AND reported_at > '%s'::timestamptz" % since)
            return lines[0] if lines else None

        def one_run(serial):
            started = time.monotonic()
            status, text = panel.post("/api/runs", {"plan": "quick", "serial": serial, "operator": "op"})
            self.assertEqual(status, 202, text)
            wait_for("the verdict", lambda: panel.get_json("/api/live").get("state") == "finished", timeout=30,
                     step=0.02)
            return time.monotonic() - started

        pids = []
        try:
            wait_for("the station's first report", lambda: central_row() == "idle|0||0", timeout=20, step=0.2)
            base = min(one_run("SN-FROZEN-A"), one_run("SN-FROZEN-B"))
            wait_for("both runs sent", lambda: central_row() == "idle|0|PASS|2", timeout=20, step=0.2)
            pids = CLUSTER.server_pids()
            signal_all(pids, signal.SIGSTOP)
            for i in range(3):
                self.assertLess(one_run("SN-FROZEN-%d" % i), base + RUN_SLACK_S)
            own = panel.get_json("/api/line")
            self.assertEqual([(t["state"], t["last_outcome"], t["waiting"]["runs"]) for t in own],
                             [("idle", "PASS", 3)])
            # The panel's reports wait on the frozen server for so long only.
            time.sleep(12)
            self.assertLess(panel.stop(timeout=60), 2 * CONNECT_TIMEOUT_S + 10, "serve's end waited on the frozen server")
            self.assertIn("the central records did not answer the station's state within 10 s", panel.stderr())
        finally:
            signal_all(pids, signal.SIGCONT)
            if panel.process.poll() is None:
                panel.stop()
        # The server back: the next serve sends the runs and reports.
        back = CLUSTER.scalar("SELECT now()")
        panel = Server(["--config", st.config, "serve"], self.root)
        try:
            wait_for("the runs sent and reported", lambda: central_row(back) == "idle|0|PASS|5", timeout=40, step=0.2)
        finally:
            panel.stop()


if __name__ == "__main__":
    pysupport.main()
