"""The dashboard's figures against records built for the test: known
first-pass and final yields, retests, the Pareto order of first failing
test cases, and the run search."""
import json
import os
import re
import sys
from xml.dom import minidom

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station  # noqa: E402

from dashboard_records import EXPECTED_DAYS, EXPECTED_LAST, EXPECTED_PARETO, RUNS, X, Z, check_figures  # noqa: E402


def stats(args, checks):
    station = Station(args)
    try:
        runs_file = os.path.join(station.dir, "runs.json")
        with open(runs_file, "w") as f:
            json.dump(RUNS, f)
        station.generate("--from", runs_file)
        station.start()

        check_figures(checks, station.get_json, "station records")
        stats = station.get_json("/api/stats?since=2026-03-01&until=2026-03-03")
        first = next(d for d in stats["days"] if d["plan"] == "aio" and d["day"] == "2026-03-01")
        checks.check(first["first_pass_yield"] == 0.5 and first["final_yield"] == 0.75,
                     "aio 03-01 first-pass yield 50%%, final 75%%: %s" % first)
        for query, expected in EXPECTED_LAST:
            last = station.get_json("/api/stats?" + query)["totals"]["last_run"]
            found = (last["serial"], last["outcome"]) if last else None
            checks.check(found == expected, "last verdict of %s: %s" % (query, found))

        later = station.get_json("/api/stats?since=2026-03-02&until=2026-03-02")
        checks.check([(d["plan"], d["day"]) for d in later["days"]] == [("aio", "2026-03-02"), ("modules", "2026-03-02")],
                     "the period bounds the units: %s" % later["days"])
        everything = station.get_json("/api/stats?since=2026-01-01")
        checks.check(("aio_acceptance", Z, 3) in [(f["program"], f["case"], f["count"]) for f in everything["first_failures"]],
                     "a wider period takes the older failure in")

        status, _, html = station.request("GET", "/stats?since=2026-03-01&until=2026-03-03")
        checks.check(status == 200, "dashboard page answers")
        table = re.search(r'<table class="yield" data-plan="aio">(.*?)</table>', html, re.S)
        row = table and re.search(r'<tr data-day="2026-03-01">(.*?)</tr>', table.group(1), re.S)
        cells = re.findall(r"<td[^>]*>(.*?)</td>", row.group(1)) if row else []
        checks.check(cells == ["2026-03-01", "4", "50.0%", "75.0%", "2"], "dashboard row aio 03-01: %s" % cells)
        for program in ("aio_acceptance", "relay_acceptance"):
            block = re.search(r'<div class="pareto" data-program="%s">(.*?)</div>' % program, html, re.S)
            bars = re.findall(r'data-case="([^"]*)" data-count="(\d+)"', block.group(1)) if block else []
            expected = [(c, str(n)) for p, c, n in EXPECTED_PARETO if p == program]
            checks.check(bars == expected, "Pareto chart of %s, highest first: %s" % (program, bars))
        checks.check("<svg" in html and "A2" in html, "dashboard draws SVG charts and lists the runs")
        tiles = dict(re.findall(r'<div class="tile" data-figure="([a-z-]+)"><span class="tile-value">(.*?)</span>', html))
        shown = {k: re.sub(r"<[^>]*>", "", v) for k, v in tiles.items()}
        checks.check(shown == {"units": "16", "first-pass": "43.8%", "final": "56.2%", "faults": "2", "stops": "2",
                               "top-failure": X, "last": "PASS"} and "G1, 2026-03-03" in html,
                     "the dashboard's tiles, as the API counts them: %s" % shown)
        bar = re.search(r'<div class="pareto" data-program="aio_acceptance">.*?<a class="pareto-link" href="([^"]*)"',
                        html, re.S)
        status, _, listed = station.request("GET", bar.group(1).replace("&amp;", "&")) if bar else (0, None, "")
        runs_part = listed.split('id="runs"', 1)[-1]
        checks.check(status == 200 and set(re.findall(r'<a href="/units/([^"]+)">', runs_part)) == {"A2", "A3", "F1"}
                     and "whose first failed test case of aio_acceptance is Mode.X" in runs_part,
                     "the Pareto's first bar lists its runs: %d %s" % (
                         status, sorted(set(re.findall(r'<a href="/units/([^"]+)">', runs_part)))))

        # The run search: serial prefix, outcome, plan, period.
        cases = [
            ("serial=A", {"A1", "A2", "A3", "A4"}, 7),
            ("outcome=FAIL&plan=aio&since=2026-03-01", {"A2", "A3", "D1", "E1", "F1"}, 6),
            ("plan=relay", {"C1", "C2", "C3", "C4"}, 4),
            ("since=2026-03-03&until=2026-03-03", {"D1", "E1", "F1", "G1", "K1"}, 7),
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
                     and ("aio_acceptance", Z, 2) in [(f["program"], f["case"], f["count"]) for f in own["first_failures"]],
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
        checks.check(status == 200 and len(json.loads(text)["runs"]) == 4, "JSON export of a search")
        status, _, junit = station.request("GET", "/export/junit?serial=C1")
        checks.check(status == 200 and minidom.parseString(junit).documentElement.tagName == "testsuites",
                     "JUnit export of a search is XML")
    finally:
        station.cleanup()


class Stats(pysupport.CheckedTestCase):
    def test_stats(self):
        stats(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
