"""One run at a time on a station, whichever of its processes starts it:
the panel refuses a start (409) while a command-line run goes and says
whose run it is in /api/status; the command line refuses a run (exit 75)
while the panel's goes. Each refusal names the run in progress."""
import os
import subprocess
import sys
import time

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import TIMED, Station, clean_env  # noqa: E402


def one_run_at_a_time(args, checks):
    waits = os.path.join(args.fakes, "..", "..", "fakes", "waits.sh")
    plan = '[[plans]]\nname = "wait"\ntimeout_s = 60\nprograms = ["%s"]\n' % os.path.abspath(waits)

    with Station(args, extra_config=plan) as station:
        pid_file = os.path.join(station.dir, "pid")
        go_file = os.path.join(station.dir, "go")
        env = clean_env()
        env.update(FAKE_PID_FILE=pid_file, FAKE_GO_FILE=go_file)

        # The command line runs: the panel refuses, and names that run.
        cli = subprocess.Popen([args.station, "--config", station.config, "run", "--plan", "wait",
                                "--serial", "SN-CLI1", "--operator", "qa"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        try:
            wait_for("the command line's program", lambda: os.path.exists(pid_file))
            status = station.get_json("/api/status")
            run = status.get("run") or {}
            checks.check(status["running"] and run.get("serial") == "SN-CLI1" and run.get("plan") == "wait"
                         and run.get("pid") == cli.pid and run.get("since", "").startswith("20"),
                         "/api/status reports the command line's run: %s" % status)
            started = time.monotonic()
            code, answer = station.start_run("slow", "SN-PANEL1")
            error = answer.get("error", "") if isinstance(answer, dict) else answer
            took = time.monotonic() - started
            checks.check(code == 409 and (took < 5 or not TIMED),
                         "a panel start while the command line runs is refused at once with 409 (%d, %.1f s)"
                         % (code, took))
            checks.check(all(part in error for part in ("serial SN-CLI1", "plan wait", "pid %d" % cli.pid)),
                         "the refusal names the run in progress: %s" % error)
            checks.check(not station.get_json("/api/runs?serial=SN-PANEL1"), "nothing was run or recorded for it")
        finally:
            open(go_file, "w").close()
            out, err = cli.communicate(timeout=60)
        checks.check(cli.returncode == 0, "the command line's run went on to PASS (%d): %s" % (cli.returncode, err))
        checks.check(not station.get_json("/api/status")["running"], "/api/status: nothing runs afterwards")

        # The panel runs: the command line refuses with 75, naming it.
        code, answer = station.start_run("slow", "SN-PANEL2")
        checks.check(code == 202, "the panel starts a run once the station is free (%d)" % code)
        result = subprocess.run([args.station, "--config", station.config, "run", "--plan", "wait",
                                 "--serial", "SN-CLI2", "--operator", "qa"],
                                capture_output=True, text=True, timeout=30, env=env)
        checks.check(result.returncode == 75, "a command-line run while the panel runs exits 75 (%d)"
                     % result.returncode)
        checks.check(result.stderr.count("\n") == 1 and "serial SN-PANEL2" in result.stderr
                     and "plan slow" in result.stderr and "pid %d" % station.process.pid in result.stderr,
                     "its one line names the panel's run: %r" % result.stderr)
        checks.check(result.stdout == "", "it printed no verdict")
        # And a second start on the panel itself names its own run.
        code, answer = station.start_run("slow", "SN-PANEL3")
        checks.check(code == 409 and "serial SN-PANEL2" in answer.get("error", ""),
                     "a second panel start is refused naming the run: %s" % answer)
        station.wait_finished(station.get_json("/api/status")["run_id"])
        checks.check(not station.get_json("/api/runs?serial=SN-CLI2"), "nothing recorded for the refused run")


class OneRun(pysupport.CheckedTestCase):
    def test_one_run_at_a_time(self):
        one_run_at_a_time(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
