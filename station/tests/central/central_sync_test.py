"""A station's finished runs reach the central records: `sync` sends each
run once with all its programs, test cases and failures; sent again (its
acknowledgement lost) it is stored once; after each run a background sync
sends it while the operator goes on; `sync --status` says how it stands;
and what the station's role may not do with the runs it sent."""
import json
import os
import re
import socket
import tempfile
import unittest

import central_station
import pysupport
from central_station import Station, central_cluster, central_runs, wait_for

CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster()


class Sync(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="central-sync-", dir=CLUSTER.root)

    def station(self, name, **kw):
        return Station(CLUSTER, self.root, name, **kw)

    def test_each_run_sent_once_with_its_children_even_when_sent_again(self):
        st = self.station("sync-once")
        st.write_config(CLUSTER.conninfo(user=st.role), central=False)  # no background sync: sync alone sends
        for serial, outcome in (("SN-A1", "PASS"), ("SN-A2", "FAIL"), ("SN-A3", "ERROR"), ("SN-A2", "PASS")):
            st.run(serial, outcome)
        st.write_config(CLUSTER.conninfo(user=st.role))
        self.assertEqual(st.waiting(), 4)
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 0, out + err)
        self.assertIn("4 stored, 0 already stored, 0 refused; none waits", out)
        self.assertEqual(err, "")
        local = st.local_runs()
        self.assertEqual(central_runs(CLUSTER, "sync-once"), local)
        self.assertEqual(sorted(o for o, _, _ in local.values()), ["ERROR", "FAIL", "PASS", "PASS"])
        self.assertTrue(any(f > 0 for _, _, f in local.values()), "no failure texts to compare")
        # The bytes of the console and of the result as the station has them.
        run_id = next(i for i, (o, _, _) in local.items() if o == "FAIL")
        console, result = st.sql("SELECT console, result_json FROM programs WHERE run_id = ? AND idx = 0", (run_id,))[0]
        _, lines, _ = CLUSTER.psql("SELECT encode(console, 'hex'), encode(result_json, 'hex') FROM programs "
                                   "WHERE run_id = '%s' AND idx = 0" % run_id)
        self.assertEqual(lines, ["%s|%s" % (console.hex(), result.hex())])
        self.assertEqual(CLUSTER.scalar("SELECT runs FROM units WHERE serial = 'SN-A2'"), "2")

        # The acknowledgements lost (the station died after the central
        # commit): sent again, stored once, the units unchanged.
        st.sql("INSERT INTO outbox (run_id, queued_at) SELECT id, finished_at FROM runs")
        self.assertEqual(st.waiting(), 4)
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 0, out + err)
        self.assertIn("0 stored, 4 already stored, 0 refused; none waits", out)
        self.assertEqual(central_runs(CLUSTER, "sync-once"), local)
        self.assertEqual(CLUSTER.scalar("SELECT runs FROM units WHERE serial = 'SN-A2'"), "2")
        self.assertEqual(st.waiting(), 0)

    def test_run_is_sent_in_the_background_and_the_count_shown(self):
        st = self.station("background")
        out, err, _ = st.run("SN-B1", "PASS")
        self.assertIn("central records: 1 run waits to be sent (sending in the background)", out)
        wait_for("the run in the central records", lambda: len(central_runs(CLUSTER, "background")) == 1)
        wait_for("the acknowledgement", lambda: st.waiting() == 0)
        self.assertEqual(central_runs(CLUSTER, "background"), st.local_runs())
        code, out, err, _ = st.command("sync", "--status")
        self.assertEqual(code, 0, err)
        self.assertIn("waiting: none", out)
        self.assertIn("reached the central records", out)
        self.assertNotIn(st.password, out + err)

    def test_refused_runs_are_said_and_do_not_hold_up_the_others(self):
        # The role belongs to another station: row security refuses every run.
        other = self.station("refusing-owner")
        st = self.station("refused", register=False)
        st.password_file = other.password_file
        st.write_config(CLUSTER.conninfo(user=other.role), central=False)
        st.run("SN-R1", "PASS")
        st.run("SN-R2", "FAIL")
        st.write_config(CLUSTER.conninfo(user=other.role))
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 75, out + err)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 2, err)
        for line in lines:
            self.assertRegex(line, r"^acceptance-station: the central records refuse run [0-9a-f-]{36}: "
                                   r".*row-level security")
        self.assertIn("0 stored, 0 already stored, 2 refused; 2 runs wait", out)
        code, out, _, _ = st.command("sync", "--status")
        self.assertEqual(out.count("refused: run "), 2, out)
        self.assertEqual(central_runs(CLUSTER, "refused"), {})

    def test_settings_and_records_that_cannot_be_used(self):
        st = self.station("unusable")
        st.write_config("", central=False)
        code, _, err, _ = st.command("sync")
        self.assertEqual(code, 78)
        self.assertIn("no [central] table", err)
        st.write_config(CLUSTER.conninfo(user=st.role) + " password=" + st.password)
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 78)
        self.assertIn("carries a password", err)
        self.assertNotIn(st.password, out + err)
        st.write_config(CLUSTER.conninfo(user=st.role))
        with open(st.database, "w") as f:
            f.write("not a database " * 100)
        for args in (("sync",), ("sync", "--status")):
            code, _, err, _ = st.command(*args)
            self.assertEqual(code, 74, err)
            self.assertEqual(len(err.strip().splitlines()), 1, err)


