"""Records with hand-counted dashboard figures, for the station's own
records and the central ones alike (the same runs, the same figures)."""

AIO = "/usr/bin/aio_acceptance"
RELAY = "/usr/bin/relay_acceptance"
X, Y, Z = "Mode.X", "Mode.Y", "Mode.Z"
R1, R2 = "Relay.R1", "Relay.R2"
STATION = "test-station"
OLD_NAME = "old-name"


_order = iter(range(1000))


def run(serial, plan, day, outcome, programs=(), station=STATION):
    # Each run a minute after the one before: the central records order a
    # unit's runs by their start.
    minute = next(_order)
    started = "%sT%02d:%02d:00.000Z" % (day, 8 + minute // 60, minute % 60)
    return {"serial": serial, "plan": plan, "started_at": started, "outcome": outcome,
            "station": station, "programs": [{"path": path, "outcome": o, "cases": cases} for path, o, cases in programs]}


def aio(outcome, *failed, passed=("Mode.A",)):
    cases = [[c, "PASSED"] for c in passed] + [[c, "FAILED"] for c in failed]
    return (AIO, outcome, cases)


def relay(outcome, *failed):
    return (RELAY, outcome, [["Relay.Base", "PASSED"]] + [[c, "FAILED"] for c in failed])


# In the order they ran. A unit is a serial and plan; it counts from its first
# attempt that ended PASS, FAIL or TIMEOUT (ERROR and ABORTED judge no unit):
#  aio 03-01: A1 pass; A2 fail, pass; A3 fail, fail; H1 pass, (aborted)
#     -> 4 units, first pass 2, final 3, retests 2
#  aio 03-02: A4 (error 03-01), pass; B1 pass, B2 pass -> 3 units, 3, 3, 0
#  aio 03-03: D1 fail, pass; E1 fail; F1 fail; G1 (aborted), pass; K1 timeout
#     -> 5 units, 1, 2, 1
#  relay 03-01: C1 fail, C2 pass, C3 fail -> 3 units, 1, 1, 0 (C4 only an error)
#  modules 03-02: M1 fail in its relay program -> 1 unit, 0, 0, 0
#  aio 02-01: OLD fail (Z): outside the period, recorded when the station had
#  another name
# Station faults (ERROR) in 03-01..03-03: A4, C4; stops (ABORTED): H1, G1.
# First failing case per program of the runs that ended FAIL or TIMEOUT:
#  aio_acceptance: X 3 (A2#1, A3#1, F1 whose Z fails after X), Y 2 (A3#2,
#  D1#1), Z 2 (E1, K1 where it timed out)
#  relay_acceptance: R2 2 (C3, M1), R1 1 (C1; C4's error is no unit failure)
RUNS = [
    run("OLD1", "aio", "2026-02-01", "FAIL", [aio("FAIL", Z)], station=OLD_NAME),
    run("A1", "aio", "2026-03-01", "PASS", [aio("PASS")]),
    run("A2", "aio", "2026-03-01", "FAIL", [aio("FAIL", X, Y)]),
    run("A3", "aio", "2026-03-01", "FAIL", [aio("FAIL", X)]),
    run("A4", "aio", "2026-03-01", "ERROR", [aio("ERROR")]),
    run("H1", "aio", "2026-03-01", "PASS", [aio("PASS")]),
    run("C1", "relay", "2026-03-01", "FAIL", [relay("FAIL", R1)]),
    run("C2", "relay", "2026-03-01", "PASS", [relay("PASS")]),
    run("C3", "relay", "2026-03-01", "FAIL", [relay("FAIL", R2, R1)]),
    run("C4", "relay", "2026-03-01", "ERROR", [relay("ERROR", R1)]),
    run("A2", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("A3", "aio", "2026-03-02", "FAIL", [(AIO, "FAIL", [[Y, "FAILED"], [X, "FAILED"]])]),
    run("A4", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("B1", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("B2", "aio", "2026-03-02", "PASS", [aio("PASS")]),
    run("H1", "aio", "2026-03-02", "ABORTED", [aio("ABORTED", X)]),
    run("M1", "modules", "2026-03-02", "FAIL", [aio("PASS"), relay("FAIL", R2)]),
    run("D1", "aio", "2026-03-03", "FAIL", [aio("FAIL", Y)]),
    run("E1", "aio", "2026-03-03", "FAIL", [aio("FAIL", Z)]),
    run("F1", "aio", "2026-03-03", "FAIL", [aio("FAIL", X, Z)]),
    run("G1", "aio", "2026-03-03", "ABORTED", [aio("ABORTED")]),
    # The case running when the timeout came is the program's first failure.
    run("K1", "aio", "2026-03-03", "TIMEOUT", [(AIO, "TIMEOUT", [["Mode.A", "PASSED"], [Z, "TIMEOUT"]])]),
    run("D1", "aio", "2026-03-03", "PASS", [aio("PASS")]),
    run("G1", "aio", "2026-03-03", "PASS", [aio("PASS")]),
]

EXPECTED_DAYS = [  # plan, day, units, first pass, final pass, retests
    ("aio", "2026-03-01", 4, 2, 3, 2),
    ("aio", "2026-03-02", 3, 3, 3, 0),
    ("aio", "2026-03-03", 5, 1, 2, 1),
    ("modules", "2026-03-02", 1, 0, 0, 0),
    ("relay", "2026-03-01", 3, 1, 1, 0),
]
EXPECTED_PARETO = [("aio_acceptance", X, 3), ("aio_acceptance", Y, 2), ("aio_acceptance", Z, 2),
                   ("relay_acceptance", R2, 2), ("relay_acceptance", R1, 1)]
# Query (besides the period 03-01..03-03) -> the tiles' figures: units, first
# pass, final pass, station faults, stops, top failing case (program, case, count).
EXPECTED_TOTALS = [
    ("", (16, 7, 9, 2, 2, ("aio_acceptance", X, 3))),
    ("plan=aio", (12, 6, 8, 1, 2, ("aio_acceptance", X, 3))),
    ("plan=relay", (3, 1, 1, 1, 0, ("relay_acceptance", R1, 1))),  # a tie: the first in Pareto order
    ("plan=modules", (1, 0, 0, 0, 0, ("relay_acceptance", R2, 1))),
    ("plan=nothing", (0, 0, 0, 0, 0, None)),
]
# Period -> the station's last verdict: serial, outcome.
EXPECTED_LAST = [("since=2026-03-01&until=2026-03-03", ("G1", "PASS")),
                 ("since=2026-03-01&until=2026-03-02", ("M1", "FAIL")),
                 ("since=2026-03-04", None)]
# A Pareto bar's runs: query -> (serial, attempt) of the runs listed.
FAILED_RUNS = [
    ("program=aio_acceptance&case=Mode.X", {("A2", 1), ("A3", 1), ("F1", 1)}),
    ("program=aio_acceptance&case=Mode.Y", {("A3", 2), ("D1", 1)}),
    ("program=aio_acceptance&case=Mode.Z", {("E1", 1), ("K1", 1)}),
    ("program=relay_acceptance&case=Relay.R1", {("C1", 1)}),
    ("program=relay_acceptance&case=Relay.R2", {("C3", 1), ("M1", 1)}),
    ("case=Relay.R2", {("C3", 1), ("M1", 1)}),
    ("program=relay_acceptance&case=Mode.X", set()),
    ("program=acceptance&case=Mode.X", set()),
    ("program=aio_acceptance&case=Mode.X&plan=relay", set()),
]


def totals(stats):
    """The tiles' figures of an /api/stats answer, as EXPECTED_TOTALS has them."""
    t = stats["totals"]
    top = t["top_failure"]
    return (t["units"], t["first_pass"], t["final_pass"], t["station_faults"], t["stops"],
            (top["program"], top["case"], top["count"]) if top else None)


def check_figures(checks, get_json, where):
    """The hand-counted figures of RUNS from a dashboard (get_json: a path
    to its JSON answer)."""
    period = "since=2026-03-01&until=2026-03-03"
    stats = get_json("/api/stats?" + period)
    days = [(d["plan"], d["day"], d["units"], d["first_pass"], d["final_pass"], d["retests"]) for d in stats["days"]]
    checks.check(days == EXPECTED_DAYS, "%s: yields per plan per day: %s" % (where, days))
    pareto = [(f["program"], f["case"], f["count"]) for f in stats["first_failures"]]
    checks.check(pareto == EXPECTED_PARETO, "%s: Pareto of first failing cases: %s" % (where, pareto))
    for query, expected in EXPECTED_TOTALS:
        found = totals(get_json("/api/stats?%s&%s" % (period, query)))
        checks.check(found == expected, "%s: tiles of %s: %s, by hand %s" % (where, query or "every plan", found,
                                                                               expected))
    t = stats["totals"]
    checks.check(abs(t["first_pass_yield"] - 7 / 16) < 1e-9 and abs(t["final_yield"] - 9 / 16) < 1e-9,
                 "%s: yields of the tiles 7/16 and 9/16: %s" % (where, t))
    for query, expected in FAILED_RUNS:
        found = {(r["serial"], r["attempt"]) for r in get_json("/api/runs?%s&%s" % (period, query))}
        checks.check(found == expected, "%s: runs of the Pareto bar %s: %s" % (where, query, sorted(found)))
