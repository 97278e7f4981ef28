"""The dashboard's day figures against the runs they count. Random runs of
three stations (retests at other stations, out of order, resent, ERROR,
ABORTED and killed runs) go in through push_run, each station as its own
role (central-figures-probe push); after each batch the figures equal the
recomputation from the runs (central-figures-probe stats) for every filter
the dashboard offers, and the line's sums (summed over the stations) equal
the stations' rows summed, among them clashing ids and refused runs. Then
two stations send runs of the same units at once; the owner damages the
figures and `db rebuild-figures` mends them; the dashboard without a station
reads the line's sums and not the stations' rows; no station role can write
them. Seeded (FIGURES_SEED overrides the seed); a
failure names its seed."""
import json
import os
import random
import subprocess
import sys
import threading
import time
import unittest

import pysupport
from central_station import central_cluster, station_env
from pg_cluster import _free_port, write_secret

pysupport.PARSER.add_argument("--probe", help="the built central-figures-probe")

CLUSTER = None
STATIONS = ("line1-st1", "line1-st2", "line2-st1")
PLANS = ("aio", "dio")
DAYS = ("2026-11-29", "2026-11-30", "2026-12-01", "2026-12-02")
# Same file name in two folders: counted as one program.
PROGRAMS = {"aio": ("/opt/line/aio_acceptance", "/usr/lib/acceptance/aio_acceptance"),
            "dio": ("/opt/line/dio_acceptance", "relative/dio_acceptance")}
CASES = ("Inputs.Read", "Inputs.Filter", "Outputs.Write", "Watchdog.Trips")
SENT_AT_ONCE = 60
# Each line table, its key and its counts: the stations' table of the same
# name without "line_" has the station in its key as well.
LINE_SUMS = (("day_figures", ("day", "plan"), ("units", "first_pass", "final_pass", "retests")),
             ("fault_figures", ("day", "plan"), ("station_faults", "stops")),
             ("failure_figures", ("day", "plan", "program", "test_case"), ("count",)))
# What the versions after 4 add, taken off to make the records as version 3
# left them.
UNDO_LATER_VERSIONS = """
ALTER TABLE runs DROP COLUMN limit_sample;
ALTER TABLE station_states DROP COLUMN blocked, DROP COLUMN verification_due, DROP COLUMN last_limit_sample;
DROP TABLE line_day_figures, line_fault_figures, line_failure_figures;
DROP FUNCTION sum_day_figures(), sum_fault_figures(), sum_failure_figures();
DROP INDEX cases_first_failed;
DROP TRIGGER runs_receipt ON runs; DROP FUNCTION note_receipt(); DROP INDEX runs_by_unit;
ALTER TABLE runs DROP COLUMN received; DROP SEQUENCE runs_received;
ALTER TABLE station_states DROP COLUMN station_clock, DROP COLUMN clock_offset_s;
DROP TRIGGER runs_check ON runs; DROP FUNCTION check_run(), station_time(text);
ALTER TABLE runs DROP CONSTRAINT runs_station_texts; ALTER TABLE programs DROP CONSTRAINT programs_station_texts;
ALTER TABLE cases DROP CONSTRAINT cases_station_texts;
DROP TABLE station_plans, station_programs, left_out;
DROP TRIGGER runs_note_clash ON runs; DROP FUNCTION note_clash(); DROP TABLE run_clashes;
ALTER TABLE failures DROP CONSTRAINT failures_pkey, DROP CONSTRAINT failures_run_id_station_program_idx_case_idx_fkey;
ALTER TABLE cases DROP CONSTRAINT cases_pkey, DROP CONSTRAINT cases_run_id_station_program_idx_fkey;
ALTER TABLE programs DROP CONSTRAINT programs_pkey;
ALTER TABLE runs ADD PRIMARY KEY (id);
ALTER TABLE programs ADD PRIMARY KEY (run_id, idx);
ALTER TABLE cases ADD PRIMARY KEY (run_id, program_idx, idx),
    ADD FOREIGN KEY (run_id, program_idx) REFERENCES programs (run_id, idx);
ALTER TABLE failures ADD PRIMARY KEY (run_id, program_idx, case_idx, idx),
    ADD FOREIGN KEY (run_id, program_idx, case_idx) REFERENCES cases (run_id, program_idx, idx);
ALTER TABLE programs DROP COLUMN warnings;
ALTER TABLE cases DROP CONSTRAINT cases_symptom_texts, DROP COLUMN symptom_code, DROP COLUMN symptom_text,
    DROP COLUMN symptom_next;
"""