class PanelSync(unittest.TestCase):
    """`serve` sends from a thread of its own and shows how many runs wait."""

    def serve(self, st):
        return pysupport.serve_on_loopback(st.config, os.path.join(st.dir, "serve.log"), central_station.station_env())

    def test_panel_sends_and_shows_what_waits(self):
        st = Station(CLUSTER, tempfile.mkdtemp(prefix="central-panel-", dir=CLUSTER.root), "panel-station")
        st.write_config("", central=False)
        st.run("SN-P1", "PASS")
        st.run("SN-P2", "FAIL")
        # The central database down (nothing listens on this port).
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        st.write_config("host=127.0.0.1 port=%d dbname=central user=%s" % (closed.getsockname()[1], st.role))
        get, stop = self.serve(st)
        try:
            status = wait_for("the count and the error", lambda: (lambda c: c if c and c.get("last_error") else None)(
                json.loads(get("/api/status")).get("central")))
            self.assertEqual(status["waiting"], 2)
            self.assertRegex(status["last_error"], "^cannot connect to the central records at .*Connection refused")
            self.assertIn('id="central"', get("/"))
        finally:
            code, log = stop()
        closed.close()
        self.assertEqual(code, 0, log)
        self.assertEqual(log.count("cannot connect"), 1, log)  # said once, not at every try
        self.assertNotIn(st.password, log)

        st.write_config(CLUSTER.conninfo(user=st.role))
        get, stop = self.serve(st)
        try:
            # "central" is null until the sync thread's first look.
            wait_for("the runs sent", lambda: (json.loads(get("/api/status"))["central"] or {}).get("waiting") == 0)
        finally:
            code, log = stop()
        self.assertEqual(code, 0, log)
        self.assertEqual(central_runs(CLUSTER, "panel-station"), st.local_runs())

    def test_unusable_settings_are_said_where_people_look(self):
        st = Station(CLUSTER, tempfile.mkdtemp(prefix="central-loose-", dir=CLUSTER.root), "loose-station")
        os.chmod(st.password_file, 0o644)
        said = r"settings unusable: password file %s: readable or writable by group or others; chmod 600 it" \
            % re.escape(st.password_file)
        out, err, _ = st.run("SN-L1", "PASS")
        self.assertRegex(out, r"(?m)^central records: %s; 1 run waits to be sent$" % said)
        self.assertNotIn("sending in the background", out)
        code, out, err, _ = st.command("sync", "--status")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^last attempt: \S+, failed \(1 in a row\): %s$" % said)
        code, _, err, _ = st.command("sync", "--background")
        self.assertEqual(code, 78, err)
        get, stop = self.serve(st)
        try:
            status = wait_for("the error shown", lambda: (lambda c: c if c and c.get("last_error") else None)(
                json.loads(get("/api/status")).get("central")))
            self.assertRegex(status["last_error"], "^" + said + "$")
            self.assertIn('id="central"', get("/"))
        finally:
            code, log = stop()
        self.assertEqual(code, 0, log)
        # Mended: the next look sends the run and clears the error.
        os.chmod(st.password_file, 0o600)
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 0, out + err)
        code, out, _, _ = st.command("sync", "--status")
        self.assertRegex(out, r"(?m)^last attempt: \S+, reached the central records$")
        self.assertEqual(central_runs(CLUSTER, "loose-station"), st.local_runs())


