"""Limit samples on the panel, with one serve: a plan's units are refused
(409, and on the page) while its samples are due; the samples' runs say
what they proved, count in no figure and raise no fixture alarm; a
known-bad sample that passes blocks the plan (on the page, /api/status,
/metrics) until `unblock`, after which the samples are due again. The
test decides each run's fault: the plan's program reads the scenario from
a file the test writes."""
import json
import os
import subprocess
import sys

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, clean_env  # noqa: E402

BAD_CASE = "Voltage_Output_Mode.Write_Read_Voltage"
BAD = ["AIO-BAD-1", "AIO-BAD-2", "AIO-BAD-3"]
ALL_DUE = "AIO-GOOD-1, AIO-BAD-1, AIO-BAD-2, AIO-BAD-3"


def plan_with_samples(station, args):
    """The plan "checked": aio_acceptance under its own name, whose fault is
    the scenario named in station.dir/scenario (none: a good module)."""
    folder = os.path.join(station.dir, "bin")
    os.mkdir(folder)
    program = os.path.join(folder, "aio_acceptance")
    chosen = os.path.join(station.dir, "scenario")
    with open(program, "w") as f:
        f.write('#!/bin/sh\nif [ -s "%s" ]; then TAVRIX_SIM_SCENARIO=$(cat "%s"); export TAVRIX_SIM_SCENARIO; fi\n'
                'exec %s "$@"\n' % (chosen, chosen, os.path.join(args.programs_dir, "aio_acceptance")))
    os.chmod(program, 0o755)
    with open(station.config, "a") as f:
        f.write('[[plans]]\nname = "checked"\ntimeout_s = 60\nprograms = [%s]\n' % json.dumps(program))
        f.write('\n[[plans.limit_samples]]\nserial = "AIO-GOOD-1"\nexpect = "PASS"\n')
        # As many known-bad units failing first at one case as would raise
        # the fixture alarm, were they units.
        for bad in BAD:
            f.write('\n[[plans.limit_samples]]\nserial = "%s"\nexpect = "FAIL"\nprogram = "aio_acceptance"\n'
                    'case = "%s"\n' % (bad, BAD_CASE))
        f.write('\n[verification]\nevery_h = 8\n')

    def fault(name):
        with open(chosen, "w") as f:
            f.write(os.path.join(args.scenarios, name) if name else "")
    return fault


def limit_samples(args, checks):
    station = Station(args)
    fault = plan_with_samples(station, args)

    def run(serial, expect_outcome):
        code, answer = station.start_run("checked", serial)
        checks.check(code == 202, "%s starts (%d %s)" % (serial, code, answer))
        live = station.wait_finished(answer["id"]) if code == 202 else {}
        # The verdict is shown a moment before the run's thread lets the
        # station go (long under the emulator): the next start waits for it.
        pysupport.wait_for("the station free after " + serial,
                           lambda: not station.get_json("/api/status")["running"], timeout=60)
        checks.check(live.get("outcome") == expect_outcome, "%s: %s, not %s" % (serial, live.get("outcome"),
                                                                                expect_outcome))
        return live

    def refused(serial, says, page_says):
        code, answer = station.start_run("checked", serial)
        error = answer.get("error", "") if isinstance(answer, dict) else answer
        checks.check(code == 409 and says in error, "%s is refused: %d %s" % (serial, code, error))
        live = station.get_json("/api/live")
        checks.check(live.get("state") == "refused" and page_says in str(live), "the page shows why: %s" % live)

    def checked_status():
        plans = station.get_json("/api/status")["verification"]
        return next((p for p in plans if p["plan"] == "checked"), None)

    def gauge():
        _, _, metrics = station.request("GET", "/metrics")
        for line in metrics.splitlines():
            if line.startswith('acceptance_plan_blocked{station="test-station",plan="checked"} '):
                return line.rsplit(" ", 1)[1]
        return None

    with station:
        status = checked_status()
        checks.check(status and status["due"] == ["AIO-GOOD-1"] + BAD and status["blocked"] is None,
                     "/api/status: both samples due: %s" % status)
        refused("AIO-0001", "verify the station: test the limit samples of plan checked (due: %s)" % ALL_DUE,
                "verify the station: test the limit samples (due: %s; done: none)" % ALL_DUE)
        checks.check(gauge() == "0", "/metrics: the plan is not blocked: %s" % gauge())

        live = run("AIO-GOOD-1", "PASS")
        checks.check(live.get("instruction") == "limit sample AIO-GOOD-1 passed as expected",
                     "the sample's operator is told what it proved: %s" % live.get("instruction"))
        fault("aio_voltage_output_takes_10001.json")
        live = run("AIO-BAD-1", "FAIL")
        refused("AIO-0001", "(due: AIO-BAD-2, AIO-BAD-3; done: AIO-GOOD-1, AIO-BAD-1)",
                "(due: AIO-BAD-2, AIO-BAD-3; done: AIO-GOOD-1, AIO-BAD-1)")
        for bad in BAD[1:]:
            live = run(bad, "FAIL")
        checks.check("failed at aio_acceptance %s as expected" % BAD_CASE in live.get("instruction", ""),
                     "the known-bad sample failed where it should: %s" % live.get("instruction"))
        checks.check(station.get_json("/api/status")["alarm"] is None, "the samples raise no fixture alarm")
        fault(None)
        run("AIO-0001", "PASS")

        stats = station.get_json("/api/stats?plan=checked")
        checks.check(stats["totals"]["units"] == 1 and stats["totals"]["first_pass"] == 1
                     and stats["first_failures"] == [],
                     "the figures count the unit alone: %s %s" % (stats["totals"], stats["first_failures"]))

        # The known-bad sample passes: the station lost the fault.
        live = run("AIO-BAD-1", "PASS")
        checks.check("plan checked is blocked" in live.get("instruction", ""), "said at once: %s" % live)
        status = checked_status()
        checks.check(status and status["blocked"] and status["blocked"]["serial"] == "AIO-BAD-1"
                     and status["blocked"]["run_id"] == live.get("run_id"), "/api/status: blocked by it: %s" % status)
        blocked = station.get_json("/api/live").get("blocked")
        checks.check(blocked and blocked[0]["plan"] == "checked", "the page's alarm: %s" % blocked)
        checks.check(gauge() == "1", "/metrics: blocked: %s" % gauge())
        fault("aio_voltage_output_takes_10001.json")
        for bad in BAD:
            run(bad, "FAIL")
        fault(None)
        refused("AIO-0002", "plan checked is blocked: limit sample AIO-BAD-1 passed",
                "plan checked is blocked: limit sample AIO-BAD-1 passed (expected FAIL at aio_acceptance %s); "
                "call the line engineer" % BAD_CASE)

        done = subprocess.run([args.station, "--config", station.config, "unblock", "--plan", "checked", "--by",
                               "eng1", "--reason", "fixture probes replaced"], capture_output=True, text=True,
                              timeout=30, env=clean_env())
        checks.check(done.returncode == 0, "unblock (%d): %s" % (done.returncode, done.stderr))
        refused("AIO-0002", "(due: %s)" % ALL_DUE, "(due: %s; done: none)" % ALL_DUE)
        checks.check(not station.get_json("/api/live").get("blocked"), "the page's alarm is gone")
        checks.check(gauge() == "0", "/metrics: unblocked: %s" % gauge())
        stats = station.get_json("/api/stats?plan=checked")
        checks.check(stats["totals"]["units"] == 1, "still the unit alone: %s" % stats["totals"])


class LimitSamples(pysupport.CheckedTestCase):
    def test_limit_samples_on_the_panel(self):
        limit_samples(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
