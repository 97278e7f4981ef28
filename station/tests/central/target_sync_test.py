"""The station built for the target, run under its emulator, records runs of
the simulated modules and sends them to a PostgreSQL server of the build
machine on loopback: each run arrives once, with its programs and test
cases as the station keeps them, and a second sync sends nothing again.

  target_sync_test.py --station BIN --emulator 'qemu-arm|-L|/usr/...' \
      --programs-dir DIR --scenarios DIR
Exit 77 (skipped) when the station has no `sync` command yet."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_cluster import PgCluster, clean_env, write_secret  # noqa: E402

SKIP = 77
STATION = "target-1"
ROLE = "target_station_1"


pysupport.PARSER.add_argument("--emulator", default="", help="words that start a target program, '|' between them")


class Target:
    def __init__(self, args, workdir):
        self.command = [w for w in args.emulator.split("|") if w] + [args.station]
        self.config = os.path.join(workdir, "station.toml")

    def run(self, *words, config=True):
        command = self.command + (["--config", self.config] if config else []) + list(words)
        # Neither the simulated library's nor googletest's settings of the
        # shell reach the station or its programs.
        env = clean_env()
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)

    def check(self, *words, config=True):
        result = self.run(*words, config=config)
        if result.returncode != 0:
            raise AssertionError("%s: exit %d\n%s%s" % (" ".join(words), result.returncode, result.stdout, result.stderr))
        return result


def local_records(database):
    """Per run id: (station, serial, plan, outcome, programs, cases, failed cases)."""
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    rows = db.execute("""
        SELECT r.id, r.station, r.serial, r.plan, r.outcome,
               (SELECT COUNT(*) FROM programs p WHERE p.run_id = r.id),
               (SELECT COUNT(*) FROM cases c WHERE c.run_id = r.id),
               (SELECT COUNT(*) FROM cases c WHERE c.run_id = r.id AND c.outcome = 'FAILED')
        FROM runs r WHERE r.outcome IS NOT NULL""").fetchall()
    db.close()
    return {r[0]: tuple(str(v) for v in r[1:]) for r in rows}


def central_records(cluster):
    """The same as the central database holds it, and how often each run id
    is there."""
    _, lines, _ = cluster.psql("""
        SELECT r.id, r.station, r.serial, r.plan, r.outcome,
               (SELECT COUNT(*) FROM programs p WHERE p.run_id = r.id),
               (SELECT COUNT(*) FROM cases c WHERE c.run_id = r.id),
               (SELECT COUNT(*) FROM cases c WHERE c.run_id = r.id AND c.outcome = 'FAILED'),
               (SELECT COUNT(*) FROM runs s WHERE s.id = r.id)
        FROM runs r""")
    records, copies = {}, {}
    for line in lines:
        if not line.strip():
            continue
        fields = line.split("|")
        records[fields[0]] = tuple(fields[1:8])
        copies[fields[0]] = int(fields[8])
    return records, copies


def has_sync(args):
    with tempfile.TemporaryDirectory(prefix="target-sync-test-") as workdir:
        return "sync" in Target(args, workdir).run("--help", config=False).stdout


def runs_arrive_once(args):
    workdir = tempfile.mkdtemp(prefix="target-sync-test-")
    station = Target(args, workdir)
    cluster = PgCluster()
    try:
        admin = ("--database", cluster.conninfo(), "--password-file", cluster.admin_password_file)
        role_password = write_secret(os.path.join(workdir, "station.password"), "pw-" + os.urandom(6).hex())
        station.check("db", "init", *admin, config=False)
        station.check("db", "add-station", *admin, "--station", STATION, "--role", ROLE,
                      "--role-password-file", role_password, config=False)

        faulty = os.path.join(workdir, "aio_faulty.sh")
        with open(faulty, "w") as f:
            f.write("#!/bin/sh\nTAVRIX_SIM_SCENARIO=%s exec %s \"$@\"\n" % (
                os.path.join(args.scenarios, "aio_voltage_output_takes_10001.json"),
                os.path.join(args.programs_dir, "aio_acceptance")))
        os.chmod(faulty, 0o755)
        plans = (("aio", [os.path.join(args.programs_dir, "aio_acceptance")]),
                 ("aio-faulty", [faulty]),
                 ("modules", [os.path.join(args.programs_dir, p)
                              for p in ("relay_acceptance", "pwm_acceptance", "temp_acceptance")]))
        with open(station.config, "w") as f:
            f.write('station = "%s"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9-]+$"\n\n' % STATION)
            for name, programs in plans:
                f.write('[[plans]]\nname = "%s"\ntimeout_s = 120\nprograms = [%s]\n\n'
                        % (name, ", ".join('"%s"' % p for p in programs)))
            f.write('[central]\nconnection = "%s"\npassword_file = "%s"\nconnect_timeout_s = 5\n'
                    % (cluster.conninfo(user=ROLE), role_password))

        # A pass, a failure and a plan of three programs; the failed unit
        # passes its retest.
        for plan, serial, status in (("aio", "T-0001", 0), ("aio-faulty", "T-0002", 1),
                                     ("modules", "T-0003", 0), ("aio", "T-0002", 0)):
            result = station.run("run", "--plan", plan, "--serial", serial, "--operator", "qa")
            if result.returncode != status:
                raise AssertionError("run %s %s: exit %d, expected %d\n%s%s" % (
                    plan, serial, result.returncode, status, result.stdout, result.stderr))

        sent = station.check("sync")
        assert "none waits" in sent.stdout, "sync left runs waiting: %r" % sent.stdout
        local = local_records(os.path.join(workdir, "records.db"))
        central, copies = central_records(cluster)
        assert len(local) == 4, "the station kept %d runs, expected 4" % len(local)
        assert central == local, "central records differ from the station's:\n%s\n%s" % (central, local)
        assert set(copies.values()) == {1}, "a run stored more than once: %s" % copies
        assert sorted(v[3] for v in central.values()) == ["FAIL", "PASS", "PASS", "PASS"], central
        assert sum(int(v[5]) for v in central.values()) > 20, "test cases missing: %s" % central

        # Nothing left: a second sync succeeds and sends nothing again.
        status = station.check("sync", "--status")
        assert re.search(r"^waiting: none$", status.stdout, re.M), "sync --status after a full sync: %r" % status.stdout
        station.check("sync")
        again, copies = central_records(cluster)
        assert again == local and set(copies.values()) == {1}, "a second sync changed the records: %s" % again
        print("4 runs recorded under the emulator arrived once each, with %d test cases"
              % sum(int(v[5]) for v in central.values()))
    finally:
        cluster.close()
        shutil.rmtree(workdir, ignore_errors=True)


class TargetSync(unittest.TestCase):
    def test_runs_arrive_once(self):
        runs_arrive_once(pysupport.args())


if __name__ == "__main__":
    if not has_sync(pysupport.args()):
        print("SKIPPED: this acceptance-station has no sync command (the central records' sync is not built yet)")
        sys.exit(SKIP)
    pysupport.main()
