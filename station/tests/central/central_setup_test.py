"""The central records' set-up and rights, as an administrator and a line's
stations meet them: `acceptance-station db init / add-station /
add-dashboard` against a PostgreSQL server of the test's own, then what each
role may and may not do, tried with psql as that role."""
import os
import subprocess
import time
import unittest

import pysupport
from central_station import central_cluster
from pg_cluster import _free_port, clean_env, write_secret

CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster(schema=False)


RUN_COLUMNS = ("id, station, serial, operator, plan, started_at, finished_at, outcome, detail, "
               "software_version, attempt")


def run_values(run_id, station, serial="SN-0001", outcome="PASS", started="2026-12-01T08:00:00.000Z"):
    return ("('%s', '%s', '%s', 'op', 'aio', '%s', '%s', '%s', '', '1.0', 1)"
            % (run_id, station, serial, started, started, outcome))


def station_cmd(*args, timeout=60):
    started = time.monotonic()
    p = subprocess.run([pysupport.args().station] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=clean_env(), timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - started


class SetUp(unittest.TestCase):
    """db init and the roles; the order of the methods matters (names)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = CLUSTER.root
        cls.passwords = {
            "station_a": "pw-a-" + os.urandom(6).hex(),
            "station_b": "pw-b-" + os.urandom(6).hex(),
            "dashboard": "pw-d-" + os.urandom(6).hex(),
        }
        cls.files = {role: write_secret(os.path.join(cls.dir, role + ".password"), pw)
                     for role, pw in cls.passwords.items()}
        code, out, err, _ = station_cmd("db", "init", "--database", CLUSTER.conninfo(),
                                        "--password-file", CLUSTER.admin_password_file)
        assert code == 0, err
        cls.first_init = out
        for station, role in (("line1-st1", "station_a"), ("line1-st2", "station_b")):
            code, out, err, _ = station_cmd("db", "add-station", "--database", CLUSTER.conninfo(),
                                            "--password-file", CLUSTER.admin_password_file,
                                            "--station", station, "--role", role,
                                            "--role-password-file", cls.files[role])
            assert code == 0, err
        code, out, err, _ = station_cmd("db", "add-dashboard", "--database", CLUSTER.conninfo(),
                                        "--password-file", CLUSTER.admin_password_file,
                                        "--role", "dashboard", "--role-password-file", cls.files["dashboard"])
        assert code == 0, err

    def as_role(self, role, sql):
        return CLUSTER.psql(sql, user=role, password=self.passwords[role], check=False)

    def test_init_creates_the_schema_once(self):
        self.assertIn("schema version 0 -> 9", self.first_init)
        code, out, err, _ = station_cmd("db", "init", "--database", CLUSTER.conninfo(),
                                        "--password-file", CLUSTER.admin_password_file)
        self.assertEqual(code, 0, err)
        self.assertIn("schema version 9, up to date", out)
        self.assertEqual(CLUSTER.scalar("SELECT version FROM central_schema"), "9")
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM central_schema"), "1")

    def test_passwords_are_stored_as_scram_verifiers_and_never_printed(self):
        code, lines, _ = CLUSTER.psql("SELECT rolname, left(rolpassword, 14) FROM pg_authid "
                                      "WHERE rolname IN ('station_a', 'station_b', 'dashboard') ORDER BY 1")
        self.assertEqual(lines, ["dashboard|SCRAM-SHA-256$", "station_a|SCRAM-SHA-256$",
                                 "station_b|SCRAM-SHA-256$"])
        # A role logs in with the password of its file.
        self.assertEqual(self.as_role("station_a", "SELECT current_user")[1], ["station_a"])

    def test_a_station_inserts_its_own_run_and_nothing_else(self):
        own = self.as_role("station_a", "INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-a1", "line1-st1")))
        self.assertEqual(own[0], 0, own[2])
        refused = {
            "an INSERT in another station's name":
                "INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-a2", "line1-st2")),
            "an UPDATE of its own run": "UPDATE runs SET outcome = 'PASS' WHERE id = 'run-a1'",
            "a DELETE of its own run": "DELETE FROM runs WHERE id = 'run-a1'",
            "a SELECT of another station's run": "SELECT * FROM runs WHERE station = 'line1-st2'",
            "a SELECT of the units": "SELECT * FROM units",
            "a program under another station's run":
                "INSERT INTO programs VALUES ('run-b1', 'line1-st1', 0, '/p', '', 0, NULL, 'PASS', '', 1, "
                "'', '', '', 0)",
            "a TRUNCATE": "TRUNCATE runs",
            "a new role": "CREATE ROLE intruder",
        }
        CLUSTER.psql("INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-b1", "line1-st2")))
        for what, sql in refused.items():
            with self.subTest(what):
                code, _, err = self.as_role("station_a", sql)
                self.assertNotEqual(code, 0, what + " was allowed")
                self.assertRegex(err, "permission denied|row-level security|violates foreign key", what)
        # Nothing changed: run-a1 is there as sent, run-a2 is not.
        self.assertEqual(CLUSTER.psql("SELECT id, station, outcome FROM runs WHERE id LIKE 'run-a%' ORDER BY id")[1],
                         ["run-a1|line1-st1|PASS"])

    def test_a_temporary_table_does_not_stand_in_for_the_records_own(self):
        # Unqualified names in the records' functions are looked up in the
        # session's temporary tables first unless pg_temp comes last: a
        # station's own "stations" would name it another station.
        own_stations = ("CREATE TEMP TABLE stations (station text, role name); "
                        "INSERT INTO stations VALUES ('line1-st2', current_user); ")
        code, _, err = self.as_role("station_a", own_stations + "INSERT INTO runs (%s) VALUES %s" % (
            RUN_COLUMNS, run_values("run-temp", "line1-st2")))
        self.assertNotEqual(code, 0, "a run in another station's name was taken")
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM runs WHERE id = 'run-temp'"), "0")
        code, lines, err = self.as_role("station_a", own_stations + "SELECT station_of_role(current_user)")
        self.assertEqual((code, lines[-1:]), (0, ["line1-st1"]), err)

    def test_a_station_learns_only_its_own_name(self):
        cases = {
            "its own role": ("SELECT station_of_role('station_a')", ["line1-st1"]),
            "another station's role": ("SELECT coalesce(station_of_role('station_b'), '(none)')", ["(none)"]),
            "the stations it sees": ("SELECT station FROM stations", ["line1-st1"]),
        }
        for what, (sql, expected) in cases.items():
            with self.subTest(what):
                code, lines, err = self.as_role("station_a", sql)
                self.assertEqual((code, lines), (0, expected), err)

    def test_a_run_gets_its_children_only_in_the_transaction_that_inserts_it(self):
        program = ("INSERT INTO programs VALUES ('%s', 'line1-st1', %d, '/p', '', 0, NULL, 'PASS', '', 1, "
                   "'', '', '', 1)")
        case = ("INSERT INTO cases VALUES ('%s', 'line1-st1', %d, 0, 'Suite', 'Case', '%s', 1, '')")
        failure = "INSERT INTO failures VALUES ('%s', 'line1-st1', %d, 0, 0, 'f.cpp', 1, '')"
        run = "INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-tx", "line1-st1", serial="SN-TX"))
        code, _, err = self.as_role("station_a", "BEGIN; %s; %s; %s; %s; COMMIT" % (
            run, program % ("run-tx", 0), case % ("run-tx", 0, "PASSED"), failure % ("run-tx", 0)))
        self.assertEqual(code, 0, err)
        later = {
            "a program": program % ("run-tx", 1),
            "a failed case": "BEGIN; %s; %s; COMMIT" % (program % ("run-tx", 1), case % ("run-tx", 1, "FAILED")),
            "a failure": failure.replace("0, 0, 'f.cpp'", "0, 1, 'f.cpp'") % ("run-tx", 0),
            "a case beside another run's insert": "BEGIN; %s; %s; COMMIT" % (
                "INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-tx2", "line1-st1")),
                case.replace("0, 'Suite'", "1, 'Suite'") % ("run-tx", 0, "FAILED")),
        }
        for what, sql in later.items():
            with self.subTest(what):
                code, _, err = self.as_role("station_a", sql)
                self.assertNotEqual(code, 0, what + " was added to a stored run")
                self.assertIn("row-level security", err)
        self.assertEqual(CLUSTER.psql("SELECT (SELECT count(*) FROM programs WHERE run_id = 'run-tx'), "
                                      "(SELECT count(*) FROM cases WHERE run_id = 'run-tx'), "
                                      "(SELECT count(*) FROM failures WHERE run_id = 'run-tx'), "
                                      "(SELECT count(*) FROM runs WHERE id = 'run-tx2')")[1], ["1|1|1|0"])

    def test_the_same_run_id_is_stored_once(self):
        insert = "INSERT INTO runs (%s) VALUES %s ON CONFLICT DO NOTHING" % (
            RUN_COLUMNS, run_values("run-twice", "line1-st2", serial="SN-0009"))
        for _ in range(2):
            code, _, err = self.as_role("station_b", insert)
            self.assertEqual(code, 0, err)
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM runs WHERE id = 'run-twice'"), "1")
        self.assertEqual(CLUSTER.scalar("SELECT runs FROM units WHERE serial = 'SN-0009'"), "1")

    def test_the_dashboard_reads_everything_and_writes_nothing(self):
        code, lines, err = self.as_role("dashboard", "SELECT count(*) > 0 FROM runs")
        self.assertEqual((code, lines), (0, ["t"]), err)
        for sql in ("INSERT INTO runs (%s) VALUES %s" % (RUN_COLUMNS, run_values("run-d", "line1-st1")),
                    "DELETE FROM runs", "UPDATE units SET runs = 0"):
            with self.subTest(sql):
                code, _, err = self.as_role("dashboard", sql)
                self.assertNotEqual(code, 0)
                self.assertIn("permission denied", err)

    def test_units_follow_start_times_whatever_the_arrival_order(self):
        # The retest arrives before the first attempt (another station synced later).
        CLUSTER.psql("INSERT INTO runs (%s) VALUES %s" % (
            RUN_COLUMNS, run_values("u-2", "line1-st2", serial="SN-U", outcome="PASS", started="2026-12-02T09:00:00.000Z")))
        CLUSTER.psql("INSERT INTO runs (%s) VALUES %s" % (
            RUN_COLUMNS, run_values("u-1", "line1-st1", serial="SN-U", outcome="FAIL", started="2026-12-01T09:00:00.000Z")))
        self.assertEqual(CLUSTER.psql("SELECT first_run, first_station, first_outcome, latest_run, latest_outcome, runs "
                                      "FROM units WHERE serial = 'SN-U'")[1],
                         ["u-1|line1-st1|FAIL|u-2|PASS|2"])


class Refusals(unittest.TestCase):
    """Bad settings: one line, a status of their own, no password shown."""

    def test_settings_refused(self):
        loose = os.path.join(CLUSTER.root, "loose.password")
        write_secret(loose, CLUSTER.admin_password)
        os.chmod(loose, 0o644)
        cases = [
            ("a password in the key=value string", [CLUSTER.conninfo() + " password=" + CLUSTER.admin_password], 78,
             "carries a password"),
            ("a password in the URI",
             ["postgresql://central_admin:%s@127.0.0.1:%d/central" % (CLUSTER.admin_password, CLUSTER.port)], 78,
             "carries a password"),
            ("a password file others can read", [CLUSTER.conninfo(), "--password-file", loose], 78, "chmod 600"),
            ("no such password file", [CLUSTER.conninfo(), "--password-file", loose + ".missing"], 78,
             "No such file"),
            ("a wrong password", [CLUSTER.conninfo(), "--password-file",
                                  write_secret(os.path.join(CLUSTER.root, "wrong.password"), "wrong")], 75,
             "password authentication failed"),
            ("an unreadable connection string", ["host=127.0.0.1 port"], 78, "cannot be read"),
        ]
        for what, database, status, says in cases:
            with self.subTest(what):
                code, out, err, _ = station_cmd("db", "init", "--database", *database)
                self.assertEqual(code, status, err)
                self.assertIn(says, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertNotIn(CLUSTER.admin_password, out + err)

    def test_init_by_a_role_that_does_not_own_the_database_says_the_fix(self):
        password = "pw-n-" + os.urandom(6).hex()
        pwfile = write_secret(os.path.join(CLUSTER.root, "not_owner.password"), password)
        CLUSTER.psql("CREATE ROLE not_owner LOGIN CREATEROLE PASSWORD '%s'" % password, dbname="postgres")
        CLUSTER.psql("CREATE DATABASE not_owned", dbname="postgres")
        database = CLUSTER.conninfo(user="not_owner", dbname="not_owned")
        code, out, err, _ = station_cmd("db", "init", "--database", database, "--password-file", pwfile)
        self.assertEqual(code, 74, err)
        self.assertEqual(err.strip().splitlines(), [
            "acceptance-station: role not_owner may not create tables "
            "in schema public of database not_owned: make it the database's owner (ALTER DATABASE \"not_owned\" OWNER "
            "TO \"not_owner\") and run db init again"])
        CLUSTER.psql("ALTER DATABASE not_owned OWNER TO not_owner", dbname="postgres")
        code, out, err, _ = station_cmd("db", "init", "--database", database, "--password-file", pwfile)
        self.assertEqual(code, 0, err)
        self.assertIn("schema version 0 -> 9", out)

    def test_an_unreachable_server_is_said_promptly(self):
        port = _free_port()
        code, _, err, seconds = station_cmd("db", "init", "--database",
                                            "host=127.0.0.1 port=%d dbname=central user=x" % port)
        self.assertEqual(code, 75, err)
        self.assertIn("cannot connect to the central records at x@127.0.0.1:%d/central" % port, err)
        self.assertLess(seconds, 30)


if __name__ == "__main__":
    pysupport.main()
