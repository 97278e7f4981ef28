"""The central records' benchmark (run by bench/central.sh): for each number
of RUNS, a server of its own, the schema of `acceptance-station db init`,
RUNS generated runs of STATIONS stations with their programs and test cases
(bench/central_generate.sql; with --figures only the day figures they would
give), then

- the dashboard (/stats, its default 30 days and the whole year, one
  station's) and unit pages (/units/SERIAL) served by
  `acceptance-station serve --database` as the dashboard's role: median and
  90th percentile of REQUESTS requests each, one at a time;
- one station's sync: SYNC_RUNS runs written into a station's records, then
  `acceptance-station sync`, in runs per second.

With --before-build, another build's acceptance-station (the code before a
change) sets the records up and is measured first; then this build's `db
init` brings them to its schema and is measured on the same records."""
import argparse
import datetime
import http.client
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "station", "tests", "central"))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from pg_cluster import PgCluster, clean_env, write_secret  # noqa: E402
from pysupport.catalogue import all_programs  # noqa: E402

# Share of the runs per plan (one program each), per mille: about ten test
# cases a run.
SHARES = {"aio": 300, "relay": 200, "pwm": 150, "temp": 150, "base": 200}
DAYS = 365
DASHBOARD_ROLE = "bench_dashboard"
SYNC_STATION, SYNC_ROLE = "generated-station", "bench_sync_station"


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--runs", type=int, nargs="+", required=True)
    parser.add_argument("--stations", type=int, default=30)
    parser.add_argument("--figures", action="store_true",
                        help="generate the day figures the runs would give, not the runs")
    parser.add_argument("--before-build", help="a build of the code before, measured first on the same records")
    parser.add_argument("--requests", type=int, required=True)
    parser.add_argument("--sync-runs", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="leave the server running at the end, for EXPLAIN")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.before_build:
        args.before_build = os.path.abspath(args.before_build)
    return args


def station_name(n, stations):
    """As bench/central_generate.sql names them."""
    return "station-%0*d" % (max(2, len(str(stations))), n)


def env(extra=None):
    """No proxy and no setting of libpq's, the simulated library's or
    googletest's from the shell."""
    return {k: v for k, v in clean_env(extra).items()
            if not k.lower().endswith("_proxy") and not k.startswith(("TAVRIX_SIM_", "GTEST_"))}


def say(text):
    print(text, flush=True)