def role_of(station):
    return station.replace("-", "_") + "_role"


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster()
    root = CLUSTER.root
    for station in STATIONS:
        password_file = write_secret(os.path.join(root, station + ".password"), "pw-" + os.urandom(8).hex())
        db("add-station", "--station", station, "--role", role_of(station), "--role-password-file", password_file)
    write_secret(os.path.join(root, "dashboard.password"), "pw-" + os.urandom(8).hex())
    db("add-dashboard", "--role", "figures_dashboard",
       "--role-password-file", os.path.join(root, "dashboard.password"))


def db(*args, database=None, check=True):
    p = subprocess.run([pysupport.args().station, "db", args[0], "--database", database or CLUSTER.conninfo(),
                        "--password-file", CLUSTER.admin_password_file] + list(args[1:]),
                       capture_output=True, text=True, env=station_env(), timeout=120)
    if check:
        assert p.returncode == 0, p.stderr
    return p


def password_file(station):
    return os.path.join(CLUSTER.root, station + ".password")


def start_push(station, runs):
    """A station's sender of the runs (its own role), started; its runs
    written to it at once."""
    p = subprocess.Popen([pysupport.args().probe, "push", CLUSTER.conninfo(user=role_of(station)),
                          password_file(station)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=station_env())
    return p, "".join(json.dumps(run) + "\n" for run in runs)


def finish_push(p, text):
    try:
        out, err = p.communicate(text, timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise
    assert p.returncode == 0, err
    return out.split()


def push(station, runs):
    return finish_push(*start_push(station, runs))


def compare(filters):
    """The figures and the recomputation, one pair per filter."""
    p = subprocess.run([pysupport.args().probe, "stats", CLUSTER.conninfo(user="figures_dashboard"),
                        os.path.join(CLUSTER.root, "dashboard.password")],
                       input="".join(json.dumps(f) + "\n" for f in filters), capture_output=True, text=True,
                       env=station_env(), timeout=120)
    assert p.returncode == 0, p.stderr
    return [json.loads(line) for line in p.stdout.splitlines()]


def every_filter():
    filters = [{}, {"since": DAYS[1]}, {"until": DAYS[1]}, {"since": DAYS[1], "until": DAYS[2]},
               {"since": DAYS[3], "until": DAYS[3]}, {"since": "2027-01-01"}]
    filters += [{"station": s} for s in STATIONS] + [{"plan": p} for p in PLANS]
    filters += [{"station": STATIONS[1], "plan": "aio", "since": DAYS[0], "until": DAYS[2]},
                {"station": "no-such-station"}]
    return filters


class RunMaker:
    """Random finished runs of a few units, as stations export them."""

    def __init__(self, rng):
        self.rng = rng
        self.count = 0

    def case(self, order, name, outcome):
        suite, case_name = name.split(".")
        failures = [{"file": "t.cpp", "line": 10 + order, "text": "Expected 1"}] if outcome == "FAILED" else []
        return {"suite": suite, "name": case_name, "order": order, "outcome": outcome, "duration_ms": 3,
                "failing_call": "", "symptom_code": "", "symptom_text": "", "symptom_next": "", "failures": failures}

    def program(self, index, plan, outcome):
        rng = self.rng
        killed = outcome in ("ERROR", "TIMEOUT") and rng.random() < 0.5
        cases = []
        for order, name in enumerate(rng.sample(CASES, rng.randint(1, len(CASES)))):
            if outcome in ("FAIL", "TIMEOUT"):
                case_outcome = rng.choice(("PASSED", "FAILED", "FAILED", "SKIPPED"))
            elif outcome in ("ERROR", "ABORTED"):
                case_outcome = rng.choice(("PASSED", "FAILED", "NOT_RUN"))
            else:
                case_outcome = rng.choice(("PASSED", "PASSED", "SKIPPED"))
            cases.append(self.case(order, name, case_outcome))
        if killed:
            cases[-1]["outcome"] = "TIMEOUT"
        # The cases as the program listed them, not by order.
        rng.shuffle(cases)
        return {"index": index, "path": rng.choice(PROGRAMS[plan]), "sha256": "0" * 64,
                "exit_status": None if killed else (0 if outcome == "PASS" else 1),
                "signal": 9 if killed else None, "outcome": outcome if outcome != "ABORTED" else "ERROR",
                "detail": "", "duration_ms": 100, "listed_cases": len(cases), "console": "", "result_json": "",
                "trace": "", "cases": cases}

    def run(self, serial, plan, station):
        rng = self.rng
        self.count += 1
        outcome = rng.choice(("PASS",) * 4 + ("FAIL",) * 3 + ("TIMEOUT", "ERROR", "ABORTED"))
        # A few times only, so that runs of a unit tie on their start.
        started = "%sT%02d:%02d:00.000Z" % (rng.choice(DAYS), rng.choice((7, 12, 23)), rng.choice((0, 30)))
        programs = [self.program(i, plan, outcome) for i in range(rng.randint(0, 2))]
        return {"id": "%08x-run-%05d" % (rng.getrandbits(32), self.count), "station": station, "serial": serial,
                "operator": "op", "plan": plan, "started_at": started, "finished_at": started,
                "outcome": outcome, "detail": "", "software_version": "1.0", "attempt": 1, "programs": programs}


class Figures(unittest.TestCase):
    def setUp(self):
        self.seed = int(os.environ.get("FIGURES_SEED", random.randrange(1 << 30)))
        self.rng = random.Random(self.seed)
        self.maker = RunMaker(self.rng)
        # Said again with every mismatch; here for any other failure.
        sys.stderr.write("(seed %d: FIGURES_SEED=%d repeats it) " % (self.seed, self.seed))

    def assert_figures_match(self, what, expect_units=None):
        answers = compare(every_filter())
        for f, answer in zip(every_filter(), answers):
            self.assertEqual(answer["figures"], answer["recomputed"],
                             "%s, filter %s (seed %d)" % (what, f, self.seed))
        if expect_units is not None:
            counted = sum(day[2] for day in answers[0]["figures"]["days"])
            self.assertEqual(counted, expect_units, "%s: units (seed %d)" % (what, self.seed))
        self.assert_line_sums(what)
        return answers[0]["figures"]

    def assert_line_sums(self, what):
        """Each line table holds the stations' rows summed, a row for each
        sum that is not all zero, and nothing else."""
        for table, key, counts in LINE_SUMS:
            summed = "SELECT %s, %s FROM %s GROUP BY %s HAVING %s" % (
                ", ".join(key), ", ".join("sum(%s)::integer AS %s" % (c, c) for c in counts), table, ", ".join(key),
                " OR ".join("sum(%s) <> 0" % c for c in counts))
            line = "SELECT %s, %s FROM line_%s" % (", ".join(key), ", ".join(counts), table)
            apart = CLUSTER.psql("(%s EXCEPT ALL %s) UNION ALL (%s EXCEPT ALL %s)" % (summed, line, line, summed))[1]
            self.assertEqual(apart, [], "%s: line_%s against %s summed (seed %d)" % (what, table, table, self.seed))
        self.assertNotEqual(CLUSTER.scalar("SELECT count(*) FROM line_day_figures"), "0", what)

    def judged_units(self):
        return int(CLUSTER.scalar("SELECT count(DISTINCT (serial, plan)) FROM runs "
                                  "WHERE outcome IN ('PASS', 'FAIL', 'TIMEOUT')"))

    def test_1_random_batches_keep_the_figures_equal_to_the_runs(self):
        serials = ["SN-%s-%03d" % (self.seed % 1000, i) for i in range(14)]
        sent = []
        seen = {"stored": 0, "already": 0, "refused": 0}
        refused = 0
        keys = set()
        for batch in range(6):
            runs = [self.maker.run(self.rng.choice(serials), self.rng.choice(PLANS), self.rng.choice(STATIONS))
                    for _ in range(self.rng.randint(8, 20))]
            keys.update((r["id"], r["station"]) for r in runs)
            # An id another station sent already (a clash: both stored, both
            # counted), and runs the server refuses (nothing counted).
            for earlier in self.rng.sample(sent, min(len(sent), 2)):
                others = [s for s in STATIONS if (earlier["id"], s) not in keys]
                if others:
                    clash = self.maker.run(self.rng.choice(serials), self.rng.choice(PLANS), self.rng.choice(others))
                    clash["id"] = earlier["id"]
                    runs.append(clash)
                    keys.add((clash["id"], clash["station"]))
            bad = [self.maker.run(self.rng.choice(serials), self.rng.choice(PLANS), self.rng.choice(STATIONS))
                   for _ in range(2)]
            bad[0]["started_at"] = bad[0]["finished_at"] = "2099-01-01T00:00:00.000Z"
            bad[1]["serial"] = "S" * 300
            refused += len(bad)
            # Some sent again (their acknowledgement lost).
            resent = self.rng.sample(sent, min(len(sent), 4))
            by_station = {s: [] for s in STATIONS}
            for run in self.rng.sample(runs + resent + bad, len(runs) + len(resent) + len(bad)):
                by_station[run["station"]].append(run)
            for station, station_runs in by_station.items():
                for answer in push(station, station_runs):
                    seen[answer] += 1
            sent += runs
            self.assert_figures_match("after batch %d" % batch, self.judged_units())
        self.assertGreater(seen["already"], 0)
        self.assertEqual(seen["stored"], len(sent))
        self.assertEqual(seen["refused"], refused)
        self.assertNotEqual(CLUSTER.scalar("SELECT count(*) FROM run_clashes"), "0")
        totals = self.assert_figures_match("at the end")
        self.assertTrue(totals["first_failures"] and totals["station_faults"] + totals["stops"] > 0,
                        "the runs made no failures or faults to count (seed %d)" % self.seed)

    def test_2_two_stations_sending_the_same_units_at_once_lose_nothing(self):
        # Each commit lingers after the figures are counted, so that the other
        # station's commit of the same unit comes meanwhile.
        CLUSTER.psql("CREATE FUNCTION linger() RETURNS trigger LANGUAGE plpgsql AS "
                     "$$ BEGIN PERFORM pg_sleep(0.01); RETURN NULL; END $$; "
                     "CREATE CONSTRAINT TRIGGER runs_note_figures_then_linger AFTER INSERT ON runs "
                     "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION linger()")
        self.addCleanup(CLUSTER.psql, "DROP TRIGGER runs_note_figures_then_linger ON runs; DROP FUNCTION linger()")
        serials = ["SN-BOTH-%03d" % i for i in range(2)]
        for attempt in range(2):
            mine = [self.maker.run(self.rng.choice(serials), "aio", STATIONS[0]) for _ in range(SENT_AT_ONCE)]
            theirs = [self.maker.run(self.rng.choice(serials), "aio", STATIONS[1]) for _ in range(SENT_AT_ONCE)]
            senders = [start_push(STATIONS[0], mine), start_push(STATIONS[1], theirs)]
            answers = [None, None]

            def send(i):
                answers[i] = finish_push(*senders[i])
            threads = [threading.Thread(target=send, args=(i,)) for i in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(150)
            self.assertEqual(answers, [["stored"] * SENT_AT_ONCE] * 2)
            self.assert_figures_match("concurrent round %d" % attempt, self.judged_units())

    def test_3_rebuild_figures_mends_damaged_figures(self):
        self.maker.count = 10000
        push(STATIONS[2], [self.maker.run("SN-REBUILD-%d" % i, "dio", STATIONS[2]) for i in range(20)])
        self.assert_figures_match("before the damage")
        CLUSTER.psql("UPDATE day_figures SET units = units + 5, final_pass = 0; DELETE FROM failure_figures; "
                     "UPDATE fault_figures SET stops = stops + 2; "
                     "INSERT INTO day_figures VALUES ('2026-11-29', 'dio', 'nowhere', 7, 7, 7, 7)")
        damaged = compare([{}])[0]
        self.assertNotEqual(damaged["figures"], damaged["recomputed"])
        # The sums follow the stations' rows, even edited by hand.
        self.assert_line_sums("after the damage")
        p = db("rebuild-figures")
        runs = CLUSTER.scalar("SELECT count(*) FROM runs")
        units = self.judged_units()
        self.assertEqual(len(p.stdout.splitlines()), 1, p.stdout)
        self.assertRegex(p.stdout, "^central records at .*: figures rebuilt from %s runs \\(%d units\\)\n$"
                         % (runs, units))
        self.assert_figures_match("after the rebuild", units)

    def test_4_the_migration_counts_the_runs_already_there(self):
        # The database as version 3 left it, with runs: one station's run of
        # each clashing id (version 3 keyed the runs by id alone).
        CLUSTER.psql("CREATE TEMPORARY TABLE gone AS SELECT id, station FROM run_clashes c "
                     "WHERE station > (SELECT min(station) FROM run_clashes o WHERE o.id = c.id); "
                     + "; ".join("DELETE FROM %s t USING gone g WHERE t.run_id = g.id AND t.station = g.station" % t
                                 for t in ("failures", "cases", "programs"))
                     + "; DELETE FROM runs t USING gone g WHERE t.id = g.id AND t.station = g.station")
        # Two stations sending at once (test 2) can be received in another
        # order than their transactions began (received_at): version 5
        # numbers the receipts in that order, as received_at says it.
        CLUSTER.psql("UPDATE runs SET received_at = timestamptz '2026-12-03Z' + received * interval '1 ms'")
        before = compare(every_filter())
        CLUSTER.psql("DROP TRIGGER runs_note_figures ON runs; DROP FUNCTION note_figures(), rebuild_figures(); "
                     "DROP VIEW unit_figures_now, fault_figures_now, failure_figures_now; "
                     "DROP TABLE unit_figures, day_figures, fault_figures, failure_figures; "
                     "UPDATE central_schema SET version = 3")
        CLUSTER.psql(UNDO_LATER_VERSIONS)
        p = db("init")
        self.assertIn("schema version 3 -> 9", p.stdout)
        after = compare(every_filter())
        self.assertEqual([a["figures"] for a in after], [b["recomputed"] for b in before])
        self.assert_figures_match("after the migration", self.judged_units())

    def test_5_without_a_station_the_dashboard_reads_the_line_sums_only(self):
        push(STATIONS[0], [self.maker.run("SN-LINE-%d" % i, "aio", STATIONS[0]) for i in range(10)])
        tables = [t for table, _, _ in LINE_SUMS for t in (table, "line_" + table)]
        counted = "SELECT relname, seq_scan + COALESCE(idx_scan, 0) FROM pg_stat_user_tables WHERE relname IN (%s)" \
            % ", ".join("'%s'" % t for t in tables)

        def reads():
            return dict(row.split("|") for row in CLUSTER.psql(counted)[1])

        def read_after(filters):
            """The tables each read while the figures of the filters are
            taken: the server counts a session's reads at its end."""
            before = reads()
            answers = compare(filters)
            for f, answer in zip(filters, answers):
                self.assertEqual(answer["figures"], answer["recomputed"], f)
            last = before
            for _ in range(100):
                time.sleep(0.1)
                now = reads()
                # Counted, and no more since the last look.
                if now != before and now == last:
                    return sorted(t for t in tables if now[t] != before[t])
                last = now
            self.fail("the server's counts of the reads did not settle")
        self.assertEqual(read_after([{}, {"since": DAYS[1]}, {"plan": "aio"}, {"since": DAYS[0], "until": DAYS[2]}]),
                         sorted("line_" + table for table, _, _ in LINE_SUMS))
        self.assertEqual(read_after([{"station": STATIONS[0]}, {"station": STATIONS[1], "plan": "aio"}]),
                         sorted(table for table, _, _ in LINE_SUMS))

    def test_6_limit_samples_runs_are_kept_marked_and_counted_in_no_figure(self):
        # Every figure the central records keep or work out, read before and
        # after the stations send limit samples' runs of every outcome (of
        # the plans there are, and of a plan only samples ran), and after
        # the rebuild: all the same. A unit's run then moves them.
        reads = {
            table: "SELECT * FROM %s" % table
            for table in ("unit_figures", "day_figures", "fault_figures", "failure_figures", "line_day_figures",
                          "line_fault_figures", "line_failure_figures", "station_plans", "station_programs",
                          "left_out")}

        def read_all():
            answers = compare(every_filter() + [{"plan": "sampled-only"}])
            figures = {"dashboard %s" % i: a["figures"] for i, a in enumerate(answers)}
            figures.update({"recomputed %s" % i: a["recomputed"] for i, a in enumerate(answers)})
            figures.update({table: sorted(CLUSTER.psql(sql)[1]) for table, sql in reads.items()})
            return figures

        # Figures there are to leave alone (the earlier tests' or these).
        push(STATIONS[0], [self.maker.run("SN-BEFORE-%d" % i, "aio", STATIONS[0]) for i in range(6)])
        before = read_all()
        def failed_program(plan):
            # A first failed case for certain: a Pareto entry, were it counted.
            program = self.maker.program(0, plan, "FAIL")
            program["cases"] = [self.maker.case(0, "Watchdog.Trips", "FAILED")]
            program["listed_cases"] = 1
            return program

        samples = []
        for i, outcome in enumerate(("PASS", "FAIL", "TIMEOUT", "ERROR", "ABORTED") * 2):
            run = self.maker.run("LS-%d" % (i % 3), PLANS[i % 2], STATIONS[i % len(STATIONS)])
            run.update(outcome=outcome, limit_sample_run=True)
            if outcome in ("FAIL", "TIMEOUT"):
                run["programs"] = [failed_program(run["plan"])]
            samples.append(run)
        only = self.maker.run("LS-ONLY", "aio", STATIONS[1])
        only.update(plan="sampled-only", outcome="FAIL", limit_sample_run=True,
                    programs=[failed_program("aio")])
        samples.append(only)
        for station in STATIONS:
            self.assertEqual(set(push(station, [r for r in samples if r["station"] == station])), {"stored"})
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM runs WHERE limit_sample"), str(len(samples)))
        self.assertEqual(CLUSTER.scalar("SELECT count(*) FROM runs WHERE serial LIKE 'LS-%' AND NOT limit_sample"),
                         "0")
        after = read_all()
        for name in before:
            self.assertEqual(after[name], before[name], "%s after the samples' runs (seed %d)" % (name, self.seed))
        db("rebuild-figures")
        rebuilt = read_all()
        for name in before:
            self.assertEqual(rebuilt[name], before[name], "%s after the rebuild (seed %d)" % (name, self.seed))
        # The same run as a unit's counts: the reads above can tell.
        unit = dict(only, id=only["id"] + "-unit", serial="SN-UNIT-ONLY", limit_sample_run=False)
        self.assertEqual(push(STATIONS[1], [unit]), ["stored"])
        moved = read_all()
        for name in ("day_figures", "line_day_figures", "failure_figures", "line_failure_figures", "unit_figures",
                     "station_plans"):
            self.assertNotEqual(moved[name], before[name], name)
        self.assert_figures_match("with the samples' runs")

    def test_rebuild_failures_have_their_own_status(self):
        unreachable = "host=127.0.0.1 port=%d dbname=central user=central_admin" % _free_port()
        cases = [("no server", unreachable, CLUSTER.admin_password_file, 75),
                 ("a password in the connection string", CLUSTER.conninfo(password="x"),
                  CLUSTER.admin_password_file, 78),
                 ("a station's role", CLUSTER.conninfo(user=role_of(STATIONS[0])), password_file(STATIONS[0]), 74)]
        for what, database, pwfile, status in cases:
            with self.subTest(what):
                p = subprocess.run([pysupport.args().station, "db", "rebuild-figures", "--database", database,
                                    "--password-file", pwfile], capture_output=True, text=True,
                                   env=station_env(), timeout=60)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertEqual(p.stdout, "")

    def test_station_and_dashboard_roles_cannot_write_the_figures(self):
        fixed = CLUSTER.psql("SELECT count(*), COALESCE(sum(units), 0) FROM day_figures")[1]
        writes = ["INSERT INTO day_figures VALUES ('2026-11-29', 'aio', 'line1-st1', 1, 1, 1, 0)",
                  "UPDATE day_figures SET units = units + 1",
                  "DELETE FROM failure_figures",
                  "UPDATE fault_figures SET stops = 0",
                  "INSERT INTO unit_figures VALUES ('x', 'aio', '2026-11-29', 'line1-st1', true, true, 0)",
                  "TRUNCATE day_figures",
                  "UPDATE line_day_figures SET units = units + 1",
                  "INSERT INTO line_failure_figures VALUES ('2026-11-29', 'aio', 'aio_acceptance', 'A.B', 1)",
                  "DELETE FROM line_fault_figures",
                  "SELECT rebuild_figures()"]
        roles = [(role_of(s), password_file(s)) for s in STATIONS]
        roles.append(("figures_dashboard", os.path.join(CLUSTER.root, "dashboard.password")))
        for role, pwfile in roles:
            with open(pwfile) as f:
                password = f.read().strip()
            for sql in writes:
                with self.subTest(role=role, sql=sql):
                    code, _, err = CLUSTER.psql(sql, user=role, password=password, check=False)
                    self.assertNotEqual(code, 0)
                    self.assertIn("permission denied", err)
        self.assertEqual(CLUSTER.psql("SELECT count(*), COALESCE(sum(units), 0) FROM day_figures")[1], fixed)


if __name__ == "__main__":
    pysupport.main()
