"""The dashboard over the central records: three stations record runs of
the simulated modules (one unit retested at another station), their runs
reach a PostgreSQL server of the test's own on loopback, and `serve
--database` shows them with the dashboard's read-only role. Checked over
HTTP: the yields against those computed from the stations' own records, the
station filter on runs, figures and exports, a unit's and a run's page, no
run control, the errors at start, 503 while the server is down, and that
the dashboard's role writes nothing."""
import csv
import datetime
import http.client
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "panel"))
from pg_cluster import DATABASE, PgCluster, write_secret  # noqa: E402
import dashboard_records  # noqa: E402


clean_env = pysupport.child_env


_CLEAN = clean_env()
os.environ.clear()
os.environ.update(_CLEAN)

DASHBOARD_ROLE = "dashboard_reader"
DASHBOARD_PASSWORD = "dashboard-pw-" + os.urandom(6).hex()
# Station, its role, and how its plan "aio" behaves there.
STATIONS = [("st-a", "station_a", "faulty"), ("st-b", "station_b", "good"), ("st-c", "station_c", "good")]
# In the order they run: station, plan, serial. U1 and U2 fail at st-a and
# pass at st-b (a unit over two stations); U3 fails twice at st-a.
RUNS = [("st-a", "aio", "U1"), ("st-a", "aio", "U2"), ("st-a", "aio", "U3"), ("st-b", "aio", "U1"),
        ("st-a", "aio", "U3"), ("st-b", "aio", "U4"), ("st-c", "aio", "U5"), ("st-c", "relay", "R1"),
        ("st-b", "aio", "U2"), ("st-c", "relay", "R2")]


def run_station(args, config, *command, check=True):
    result = subprocess.run([args.station, "--config", config] + list(command), capture_output=True, text=True,
                            env=clean_env(), timeout=120)
    if check and result.returncode not in (0, 1):
        raise AssertionError("%s: exit %d: %s" % (command, result.returncode, result.stderr))
    return result


def make_station(args, folder, name, aio):
    os.makedirs(folder)
    programs = args.programs_dir
    aio_program = os.path.join(programs, "aio_acceptance")
    if aio == "faulty":
        aio_program = os.path.join(folder, "aio_faulty.sh")
        with open(aio_program, "w") as f:
            f.write("#!/bin/sh\nTAVRIX_SIM_SCENARIO=%s exec %s \"$@\"\n" % (
                os.path.join(args.scenarios, "aio_voltage_output_takes_10001.json"),
                os.path.join(programs, "aio_acceptance")))
        os.chmod(aio_program, 0o755)
    config = os.path.join(folder, "station.toml")
    with open(config, "w") as f:
        f.write('station = "%s"\ndatabase = "records.db"\nserial_pattern = "^[A-Z0-9][A-Z0-9-]{1,31}$"\n\n' % name)
        for plan, program in (("aio", aio_program), ("relay", os.path.join(programs, "relay_acceptance"))):
            f.write('[[plans]]\nname = "%s"\ntimeout_s = 60\nprograms = ["%s"]\n\n' % (plan, program))
    return config


def sql_text(value):
    return "NULL" if value is None else "'" + str(value).replace("'", "''") + "'"


def sql_bytes(value):
    if value is None:
        value = b""
    if isinstance(value, str):
        value = value.encode()
    return "decode('%s', 'hex')" % value.hex()