class Bench:
    def __init__(self, args, workdir, cluster, runs):
        self.args = args
        self.runs = runs
        self.workdir = workdir
        self.cluster = cluster
        self.use(args.build)
        self.admin = ("--database", cluster.conninfo(), "--password-file", cluster.admin_password_file)
        self.dashboard_password = None
        self.syncs = 0

    def use(self, build):
        """The acceptance-station that the commands and pages are of from now on."""
        self.station = os.path.join(build, "station", "acceptance-station")

    def station_cmd(self, *words, check=True):
        result = subprocess.run([self.station] + list(words), capture_output=True, text=True, env=env())
        if check and result.returncode != 0:
            raise SystemExit("acceptance-station %s: exit %d: %s" % (words[0], result.returncode, result.stderr.strip()))
        return result

    def psql(self, *options, stdin=None):
        result = subprocess.run([os.path.join(self.cluster.bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
                                 "-d", self.cluster.conninfo()] + list(options), input=stdin, capture_output=True,
                                text=True, env=env({"PGPASSWORD": self.cluster.admin_password}))
        if result.returncode != 0:
            raise SystemExit("psql: %s" % result.stderr.strip())
        return result.stdout

    def plan_cases(self):
        """The programs' own lists of their test cases, as SQL rows."""
        rows = []
        for program in all_programs():
            plan = program.split("_")[0]
            listed = subprocess.run([os.path.join(self.args.build, "src", program), "--gtest_list_tests"],
                                    capture_output=True, text=True, env=env(), check=True).stdout
            suite, idx = None, 0
            for line in listed.splitlines():
                if not line.startswith(" "):
                    suite = line.strip().rstrip(".")
                elif line.strip():
                    rows.append("('%s', '/usr/bin/%s', %d, %d, '%s.%s')"
                                % (plan, program, SHARES[plan], idx, suite, line.split()[0]))
                    idx += 1
        return ("CREATE TEMPORARY TABLE plan_cases (plan text COLLATE \"C\", path text COLLATE \"C\", "
                "share int, idx int, name text COLLATE \"C\");\nINSERT INTO plan_cases VALUES\n"
                + ",\n".join(rows) + ";\n")

    def generate(self):
        start = time.monotonic()
        script = self.plan_cases() + open(os.path.join(here, "central_generate.sql")).read()
        self.psql("-v", "runs=%d" % self.runs, "-v", "stations=%d" % self.args.stations, "-v", "days=%d" % DAYS,
                  "-v", "until=%s" % datetime.date.today().isoformat(),
                  "-v", "figures=%s" % ("true" if self.args.figures else "false"), stdin=script)
        if self.args.figures:
            counts = self.psql("-At", "-c", "SELECT (SELECT count(*) FROM day_figures), "
                               "(SELECT count(*) FROM failure_figures), (SELECT sum(units) FROM day_figures), "
                               "pg_size_pretty(pg_database_size(current_database()))")
            rows, failure_rows, units, size = counts.strip().split("|")
            say("generated the day figures of %d runs (%s units, %s stations, %d days: %s rows of day figures, "
                "%s of first failures) in %.0f s; database %s"
                % (self.runs, units, self.args.stations, DAYS, rows, failure_rows, time.monotonic() - start, size))
            return
        counts = self.psql("-At", "-c", "SELECT (SELECT count(*) FROM runs), (SELECT count(*) FROM cases), "
                           "(SELECT count(*) FROM units), pg_size_pretty(pg_database_size(current_database()))")
        runs, cases, units, size = counts.strip().split("|")
        say("generated %s runs (%s test cases, %s units, %s stations, %d days) in %.0f s; database %s"
            % (runs, cases, units, self.args.stations, DAYS, time.monotonic() - start, size))
        start = time.monotonic()
        out = self.station_cmd("db", "rebuild-figures", *self.admin).stdout.strip()
        say("db rebuild-figures in %.1f s: %s" % (time.monotonic() - start, out))

    def production_settings(self):
        """The test harness's server trades safety for speed; the figures are
        taken with a production server's: every commit on disk, and a cache
        for the records' working set."""
        self.psql("-c", "ALTER SYSTEM SET fsync = on", "-c", "ALTER SYSTEM SET synchronous_commit = on",
                  "-c", "ALTER SYSTEM SET full_page_writes = on", "-c", "ALTER SYSTEM SET shared_buffers = '1GB'")
        self.cluster.stop()
        self.cluster.start()
        self.psql("-c", "VACUUM ANALYZE")

    def migrate(self):
        """This build's schema over the records the build before set up."""
        start = time.monotonic()
        out = self.station_cmd("db", "init", *self.admin).stdout.strip()
        say("db init in %.1f s: %s" % (time.monotonic() - start, out))
        self.psql("-c", "VACUUM ANALYZE")
        if self.psql("-At", "-c", "SELECT to_regclass('line_day_figures') IS NOT NULL").strip() == "t":
            sums = self.psql("-At", "-c", "SELECT (SELECT count(*) FROM line_day_figures), "
                             "(SELECT count(*) FROM line_failure_figures)").strip()
            say("summed over the stations: %s rows of day figures, %s of first failures" % tuple(sums.split("|")))

    def serve(self):
        password = self.dashboard_password
        if not password:
            password = write_secret(os.path.join(self.workdir, "dashboard.password"), "pw-" + os.urandom(9).hex())
            self.station_cmd("db", "add-dashboard", *self.admin, "--role", DASHBOARD_ROLE,
                             "--role-password-file", password)
            self.dashboard_password = password
        out = open(os.path.join(self.workdir, "serve.out"), "w+")
        process = subprocess.Popen([self.station, "serve", "--database", self.cluster.conninfo(user=DASHBOARD_ROLE),
                                    "--password-file", password,
                                    "--listen", "127.0.0.1:0"], stdout=out, stderr=subprocess.STDOUT, env=env())
        for _ in range(200):
            out.seek(0)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", out.read())
            if found:
                return process, int(found.group(1))
            if process.poll() is not None:
                break
            time.sleep(0.1)
        out.seek(0)
        process.kill()
        raise SystemExit("serve --database did not start: " + out.read().strip())

    def pages(self):
        process, port = self.serve()
        try:
            serials = self.psql("-At", "-c", "SELECT serial FROM units ORDER BY runs DESC, serial LIMIT %d"
                                % self.args.requests).split()
            year = (datetime.date.today() - datetime.timedelta(days=DAYS - 1)).isoformat()
            stations = self.args.stations
            pages = [("/stats (30 days)", lambda i: "/stats"),
                     ("/stats (365 days)", lambda i: "/stats?since=" + year),
                     ("/stats (1 station)", lambda i: "/stats?station=" + station_name(1 + i % stations, stations))]
            if serials and not self.args.figures:
                pages.append(("/units/<serial>", lambda i: "/units/" + serials[i % len(serials)]))
            say("%d requests per page, one at a time; load average %.1f (%d cores)"
                % (self.args.requests, os.getloadavg()[0], os.cpu_count()))
            say("%-22s %9s %9s %10s" % ("page", "median ms", "p90 ms", "size KiB"))
            for name, path in pages:
                timed(port, path(0))  # the server's caches and the database's pages warm
                samples = [timed(port, path(i)) for i in range(self.args.requests)]
                times = sorted(t for t, _ in samples)
                say("%-22s %9.1f %9.1f %10.0f" % (name, statistics.median(times),
                                                   times[max(0, int(len(times) * 0.9) - 1)], samples[0][1] / 1024))
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)

    def sync_rate(self):
        """Runs of their own ids each time (the generator's station's)."""
        self.syncs += 1
        name, role = SYNC_STATION, SYNC_ROLE
        station_dir = os.path.join(self.workdir, "station-%d" % self.syncs)
        os.makedirs(station_dir, exist_ok=True)
        password = write_secret(os.path.join(station_dir, "central.password"), "pw-" + os.urandom(9).hex())
        self.station_cmd("db", "add-station", *self.admin, "--station", name,
                         "--role", role, "--role-password-file", password)
        generator = os.path.join(self.args.build, "station", "tests", "panel", "panel-records-generator")
        subprocess.run([generator, os.path.join(station_dir, "records.db"), "--random", str(self.args.sync_runs),
                        "--seed", str(6 + self.syncs), "--days", "30", "--until", datetime.date.today().isoformat()],
                       check=True, capture_output=True, env=env())
        config = os.path.join(station_dir, "station.toml")
        with open(config, "w") as f:
            f.write('station = "%s"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9-]+$"\n\n'
                    '[[plans]]\nname = "aio"\ntimeout_s = 60\nprograms = ["%s"]\n\n'
                    '[[plans]]\nname = "relay"\ntimeout_s = 60\nprograms = ["%s"]\n\n'
                    '[central]\nconnection = "%s"\npassword_file = "central.password"\n'
                    % (name, os.path.join(self.args.build, "src", "aio_acceptance"),
                       os.path.join(self.args.build, "src", "relay_acceptance"), self.cluster.conninfo(user=role)))
        before = int(self.psql("-At", "-c", "SELECT count(*) FROM runs"))
        start = time.monotonic()
        self.station_cmd("--config", config, "sync")
        took = time.monotonic() - start
        arrived = int(self.psql("-At", "-c", "SELECT count(*) FROM runs")) - before
        if arrived != self.args.sync_runs:
            raise SystemExit("sync sent %d runs of %d" % (arrived, self.args.sync_runs))
        say("sync: %d runs (one program, 12 or 20 test cases each) from one station in %.1f s: %.0f runs/s"
            % (arrived, took, arrived / took))


