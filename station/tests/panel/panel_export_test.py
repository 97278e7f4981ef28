"""Exports of many runs: every run found is in the panel's download, in each
format, however many there are, in the order they started (runs that
started at the same instant included), and the same runs as the command
line's export, byte for byte, whatever text the records hold."""
import csv
import io
import json
import os
import sqlite3
import subprocess
import sys
from xml.dom import minidom

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, clean_env  # noqa: E402

GENERATED = 60
# More than one page of the panel's export, and more than it once cut at.
COPIES = 5100
# Copies that share one start, across the pages they are read in.
SAME_START = 250


def add_copies(database):
    """Copies of one generated run under new ids, without their programs
    (which the exports show as a run that left none)."""
    db = sqlite3.connect(database)
    columns = [row[1] for row in db.execute("PRAGMA table_info(runs)")]
    values = ", ".join("?" if c in ("id", "serial", "started_at") else c for c in columns)
    with db:
        for i in range(COPIES):
            start = "2026-05-01T00:00:00.000Z" if i < SAME_START else "2026-05-02T%02d:%02d:%02d.000Z" % (
                i // 3600 % 24, i // 60 % 60, i % 60)
            db.execute("INSERT INTO runs (%s) SELECT %s FROM runs ORDER BY rowid LIMIT 1" % (
                ", ".join(columns), values), ["copy-%05d" % (COPIES - i), "COPY-%05d" % i, start])
    ids = {row[0] for row in db.execute("SELECT id FROM runs")}
    db.close()
    return ids


# What no export may carry as it is: controls, bytes that are not UTF-8, a
# lone surrogate, U+FFFE, XML's and CSV's own marks, a formula, line ends.
AWKWARD = (b"=1+1,\"q\" \x01\x1b[2J\x7f \xff\xfe \xed\xa0\x80 \xef\xbf\xbe ]]> <&>'\r\n\tend \xc3\xa9\xf0\x9f\x94\xa7"
           b" \\u0000 \xe2\x82")


def make_awkward(database):
    """Every text of the first generated run that has a failure, awkward."""
    db = sqlite3.connect(database)
    with db:
        run = db.execute("SELECT run_id FROM failures ORDER BY rowid LIMIT 1").fetchone()[0]
        db.execute("UPDATE runs SET operator = ?, detail = ? WHERE id = ?", [AWKWARD, AWKWARD, run])
        db.execute("UPDATE programs SET console = ?, detail = ?, trace = ?, warnings = ? WHERE run_id = ?",
                   [AWKWARD, AWKWARD, AWKWARD, AWKWARD + b"\n" + AWKWARD, run])
        db.execute("UPDATE cases SET suite = ?, name = ?, failing_call = ? WHERE run_id = ?",
                   [AWKWARD, AWKWARD, AWKWARD, run])
        db.execute("UPDATE failures SET file = ?, text = ? WHERE run_id = ?", [AWKWARD, AWKWARD, run])
    db.close()


def exports(args, checks):
    station = Station(args)
    try:
        station.generate("--random", str(GENERATED), "--seed", "7", "--until", "2026-04-30")
        make_awkward(station.database)
        station.start()
        # The command line exports the same text: run by run into a file,
        # where the panel's went out in chunks as the client read. (Before
        # the copies: runs of one instant are in the order of their ids on
        # the panel, of their writing on the command line.)
        for name in ("json", "csv", "junit"):
            _, _, panel_text = station.request("GET", "/export/" + name, timeout=120)
            cli = subprocess.run([args.station, "--config", station.config, "export", "--format", name],
                                 capture_output=True, env=clean_env(), timeout=120)
            checks.check(cli.returncode == 0 and cli.stdout == panel_text.encode("utf-8"),
                         "%s: the command line's export is the panel's, byte for byte (%d and %d bytes, rc %d %s)"
                         % (name, len(cli.stdout), len(panel_text.encode("utf-8")), cli.returncode,
                            cli.stderr.decode("utf-8", "replace").strip()))
        ids = add_copies(station.database)
        checks.check(len(ids) == GENERATED + COPIES, "records of %d runs" % len(ids))

        status, headers, text = station.request("GET", "/export/json", timeout=120)
        runs = json.loads(text)["runs"] if status == 200 else []
        exported = [r["id"] for r in runs]
        checks.check(status == 200 and len(exported) == len(ids) and set(exported) == ids,
                     "JSON: every run, once: %d of %d (status %d)" % (len(set(exported)), len(ids), status))
        starts = [r["started_at"] for r in runs]
        checks.check(starts == sorted(starts), "JSON: oldest first")
        checks.check(headers.get("Content-Disposition") == 'attachment; filename="runs.json"',
                     "JSON: a download named runs.json")

        status, _, text = station.request("GET", "/export/csv", timeout=120)
        rows = list(csv.DictReader(io.StringIO(text)))
        checks.check(status == 200 and {r["run_id"] for r in rows} == ids,
                     "CSV: every run has its lines: %d runs" % len({r["run_id"] for r in rows}))

        status, _, text = station.request("GET", "/export/junit", timeout=120)
        document = minidom.parseString(text) if status == 200 else None
        junit_ids = set()
        for p in document.getElementsByTagName("property") if document else []:
            if p.getAttribute("name") == "run_id":
                junit_ids.add(p.getAttribute("value"))
        checks.check(junit_ids == ids, "JUnit: every run has its suites: %d runs" % len(junit_ids))

        # A search: only what it finds, all of it.
        status, _, text = station.request("GET", "/export/json?since=2026-05-01&until=2026-05-01", timeout=60)
        found = [r["id"] for r in json.loads(text)["runs"]] if status == 200 else []
        checks.check(sorted(found) == sorted("copy-%05d" % (COPIES - i) for i in range(SAME_START)),
                     "JSON of one day: its %d runs of one instant, none twice (%d)" % (SAME_START, len(found)))

        # The command line exports the same runs.
        cli = subprocess.run([args.station, "--config", station.config, "export", "--format", "json"],
                             capture_output=True, text=True, env=clean_env(), timeout=120)
        cli_ids = [r["id"] for r in json.loads(cli.stdout)["runs"]] if cli.returncode == 0 else []
        checks.check(sorted(cli_ids) == sorted(exported), "the command line's export has the same runs (%d, rc %d %s)"
                     % (len(cli_ids), cli.returncode, cli.stderr.strip()))
        awkward = [r for r in runs if "]]>" in r["operator"]]
        checks.check(len(awkward) == 1 and awkward[0]["programs"][0]["console"] == AWKWARD.decode("utf-8", "replace"),
                     "JSON: the awkward run's console as stored, what is not UTF-8 replaced")
    finally:
        station.cleanup()


class Exports(pysupport.CheckedTestCase):
    def test_exports(self):
        exports(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