def copy_to_central(cluster, database):
    """The station's finished runs into the central tables, as the table
    owner. Stands in for the station's own sending, which is not part of
    this branch yet; the pages read the same rows either way."""
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    statements = ["BEGIN;"]
    for r in db.execute("SELECT id, station, serial, operator, plan, started_at, finished_at, outcome, detail, "
                        "software_version, attempt FROM runs WHERE finished_at IS NOT NULL"):
        statements.append("INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, "
                          "detail, software_version, attempt) VALUES (%s);" % ", ".join(
                              sql_text(v) if i < 10 else str(v) for i, v in enumerate(r)))
    station_of = dict(db.execute("SELECT id, station FROM runs"))
    for row in db.execute("SELECT run_id, idx, path, sha256, exit_status, signal, outcome, detail, duration_ms, "
                          "console, result_json, trace, listed_cases FROM programs"):
        (run_id, idx, path, sha, exit_status, sig, outcome, detail, ms, console, result, trace, listed) = row
        statements.append(
            "INSERT INTO programs VALUES (%s, %s, %d, %s, %s, %s, %s, %s, %s, %d, %s, %s, %s, %d);" % (
                sql_text(run_id), sql_text(station_of[run_id]), idx, sql_text(path), sql_text(sha),
                "NULL" if exit_status is None else exit_status, "NULL" if sig is None else sig, sql_text(outcome),
                sql_text(detail), ms, sql_bytes(console), sql_bytes(result), sql_bytes(trace), listed))
    for row in db.execute("SELECT run_id, program_idx, idx, suite, name, outcome, duration_ms, failing_call FROM cases"):
        run_id, program, idx, suite, name, outcome, ms, call = row
        statements.append("INSERT INTO cases VALUES (%s, %s, %d, %d, %s, %s, %s, %d, %s);" % (
            sql_text(run_id), sql_text(station_of[run_id]), program, idx, sql_text(suite), sql_text(name),
            sql_text(outcome), ms, sql_text(call)))
    for row in db.execute("SELECT run_id, program_idx, case_idx, idx, file, line, text FROM failures"):
        run_id, program, case, idx, file, line, text = row
        statements.append("INSERT INTO failures VALUES (%s, %s, %d, %d, %d, %s, %d, %s);" % (
            sql_text(run_id), sql_text(station_of[run_id]), program, case, idx, sql_text(file), line,
            sql_bytes(text)))
    statements.append("COMMIT;")
    db.close()
    # A file: the console outputs make it longer than a command line may be.
    script = database + ".sql"
    with open(script, "w") as f:
        f.write("\n".join(statements))
    env = dict(clean_env(), PGPASSWORD=cluster.admin_password)
    subprocess.run([os.path.join(cluster.bin, "psql"), cluster.conninfo(), "-v", "ON_ERROR_STOP=1", "-X", "-q",
                    "-f", script], check=True, env=env, stdout=subprocess.DEVNULL)


def station_runs(databases):
    """Every finished run of the stations' own records, as dicts."""
    runs = []
    for database in databases:
        db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
        db.row_factory = sqlite3.Row
        for r in db.execute("SELECT * FROM runs WHERE finished_at IS NOT NULL"):
            run = dict(r)
            run["cases"] = db.execute("SELECT COUNT(*) FROM cases WHERE run_id = ?", (r["id"],)).fetchone()[0]
            runs.append(run)
        db.close()
    return runs


def expected_days(runs, station=None):
    """Yields per plan and day of the units' first runs that judged them
    (PASS, FAIL, TIMEOUT), over all stations: first and latest such run by
    (start, id); with a station, the units first tested there."""
    units = {}
    for r in runs:
        if r["outcome"] in ("PASS", "FAIL", "TIMEOUT"):
            units.setdefault((r["serial"], r["plan"]), []).append(r)
    days = {}
    for (_, plan), unit_runs in units.items():
        unit_runs.sort(key=lambda r: (r["started_at"], r["id"]))
        first, latest = unit_runs[0], unit_runs[-1]
        if station and first["station"] != station:
            continue
        d = days.setdefault((plan, first["started_at"][:10]), [0, 0, 0, 0])
        d[0] += 1
        d[1] += first["outcome"] == "PASS"
        d[2] += latest["outcome"] == "PASS"
        d[3] += len(unit_runs) - 1
    return [(plan, day) + tuple(v) for (plan, day), v in sorted(days.items())]


