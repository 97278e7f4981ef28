"""Stations of the central records' tests: a configuration and records of
the test's own, its role on the test's PostgreSQL server, the built
acceptance-station run as a child (as the operator and the line run it),
and the station's own records read back with SQLite."""
import os
import subprocess
import time
import unittest

import pysupport
from pg_cluster import PgCluster, clean_env, write_secret


# Nothing of libpq's, googletest's or the simulated library's from the shell.
station_env = pysupport.child_env


def wait_for(what, predicate, timeout=30.0, step=0.05):
    return pysupport.wait_for(what, predicate, timeout, step)


def init_central(cluster):
    p = subprocess.run([pysupport.args().station, "db", "init", "--database", cluster.conninfo(),
                        "--password-file", cluster.admin_password_file],
                       capture_output=True, text=True, env=station_env())
    assert p.returncode == 0, p.stderr


def central_cluster(schema=True, **options):
    """The PostgreSQL server of a test script's tests (setUpModule), with the
    central records' schema unless the tests make it; stopped once they have
    run."""
    cluster = PgCluster(**options)
    unittest.addModuleCleanup(cluster.close)
    if schema:
        init_central(cluster)
    return cluster


class Station:
    """One station: its folder, configuration, records and central role."""

    def __init__(self, cluster, root, name, connection=None, register=True, plans=None):
        self.cluster = cluster
        self.name = name
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir, exist_ok=True)
        self.database = os.path.join(self.dir, "records.db")
        self.config = os.path.join(self.dir, "station.toml")
        self.role = name.replace("-", "_") + "_role"
        self.password = "pw-" + os.urandom(8).hex()
        self.password_file = write_secret(os.path.join(self.dir, "central.password"), self.password)
        if register:
            p = subprocess.run([pysupport.args().station, "db", "add-station", "--database", cluster.conninfo(),
                                "--password-file", cluster.admin_password_file, "--station", name,
                                "--role", self.role, "--role-password-file", self.password_file],
                               capture_output=True, text=True, env=station_env())
            assert p.returncode == 0, p.stderr
        self.plan_lines = {}  # plan -> lines of its own tables (limit samples)
        self.extra_lines = []  # tables of the station's own ([verification])
        self.plans = plans or {
            "modules": [os.path.join(pysupport.args().programs_dir, "pwm_acceptance"),
                        os.path.join(pysupport.args().programs_dir, "temp_acceptance")],
            "crash": [os.path.join(pysupport.args().fakes, "crash.sh")],
        }
        self.write_config(connection if connection is not None else cluster.conninfo(user=self.role))

    def write_config(self, connection, central=True, connect_timeout_s=3, central_extra=()):
        lines = ['station = "%s"' % self.name, 'database = "%s"' % self.database,
                 'serial_pattern = "^[A-Z0-9-]{4,32}$"']
        for name, programs in self.plans.items():
            lines += ["", "[[plans]]", 'name = "%s"' % name, "timeout_s = 60",
                      "programs = [%s]" % ", ".join('"%s"' % p for p in programs)] + self.plan_lines.get(name, [])
        lines += self.extra_lines
        if central:
            lines += ["", "[central]", 'connection = "%s"' % connection,
                      'password_file = "%s"' % self.password_file,
                      "connect_timeout_s = %d" % connect_timeout_s] + list(central_extra)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def command(self, *args, env=None, timeout=120):
        started = time.monotonic()
        p = subprocess.run([pysupport.args().station, "--config", self.config] + list(args), capture_output=True,
                           text=True, env=station_env(env), timeout=timeout)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - started

    def start(self, *args, env=None):
        return subprocess.Popen([pysupport.args().station, "--config", self.config] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=station_env(env))

    def run(self, serial, outcome="PASS"):
        """A real run of a plan, with the module behaving for this outcome."""
        plan, env = "modules", {}
        if outcome == "FAIL":
            env["TAVRIX_SIM_SCENARIO"] = os.path.join(pysupport.args().scenarios, "modules_not_answering.json")
        elif outcome == "ERROR":
            plan = "crash"
        code, out, err, seconds = self.command("run", "--plan", plan, "--serial", serial, env=env)
        assert "verdict: %s" % outcome in out, (code, out, err)
        return out, err, seconds

    def generate(self, count, seed=1):
        """Finished runs written straight into the records (station "generated-station")."""
        p = subprocess.run([pysupport.args().generator, self.database, "--random", str(count), "--seed", str(seed)],
                           capture_output=True, text=True, env=station_env())
        assert p.returncode == 0, p.stderr

    def sql(self, query, params=()):
        return pysupport.records_sql(self.database, query, params)

    def waiting(self):
        return self.sql("SELECT count(*) FROM outbox")[0][0]

    def local_runs(self):
        """id -> (outcome, cases, failures) of the finished runs."""
        rows = self.sql("SELECT r.id, r.outcome, "
                        "(SELECT count(*) FROM cases c WHERE c.run_id = r.id), "
                        "(SELECT count(*) FROM failures f WHERE f.run_id = r.id) "
                        "FROM runs r WHERE r.finished_at IS NOT NULL")
        return {r[0]: (r[1], r[2], r[3]) for r in rows}


def central_runs(cluster, station=None):
    """id -> (outcome, cases, failures) in the central records, and how many rows per id."""
    where = "WHERE r.station = '%s'" % station if station else ""
    _, lines, _ = cluster.psql(
        "SELECT r.id, r.outcome, "
        "(SELECT count(*) FROM cases c WHERE c.run_id = r.id), "
        "(SELECT count(*) FROM failures f WHERE f.run_id = r.id) FROM runs r " + where)
    runs = {}
    for line in lines:
        run_id, outcome, cases, failures = line.split("|")
        assert run_id not in runs, "run %s twice" % run_id
        runs[run_id] = (outcome, int(cases), int(failures))
    return runs