def timed(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    t0 = time.perf_counter()
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    took = time.perf_counter() - t0
    if r.status != 200:
        raise SystemExit("GET %s: %d %s" % (path, r.status, body[:200]))
    return took * 1000, len(body)


def measure(bench, sync_first=False):
    """The pages and a sync; the build before syncs first, so that both
    builds' pages are of the same records."""
    if not sync_first:
        bench.pages()
    if "sync" in bench.station_cmd("--help").stdout:
        bench.sync_rate()
    else:
        say("sync: this acceptance-station has no sync command")
    if sync_first:
        bench.pages()


def one(args, runs, last):
    """The benchmark at one number of runs: before (if asked), then this build."""
    workdir = tempfile.mkdtemp(prefix="central-bench.")
    cluster = PgCluster()
    keep = args.keep and last
    try:
        bench = Bench(args, workdir, cluster, runs)
        if args.before_build:
            bench.use(args.before_build)
            say("before (%s):" % args.before_build)
        bench.station_cmd("db", "init", *bench.admin)
        bench.generate()
        bench.production_settings()
        measure(bench, sync_first=bool(args.before_build))
        if args.before_build:
            bench.use(args.build)
            say("after (%s):" % args.build)
            bench.migrate()
            measure(bench)
    finally:
        if keep:
            say("server left running: PGPASSWORD=%s psql '%s'; stop: pg_ctl -D %s stop; then rm -r %s %s"
                % (cluster.admin_password, cluster.conninfo(), cluster.data, cluster.root, workdir))
        else:
            cluster.close()
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    args = arguments()
    tempfile.tempdir = args.data_dir  # the server's cluster too: on disk
    for i, runs in enumerate(args.runs):
        one(args, runs, i == len(args.runs) - 1)


if __name__ == "__main__":
    main()