class Dashboard:
    """`serve --database` on 127.0.0.1 with a port the kernel picks."""

    def __init__(self, args, conninfo, password_file, folder):
        self.log = open(os.path.join(folder, "serve.log"), "w+")
        self.process = subprocess.Popen(
            [args.station, "serve", "--database", conninfo, "--password-file", password_file,
             "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=self.log, env=clean_env(), text=True)
        line = self.process.stdout.readline()
        if "panel on http://" not in line:
            self.process.wait(timeout=10)
            raise AssertionError("serve --database did not start: %r %s" % (line, self.stderr()))
        self.first_line = line
        self.port = int(line.split("panel on http://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])

    def stderr(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, body=body,
                           headers={"Content-Type": "application/json"} if body is not None else {})
        response = connection.getresponse()
        data = response.read().decode("utf-8", "replace")
        headers = dict(response.getheaders())
        connection.close()
        return response.status, headers, data

    def get_json(self, path):
        status, _, data = self.request("GET", path)
        assert status == 200, (path, status, data, self.stderr())
        return json.loads(data)

    def stop(self):
        pysupport.stop(self.process, "serve --database")
        self.process.stdout.close()


def check_start_errors(args, checks, cluster, password_file, folder):
    """Refusals at start: each one line, its own exit status, no secret."""
    port = cluster.port
    cases = [
        ("a URI with a password",
         "postgresql://%s:hunter2secret@127.0.0.1:%d/%s" % (DASHBOARD_ROLE, port, DATABASE), 78),
        ("a conninfo with a password", cluster.conninfo(user=DASHBOARD_ROLE, password="hunter2secret"), 78),
        ("no server on that port", cluster.conninfo(user=DASHBOARD_ROLE, port=1, connect_timeout=3), 74),
        ("a database that is not there", cluster.conninfo(user=DASHBOARD_ROLE, dbname="nowhere"), 74),
        ("a database without the central records",
         cluster.conninfo(user=DASHBOARD_ROLE, dbname="postgres"), 74),
    ]
    for what, conninfo, status in cases:
        result = subprocess.run([args.station, "serve", "--database", conninfo, "--password-file", password_file,
                                 "--listen", "127.0.0.1:0"], capture_output=True, text=True, env=clean_env(),
                                timeout=30)
        lines = result.stderr.strip().splitlines()
        checks.check(result.returncode == status and len(lines) == 1 and "hunter2secret" not in result.stderr
                     and "panel on" not in result.stdout,
                     "serve --database with %s: exit %d, one line: %r" % (what, result.returncode, result.stderr))
    open_file = os.path.join(folder, "open-password")
    with open(open_file, "w") as f:
        f.write("whatever\n")
    os.chmod(open_file, 0o644)
    result = subprocess.run([args.station, "serve", "--database", cluster.conninfo(user=DASHBOARD_ROLE),
                             "--password-file", open_file, "--listen", "127.0.0.1:0"],
                            capture_output=True, text=True, env=clean_env(), timeout=30)
    checks.check(result.returncode == 78 and len(result.stderr.strip().splitlines()) == 1,
                 "a password file others can read is refused: exit %d %r" % (result.returncode, result.stderr))


def check_hand_counted(args, checks, cluster, dashboard, folder):
    """The records whose figures the station's own dashboard is checked
    against by hand, copied into the central records: the same figures."""
    admin = ["--database", cluster.conninfo(), "--password-file", cluster.admin_password_file]
    for name in (dashboard_records.STATION, dashboard_records.OLD_NAME):
        role = name.replace("-", "_")
        password = write_secret(os.path.join(folder, role + "-password"), role + "-pw-0123456789")
        result = subprocess.run([args.station, "db", "add-station"] + admin + ["--station", name, "--role", role,
                                 "--role-password-file", password], capture_output=True, text=True, env=clean_env(),
                                timeout=60)
        assert result.returncode == 0, result.stderr
    runs_file = os.path.join(folder, "hand-counted.json")
    with open(runs_file, "w") as f:
        json.dump(dashboard_records.RUNS, f)
    database = os.path.join(folder, "hand-counted.db")
    subprocess.run([args.generator, database, "--from", runs_file], check=True, env=clean_env(), timeout=60,
                   stdout=subprocess.DEVNULL)
    copy_to_central(cluster, database)
    dashboard_records.check_figures(checks, dashboard.get_json, "central records")
    last = dashboard.get_json("/api/stats?since=2026-03-01&until=2026-03-03")["totals"]["last_run"]
    checks.check(last is None, "central records: no last verdict of one station: %s" % last)


def dashboard_over_central_records(args, checks):
    folder = tempfile.mkdtemp(prefix="central-dashboard-test-")
    cluster = PgCluster()
    dashboard = None
    try:
        admin = ["--database", cluster.conninfo(), "--password-file", cluster.admin_password_file]
        init = subprocess.run([args.station, "db", "init"] + admin, capture_output=True, text=True,
                              env=clean_env(), timeout=60)
        assert init.returncode == 0, init.stderr
        dashboard_password = write_secret(os.path.join(folder, "dashboard-password"), DASHBOARD_PASSWORD)
        result = subprocess.run([args.station, "db", "add-dashboard"] + admin + ["--role", DASHBOARD_ROLE,
                                 "--role-password-file", dashboard_password], capture_output=True, text=True,
                                env=clean_env(), timeout=60)
        assert result.returncode == 0, result.stderr
        configs, databases = {}, []
        for name, role, aio in STATIONS:
            station_password = write_secret(os.path.join(folder, role + "-password"), role + "-pw-0123456789")
            result = subprocess.run([args.station, "db", "add-station"] + admin + ["--station", name,
                                     "--role", role, "--role-password-file", station_password],
                                    capture_output=True, text=True, env=clean_env(), timeout=60)
            assert result.returncode == 0, result.stderr
            configs[name] = make_station(args, os.path.join(folder, name), name, aio)
            databases.append(os.path.join(folder, name, "records.db"))

        for name, plan, serial in RUNS:
            run_station(args, configs[name], "run", "--plan", plan, "--serial", serial, "--operator", "op-" + name)
        for database in databases:
            copy_to_central(cluster, database)
        runs = station_runs(databases)
        outcomes = {(r["serial"], r["station"], r["outcome"]) for r in runs}
        assert ("U1", "st-a", "FAIL") in outcomes and ("U1", "st-b", "PASS") in outcomes, outcomes

        dashboard = Dashboard(args, cluster.conninfo(user=DASHBOARD_ROLE), dashboard_password, folder)
        checks.check(DASHBOARD_PASSWORD not in dashboard.first_line and DASHBOARD_ROLE in dashboard.first_line,
                     "the first line names the records, not the password: %r" % dashboard.first_line.strip())
        today = min(r["started_at"] for r in runs)[:10]

        # Yields over all stations and per station against the stations' own records.
        for station in (None, "st-a", "st-b", "st-c"):
            query = "/api/stats?since=%s%s" % (today, "&station=" + station if station else "")
            stats = dashboard.get_json(query)
            days = [(d["plan"], d["day"], d["units"], d["first_pass"], d["final_pass"], d["retests"])
                    for d in stats["days"]]
            expected = expected_days(runs, station)
            checks.check(days == expected and expected, "%s: yields %s, from the stations' records %s"
                         % (query, days, expected))
        everything = dashboard.get_json("/api/stats?since=%s" % today)
        aio = next(d for d in everything["days"] if d["plan"] == "aio")
        # U1..U5: first runs pass for U4, U5; latest pass for U1, U2, U4, U5; U1, U2 retested once, U3 once.
        checks.check((aio["units"], aio["first_pass"], aio["final_pass"], aio["retests"]) == (5, 2, 4, 3),
                     "a unit failed at one station and passed at another counts once, finally passed: %s" % aio)
        pareto = [(f["program"], f["count"]) for f in everything["first_failures"]]
        failed_aio = len([r for r in runs if r["station"] == "st-a"])
        checks.check(pareto and all(p == "aio_faulty.sh" for p, _ in pareto)
                     and sum(n for _, n in pareto) == failed_aio,
                     "first failing cases: one per failed run of st-a's aio program (%d): %s" % (failed_aio, pareto))

        # The station filter narrows the runs, the figures and the exports.
        all_found = dashboard.get_json("/api/runs?since=%s" % today)
        checks.check(sorted(r["id"] for r in all_found) == sorted(r["id"] for r in runs),
                     "every station's runs are found: %d of %d" % (len(all_found), len(runs)))
        for name, _, _ in STATIONS:
            own = sorted(r["id"] for r in runs if r["station"] == name)
            found = dashboard.get_json("/api/runs?station=%s" % name)
            checks.check(sorted(r["id"] for r in found) == own and all(r["station"] == name for r in found),
                         "runs of %s: %d, as recorded there" % (name, len(found)))
            status, _, text = dashboard.request("GET", "/export/csv?station=%s" % name)
            rows = list(csv.DictReader(io.StringIO(text))) if status == 200 else []
            exported = {row["run_id"] for row in rows}
            checks.check(status == 200 and exported == set(own),
                         "CSV export of %s holds its runs only (%d ids)" % (name, len(exported)))
        status, _, text = dashboard.request("GET", "/export/json?station=st-a")
        exported = json.loads(text)["runs"] if status == 200 else []
        cases_of = {r["id"]: r["cases"] for r in runs}
        checks.check(len(exported) == 4 and all(
            sum(len(p["cases"]) for p in r["programs"]) == cases_of[r["id"]] for r in exported),
            "JSON export of st-a: its 4 runs, each with all its test cases")
        narrowed = dashboard.get_json("/api/runs?station=st-b&serial=U")
        checks.check({r["serial"] for r in narrowed} == {"U1", "U2", "U4"}, "station and serial together: %s"
                     % sorted({r["serial"] for r in narrowed}))

        # The dashboard page, with the stations to choose from.
        status, _, html = dashboard.request("GET", "/stats?station=st-c&since=%s" % today)
        select = re.search(r'<select name="station">(.*?)</select>', html, re.S)
        options = re.findall(r'<option value="([^"]*)"( selected)?>', select.group(1)) if select else []
        checks.check(status == 200 and options == [("", ""), ("st-a", ""), ("st-b", ""), ("st-c", " selected")],
                     "dashboard page: the station select lists the stations: %s" % options)
        listed = set(re.findall(r'<a href="/units/([^"]+)">', html))
        checks.check(listed == {"U5", "R1", "R2"}, "dashboard page of st-c lists its units' runs: %s" % sorted(listed))
        for name, plan in (("st-c", "relay"), ("st-c", "aio")):
            checks.check('data-plan="%s"' % plan in html, "dashboard page of %s draws plan %s" % (name, plan))

        # A unit's page and a run's page.
        u1 = sorted((r for r in runs if r["serial"] == "U1"), key=lambda r: r["started_at"])
        status, _, html = dashboard.request("GET", "/units/U1")
        checks.check(status == 200 and all("/runs/" + r["id"] in html for r in u1),
                     "unit page of U1 shows its runs at both stations")
        status, _, html = dashboard.request("GET", "/runs/" + u1[0]["id"])
        checks.check(status == 200 and "st-a" in html and "aio_acceptance" in html and "FAIL" in html
                     and "failure-text" in html, "run page of U1's first run: station, program, failure")
        detail = dashboard.get_json("/api/runs/" + u1[0]["id"])
        checks.check(sum(len(p["cases"]) for p in detail["programs"]) == cases_of[u1[0]["id"]],
                     "/api/runs/<id> has all the run's test cases")
        # Texts no record can hold (not UTF-8, NUL) find nothing; they are no failure.
        for path, expected in (("/units/NOSUCH", 404), ("/units/U1%FF", 404), ("/units/U1%00", 404),
                               ("/runs/%FF", 404), ("/api/runs/%00x", 404), ("/export/json?run=%FF", 200)):
            status, _, _ = dashboard.request("GET", path)
            checks.check(status == expected, "%s: %d (%d)" % (path, expected, status))
        for query in ("serial=%FF", "station=%C3", "plan=a%00b"):
            checks.check(dashboard.get_json("/api/runs?" + query) == [], "/api/runs?%s finds nothing" % query)
        checks.check(dashboard.get_json("/api/stats?station=%FF")["days"] == [], "/api/stats?station=%FF: no figures")

        # No run control over the central records.
        status, headers, _ = dashboard.request("GET", "/")
        checks.check(status in (302, 303) and headers.get("Location") == "/stats", "/ goes to the dashboard")
        status, _, text = dashboard.request("POST", "/api/runs", json.dumps({"plan": "aio", "serial": "U9",
                                                                            "operator": "x"}))
        checks.check(status == 405 and "station" in text, "POST /api/runs: 405 saying where runs start: %s" % text)

        # The dashboard's role reads and writes nothing else.
        for sql in ("INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, detail, "
                    "software_version, attempt) VALUES ('x', 'st-a', 'X', 'o', 'aio', '2026', '2026', 'PASS', '', '', 1)",
                    "UPDATE runs SET outcome = 'PASS'",
                    "DELETE FROM cases",
                    "UPDATE units SET runs = 0"):
            status, _, error = cluster.psql(sql, user=DASHBOARD_ROLE, password=DASHBOARD_PASSWORD, check=False)
            checks.check(status != 0 and "permission denied" in error,
                         "as the dashboard's role: %s fails: %s" % (sql.split()[0], error))
        status, lines, _ = cluster.psql("SELECT count(*) FROM runs", user=DASHBOARD_ROLE, password=DASHBOARD_PASSWORD,
                                        check=False)
        checks.check(status == 0 and lines == [str(len(runs))], "as the dashboard's role: the runs can be read")

        # An export reads the runs a page at a time: every run of a search,
        # once, runs of one instant across pages included.
        cluster.psql("INSERT INTO runs (id, station, serial, operator, plan, started_at, finished_at, outcome, "
                     "detail, software_version, attempt) SELECT 'many-' || lpad(i::text, 4, '0'), station, "
                     "'MANY-' || i, operator, plan, '2020-01-01T00:00:00.000Z', finished_at, outcome, detail, "
                     "software_version, 1 FROM runs, generate_series(1, 250) AS i WHERE id = '%s'" % u1[0]["id"])
        status, _, text = dashboard.request("GET", "/export/json?since=2020-01-01&until=2020-01-01")
        many = [r["id"] for r in json.loads(text)["runs"]] if status == 200 else []
        checks.check(sorted(many) == ["many-%04d" % i for i in range(1, 251)],
                     "JSON export of 250 runs of one instant: each once (%d, %d distinct)" % (len(many), len(set(many))))
        cluster.psql("DELETE FROM runs WHERE id LIKE 'many-%'")
        check_hand_counted(args, checks, cluster, dashboard, folder)

        # The server stopped while serving: 503, then pages again once it is back.
        cluster.stop()
        status, _, text = dashboard.request("GET", "/stats")
        checks.check(status == 503 and "the records cannot be read just now" in text,
                     "server down: the dashboard answers 503 (%d)" % status)
        status, _, _ = dashboard.request("GET", "/units/U1")
        checks.check(status == 503, "server down: a unit page answers 503 (%d)" % status)
        cluster.start()
        status, _, html = dashboard.request("GET", "/units/U1")
        checks.check(status == 200 and "/runs/" + u1[0]["id"] in html, "server back: pages again (%d)" % status)
        checks.check(DASHBOARD_PASSWORD not in dashboard.stderr(), "the password is in no message")
        dashboard.stop()
        dashboard = None

        check_start_errors(args, checks, cluster, dashboard_password, folder)
    finally:
        if dashboard:
            dashboard.stop()
        cluster.close()
        shutil.rmtree(folder, ignore_errors=True)


class CentralDashboard(pysupport.CheckedTestCase):
    def test_dashboard_over_central_records(self):
        dashboard_over_central_records(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
