"""A plan's retest limit on the panel: the run that reaches max_attempts
failed attempts ends with the repair instruction, the unit is then refused
(409, and on the page) and listed on the dashboard as sent to repair, until
`release` records its repair."""
import os
import subprocess
import sys

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, clean_env  # noqa: E402

REPAIR = "send the unit to repair with its printouts"


def retest_limit(args, checks):
    station = Station(args)
    with open(station.config, "a") as f:
        f.write('[[plans]]\nname = "limited"\ntimeout_s = 60\nmax_attempts = 2\nprograms = ["%s"]\n'
                % os.path.join(station.dir, "aio_faulty.sh"))
    with station:
        instructions = []
        for attempt in (1, 2):
            code, answer = station.start_run("limited", "SN-0001")
            checks.check(code == 202, "attempt %d starts (%d %s)" % (attempt, code, answer))
            live = station.wait_finished(answer["id"])
            # The verdict is shown a moment before the run's thread lets the
            # station go (long under the emulator): the next start waits for it.
            pysupport.wait_for("the station free", lambda: not station.get_json("/api/status")["running"],
                               timeout=60)
            checks.check(live.get("outcome") == "FAIL", "attempt %d fails: %s" % (attempt, live.get("outcome")))
            instructions.append(live.get("instruction"))
        checks.check(instructions[0] != REPAIR and instructions[1] == REPAIR,
                     "only the attempt that reaches the limit says to repair: %s" % instructions)

        code, answer = station.start_run("limited", "SN-0001")
        error = answer.get("error", "") if isinstance(answer, dict) else answer
        checks.check(code == 409 and "SN-0001 failed 2 attempts on plan limited" in error
                     and "acceptance-station release SN-0001" in error, "the held unit is refused: %d %s"
                     % (code, error))
        live = station.get_json("/api/live")
        checks.check(live.get("state") == "refused" and "SN-0001 failed 2 attempts: send it to repair"
                     in str(live), "the page shows why: %s" % live)
        checks.check(len(station.get_json("/api/runs?serial=SN-0001")) == 2, "nothing ran for the refusal")
        holds = station.get_json("/api/stats")["sent_to_repair"]
        checks.check([(h["serial"], h["plan"], h["failed"]) for h in holds] == [("SN-0001", "limited", 2)],
                     "/api/stats lists the unit sent to repair: %s" % holds)
        _, _, page = station.request("GET", "/stats")
        checks.check("Sent to repair" in page and "/units/SN-0001" in page, "the dashboard shows it")

        released = subprocess.run([args.station, "--config", station.config, "release", "SN-0001", "--by", "eng1",
                                   "--reason", "channel 2 reworked"], capture_output=True, text=True, timeout=30,
                                  env=clean_env())
        checks.check(released.returncode == 0, "release records the repair (%d): %s"
                     % (released.returncode, released.stderr))
        checks.check(station.get_json("/api/stats")["sent_to_repair"] == [], "the dashboard no longer lists it")
        code, answer = station.start_run("limited", "SN-0001")
        checks.check(code == 202, "the repaired unit is tested again (%d %s)" % (code, answer))
        if code == 202:
            station.wait_finished(answer["id"])


class RetestLimit(pysupport.CheckedTestCase):
    def test_retest_limit_on_the_panel(self):
        retest_limit(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