class Rights(unittest.TestCase):
    """What a station's role may not do with the runs it sent, nor with
    another station's."""

    def test_a_station_role_can_neither_change_nor_read_nor_write_for_others(self):
        root = tempfile.mkdtemp(prefix="central-rights-", dir=CLUSTER.root)
        own, other = Station(CLUSTER, root, "rights-own"), Station(CLUSTER, root, "rights-other")
        for st in (own, other):
            st.run("SN-Q-" + st.name[-3:].upper(), "FAIL")
            code, out, err, _ = st.command("sync")
            self.assertEqual(code, 0, out + err)
        own_id = next(iter(own.local_runs()))
        other_id = next(iter(other.local_runs()))
        columns = "id, station, serial, operator, plan, started_at, finished_at, outcome, detail, software_version, attempt"
        values = "('%s', '%s', 'SN-Q-NEW', 'op', 'modules', '2026-12-01T00:00:00.000Z', '2026-12-01T00:00:01.000Z', 'PASS', '', '1', 1)"
        refused = {
            "UPDATE of its own run": "UPDATE runs SET outcome = 'PASS' WHERE id = '%s'" % own_id,
            "UPDATE of its own test cases": "UPDATE cases SET outcome = 'PASSED' WHERE run_id = '%s'" % own_id,
            "DELETE of its own run's failures": "DELETE FROM failures WHERE run_id = '%s'" % own_id,
            "DELETE of its own run": "DELETE FROM runs WHERE id = '%s'" % own_id,
            "SELECT of another station's run": "SELECT outcome FROM runs WHERE id = '%s'" % other_id,
            "SELECT of another station's cases": "SELECT * FROM cases WHERE run_id = '%s'" % other_id,
            "INSERT in another station's name": "INSERT INTO runs (%s) VALUES %s" % (
                columns, values % ("00000000-0000-4000-8000-00000000aaaa", "rights-other")),
            "a program added to another station's run":
                "INSERT INTO programs VALUES ('%s', 'rights-own', 9, '/p', '', 0, NULL, 'PASS', '', 1, '', '', '', 0)"
                % other_id,
        }
        for what, sql in refused.items():
            with self.subTest(what):
                code, _, err = CLUSTER.psql(sql, user=own.role, password=own.password, check=False)
                self.assertNotEqual(code, 0, what + " was allowed")
                self.assertRegex(err, "permission denied|row-level security|violates foreign key")
        code, _, err = CLUSTER.psql("INSERT INTO runs (%s) VALUES %s" % (
            columns, values % ("00000000-0000-4000-8000-00000000bbbb", "rights-own")),
            user=own.role, password=own.password, check=False)
        self.assertEqual(code, 0, err)
        self.assertEqual(central_runs(CLUSTER, "rights-own")[own_id], own.local_runs()[own_id])
        self.assertEqual(central_runs(CLUSTER, "rights-other"), other.local_runs())


if __name__ == "__main__":
    pysupport.main()
