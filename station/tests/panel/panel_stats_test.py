"""The dashboard's figures against records built for the test: known
first-pass and final yields, retests, the Pareto order of first failing
test cases, and the run search."""
import json
import os
import re
import sys
from xml.dom import minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Checks, Station, arguments  # noqa: E402

AIO = "/usr/bin/aio_acceptance"
RELAY = "/usr/bin/relay_acceptance"
X, Y, Z = "Mode.X", "Mode.Y", "Mode.Z"
R1, R2 = "Relay.R1", "Relay.R2"


def run(serial, plan, day, outcome, programs=(), station="test-station"):
    return {"serial": serial, "plan": plan, "started_at": day + "T08:00:00.000Z", "outcome": outcome,
            "station": station, "programs": [{"path": path, "outcome": o, "cases": cases} for path, o, cases in programs]}


def aio(outcome, *failed, passed=("Mode.A",)):
    cases = [[c, "PASSED"] for c in passed] + [[c, "FAILED"] for c in failed]
    return (AIO, outcome, cases)


def relay(outcome, *failed):
    return (RELAY, outcome, [["Relay.Base", "PASSED"]] + [[c, "FAILED"] for c in failed])


# In the order they ran. Units by the day of their first attempt:
#  aio 03-01: A1 pass; A2 fail, pass; A3 fail, fail; A4 error, pass
#     -> 4 units, first pass 1, final 3, retests 3
#  aio 03-02: B1 pass, B2 pass -> 2 units, 2, 2, 0 (A2's retest that day counts for 03-01)
#  aio 03-03: D1 fail, pass; E1 fail; F1 fail -> 3 units, 0, 1, 1
#  relay 03-01: C1 fail, C2 pass, C3 fail -> 3 units, 1, 1, 0
#  modules 03-02: M1 fail in its relay program -> 1 unit, 0, 0, 0
#  aio 02-01: OLD fail (Z): outside the period, recorded when the station had
#  another name
# First failing case per program in 03-01..03-03:
#  aio_acceptance: X 3 (A2#1, A3#1, F1 whose Z fails after X), Y 2 (A3#2, D1#1), Z 1 (E1)
#  relay_acceptance: R2 2 (C3, M1), R1 1 (C1)
RUNS = [
    run("OLD1", "aio", "2026-02-01", "FAIL", [aio("FAIL", Z)], station="old-name"),
    run("A1", "aio", "2026-03-01", "PASS", [aio("PASS")]),
    run("A2", "aio", "2026-03-01", "FAIL", [aio("FAIL", X, Y)]),
    run("A3", "aio", "2026-03-01", "FAIL", [aio("FAIL", X)]),
    run("A4", "aio", "2026-03-01", "ERROR", [aio("ERROR")]),
    run("C1", "relay", "2026-03-01", "FAIL", [relay("FAIL", R1)]),
    run("C2", "relay", "2026-03-01", "PASS", [relay("PASS")]),
    run("C3", "relay", "2026-03-01", "FAIL", [relay("FAIL", R2, R1)]),
    run("A2", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("A3", "aio", "2026-03-02", "FAIL", [(AIO, "FAIL", [[Y, "FAILED"], [X, "FAILED"]])]),
    run("A4", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("B1", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("B2", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("M1", "modules", "2026-03-02", "FAIL", [aio("PASS"), relay("FAIL", R2)]),
    run("D1", "aio", "2026-03-03", "FAIL", [aio("FAIL", Y)]),
    run("E1", "aio", "2026-03-03", "FAIL", [aio("FAIL", Z)]),
    run("F1", "aio", "2026-03-03", "FAIL", [aio("FAIL", X, Z)]),
    run("D1", "aio", "2026-03-03", "PASS", [aio("PASS")]),
]

EXPECTED_DAYS = [  # plan, day, units, first pass, final pass, retests
    ("aio", "2026-03-01", 4, 1, 3, 3),
    ("aio", "2026-03-02", 2, 2, 2, 0),
    ("aio", "2026-03-03", 3, 0, 1, 1),
    ("modules", "2026-03-02", 1, 0, 0, 0),
    ("relay", "2026-03-01", 3, 1, 1, 0),
]
EXPECTED_PARETO = [("aio_acceptance", X, 3), ("aio_acceptance", Y, 2), ("aio_acceptance", Z, 1),
                   ("relay_acceptance", R2, 2), ("relay_acceptance", R1, 1)]


def main():
    args = arguments()
    checks = Checks()
    station = Station(args)
    try:
        runs_file = os.path.join(station.dir, "runs.json")
        with open(runs_file, "w") as f:
            json.dump(RUNS, f)
        station.generate("--from", runs_file)
        station.start()

        stats = station.get_json("/api/stats?since=2026-03-01&until=2026-03-03")
        days = [(d["plan"], d["day"], d["units"], d["first_pass"], d["final_pass"], d["retests"]) for d in stats["days"]]
        checks.check(days == EXPECTED_DAYS, "yields per plan per day: %s" % days)
        first = next(d for d in stats["days"] if d["plan"] == "aio" and d["day"] == "2026-03-01")
        checks.check(first["first_pass_yield"] == 0.25 and first["final_yield"] == 0.75,
                     "aio 03-01 first-pass yield 25%%, final 75%%: %s" % first)
        pareto = [(f["program"], f["case"], f["count"]) for f in stats["first_failures"]]
        checks.check(pareto == EXPECTED_PARETO, "Pareto of first failing cases: %s" % pareto)

        later = station.get_json("/api/stats?since=2026-03-02&until=2026-03-02")
        checks.check([(d["plan"], d["day"]) for d in later["days"]] == [("aio", "2026-03-02"), ("modules", "2026-03-02")],
                     "the period bounds the units: %s" % later["days"])
        everything = station.get_json("/api/stats?since=2026-01-01")
        checks.check(("aio_acceptance", Z, 2) in [(f["program"], f["case"], f["count"]) for f in everything["first_failures"]],
                     "a wider period takes the older failure in")

        status, _, html = station.request("GET", "/stats?since=2026-03-01&until=2026-03-03")
        checks.check(status == 200, "dashboard page answers")
        table = re.search(r'<table class="yield" data-plan="aio">(.*?)</table>', html, re.S)
        row = table and re.search(r'<tr data-day="2026-03-01">(.*?)</tr>', table.group(1), re.S)
        cells = re.findall(r"<td[^>]*>(.*?)</td>", row.group(1)) if row else []
        checks.check(cells == ["2026-03-01", "4", "25.0%", "75.0%", "3"], "dashboard row aio 03-01: %s" % cells)
        for program in ("aio_acceptance", "relay_acceptance"):
            block = re.search(r'<div class="pareto" data-program="%s">(.*?)</div>' % program, html, re.S)
            bars = re.findall(r'data-case="([^"]*)" data-count="(\d+)"', block.group(1)) if block else []
            expected = [(c, str(n)) for p, c, n in EXPECTED_PARETO if p == program]
            checks.check(bars == expected, "Pareto chart of %s, highest first: %s" % (program, bars))
        checks.check("<svg" in html and "A2" in html, "dashboard draws SVG charts and lists the runs")

        # The run search: serial prefix, outcome, plan, period.
        cases = [
            ("serial=A", {"A1", "A2", "A3", "A4"}, 7),
            ("outcome=FAIL&plan=aio&since=2026-03-01", {"A2", "A3", "D1", "E1", "F1"}, 6),
            ("plan=relay", {"C1", "C2", "C3"}, 3),
            ("since=2026-03-03&until=2026-03-03", {"D1", "E1", "F1"}, 4),
            ("until=2026-02-28", {"OLD1"}, 1),
            ("serial=%3Cscript%3E", set(), 0),
        ]
        for query, serials, count in cases:
            found = station.get_json("/api/runs?" + query)
            checks.check({r["serial"] for r in found} == serials and len(found) == count,
                         "search %s: %d runs of %s" % (query, len(found), sorted({r["serial"] for r in found})))
        # Days the calendar does not have are refused, as the command line does.
        for path in ("/api/runs", "/api/stats", "/export/csv"):
            for query in ("since=2026-13-01", "since=2026-12-32", "until=2026-02-30", "until=2025-02-29"):
                status, _, data = station.request("GET", "%s?%s" % (path, query))
                checks.check(status == 400 and "is not a date" in data, "%s?%s refused: %d %s" % (path, query, status,
                                                                                               data.strip()))
        status, _, _ = station.request("GET", "/api/runs?since=2024-02-29")
        checks.check(status == 200, "a leap day is a date: %d" % status)
        newest = station.get_json("/api/runs?serial=D1")
        checks.check([r["attempt"] for r in newest] == [2, 1], "runs newest first")
        # The station filter: the station's own name, and the name it had.
        for query, serials, count in (("station=test-station&serial=A", {"A1", "A2", "A3", "A4"}, 7),
                                      ("station=old-name", {"OLD1"}, 1),
                                      ("station=nowhere", set(), 0)):
            found = station.get_json("/api/runs?" + query)
            checks.check({r["serial"] for r in found} == serials and len(found) == count,
                         "search %s: %d runs of %s" % (query, len(found), sorted({r["serial"] for r in found})))
        own = station.get_json("/api/stats?since=2026-01-01&station=test-station")
        checks.check([(d["plan"], d["day"]) for d in own["days"]] == [(d[0], d[1]) for d in EXPECTED_DAYS]
                     and ("aio_acceptance", Z, 1) in [(f["program"], f["case"], f["count"]) for f in own["first_failures"]],
                     "stats of the station's own name leave the old name's unit and failure out")
        old = station.get_json("/api/stats?since=2026-01-01&station=old-name")
        checks.check([(d["plan"], d["day"], d["units"]) for d in old["days"]] == [("aio", "2026-02-01", 1)]
                     and [(f["program"], f["case"], f["count"]) for f in old["first_failures"]] == [("aio_acceptance", Z, 1)],
                     "stats of the old name: its one unit and failure: %s" % old)
        status, _, html = station.request("GET", "/stats?since=2026-01-01&station=old-name")
        select = re.search(r'<select name="station">(.*?)</select>', html, re.S)
        options = re.findall(r'<option value="([^"]*)"( selected)?>', select.group(1)) if select else []
        checks.check(status == 200 and options == [("", ""), ("test-station", ""), ("old-name", " selected")],
                     "the dashboard's station select: any, this station, the one asked for: %s" % options)
        checks.check('href="/export/csv?station=old-name&amp;since=2026-01-01"' in html,
                     "the dashboard's export links keep the station")
        status, _, csv = station.request("GET", "/export/csv?station=old-name")
        checks.check(status == 200 and "OLD1" in csv and "A1" not in csv, "CSV export of one station's runs")
        for bad in ("since=yesterday", "outcome=MAYBE", "until=2026-13-01", "limit=-1"):
            status, _, _ = station.request("GET", "/api/runs?" + bad)
            checks.check(status == 400, "bad search %s refused with 400 (%d)" % (bad, status))

        # Exports of a search, in each format.
        status, headers, csv = station.request("GET", "/export/csv?serial=A3")
        checks.check(status == 200 and csv.count("\n") > 2 and "A3" in csv, "CSV export of a search")
        status, _, text = station.request("GET", "/export/json?plan=relay")
        checks.check(status == 200 and len(json.loads(text)["runs"]) == 3, "JSON export of a search")
        status, _, junit = station.request("GET", "/export/junit?serial=C1")
        checks.check(status == 200 and minidom.parseString(junit).documentElement.tagName == "testsuites",
                     "JUnit export of a search is XML")
    finally:
        station.cleanup()
    checks.exit()


if __name__ == "__main__":
    main()
