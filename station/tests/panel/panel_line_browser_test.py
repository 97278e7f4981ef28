"""The run page as the line uses it: a barcode scanner and no mouse (a whole
label and Enter at once), a station that may lose power. No badge yet: the
station's own words ask for it and the unit's label is refused as a badge;
a scan during a run, and two in a row, refused on screen naming both
units; a second tab refused shows the run as another operator's and never
plays its tone; the station killed mid-run and after a verdict: within
seconds "no connection" in the verdict's place, scans refused, and once it
is back the run's outcome as recorded; the page's stream refused (too many
viewers) and taken again when there is room."""
import os
import signal
import subprocess
import sys
import time

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import TIMED, Station, browsing, clean_env  # noqa: E402
from panel_browser_test import browser, scan, verdict  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

PLAN_PATTERNS = {"aio": "^AIO-[0-9]+$", "aio-faulty": "^BAD-[0-9]+$", "slow": "^SLOW-[0-9]+$",
                 "slow-twice": "^TWO-[0-9]+$"}
BADGE = "OP-07"
# The station's own words for the badge (a line that is not English).
TEXTS = {"operator_first": "Erst den Ausweis scannen, dann das Ger\u00e4t", "not_a_badge": "{operator} ist kein Ausweis",
         "no_connection": "KEINE VERBINDUNG ZUR STATION"}
CONFIG = ('operator_pattern = "^OP-[0-9]{2}$"\n[panel]\nsound = true\n[texts]\n' +
          "".join('%s = "%s"\n' % item for item in TEXTS.items()))
# The page says the station is gone within 5 s (it takes 4 s without a
# beat as lost); the test's own polling and a loaded machine are given 1 s.
# Where answers' times are not judged, only printed, 15 s.
LOST_S = 6 if TIMED else 15


def page(driver):
    """What the page shows, read at one moment."""
    return driver.execute_script(
        "const text = (id) => document.getElementById(id).innerText;"
        "const live = document.getElementById('live');"
        "return {state: live.dataset.state, run_id: live.dataset.runId, serial: text('verdict-serial'),"
        "        verdict: document.getElementById('verdict').textContent, owner: text('owner'),"
        "        scanned: text('scanned'), reason: text('reason'), refused: text('scan-refused'),"
        "        message: text('message'), instruction: text('instruction'),"
        "        live: live.innerText, sounds: window.panelSounds.slice(),"
        "        focus: document.activeElement.id, field: document.getElementById('serial').value,"
        "        badge: document.getElementById('operator').value,"
        "        stop: document.getElementById('stop').disabled,"
        "        validation: document.getElementById('operator').validationMessage}")


def kill(station):
    """The station loses power: SIGKILL to serve, by its pid."""
    os.kill(station.process.pid, signal.SIGKILL)
    station.process.wait(timeout=10)
    station.process.stdout.close()
    station.log.close()


def lost_within(checks, driver, case):
    began = time.monotonic()
    shown = wait_for("%s: no connection shown" % case, lambda: page(driver)["state"] == "lost" and page(driver),
                     timeout=LOST_S + 10, step=0.1)
    took = time.monotonic() - began
    checks.check(took <= LOST_S, "%s: the lost station is shown after %.1f s" % (case, took))
    return shown


def hold_streams(station, count):
    """Event streams held open by this process until one is refused (at
    most count): those answered 200."""
    held = []
    for _ in range(count):
        status, s = station.open_events()
        if status != 200:
            break
        held.append(s)
    return held


def bad_operator_pattern(args, checks):
    """A pattern that is no regular expression: serve does not start, one
    line naming the file and the key, the configuration's exit status."""
    station = Station(args, 'operator_pattern = "OP-[0-9"\n')
    try:
        result = subprocess.run([args.station, "--config", station.config, "serve", "--listen", "127.0.0.1:0"],
                                capture_output=True, text=True, timeout=20, env=clean_env())
        lines = result.stderr.strip().splitlines()
        checks.check(result.returncode == 78 and len(lines) == 1 and station.config + ": operator_pattern: " in lines[0]
                     and "panel on" not in result.stdout,
                     "a bad operator_pattern: %d, %r" % (result.returncode, result.stderr))
    finally:
        station.cleanup()


def line_page(args, checks):
    station = Station(args, CONFIG, plan_patterns=PLAN_PATTERNS)
    with browsing(station) as browsers:
        station.start()
        port = station.port
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        first_tab = driver.current_window_handle

        # The first unit scanned before any badge: nothing runs, the
        # station's words ask for the badge, the field is empty, and the
        # next scan goes to the badge field.
        scan(driver, "SLOW-0070")
        shown = wait_for("the badge asked for", lambda: page(driver)["scanned"] and page(driver))
        checks.check(shown["scanned"] == "Scanned: SLOW-0070" and shown["reason"] == TEXTS["operator_first"] and
                     shown["verdict"] == "NOT TESTED" and shown["focus"] == "operator" and
                     shown["field"] == "" and shown["validation"] == "" and "refused" in shown["sounds"],
                     "no badge: asked for in the station's words, focus on the badge field: %s" % shown)
        checks.check(station.get_json("/api/live")["state"] == "idle", "no badge: nothing was started")
        # The unit's label scanned again lands in the badge field: refused there.
        scan(driver, "SLOW-0070")
        shown = page(driver)
        checks.check(shown["badge"] == "" and shown["scanned"] == "SLOW-0070 ist kein Ausweis" and
                     shown["focus"] == "operator", "a unit's label is no badge: %s" % shown)
        # The server refuses the same, and what operator_pattern does not take.
        for operator, why in (("SLOW-0070", "is a serial of plan slow"), ("op-test", "does not match operator_pattern")):
            status, answer = station.start_run("", "SLOW-0071", operator)
            checks.check(status == 400 and why in answer.get("error", ""),
                         "the server refuses operator %s: %d %s" % (operator, status, answer))
        # A badge of the wrong form (operator_pattern): refused, in the default words.
        scan(driver, "op-7")
        shown = page(driver)
        checks.check(shown["badge"] == "" and shown["focus"] == "operator" and
                     shown["scanned"] == "op-7 is not an operator badge of this station: scan your badge",
                     "a badge that operator_pattern refuses: %s" % shown)
        scan(driver, BADGE)
        shown = page(driver)
        checks.check(shown["focus"] == "serial" and shown["badge"] == BADGE, "the badge taken: %s" % shown)

        # A run, and a scan during it: refused on screen naming both units, with a tone of its own.
        scan(driver, "SLOW-0040")
        wait_for("the run", lambda: page(driver)["state"] == "running" and page(driver)["run_id"])
        first_run = page(driver)["run_id"]
        scan(driver, "SLOW-0041")
        shown = page(driver)
        checks.check(shown["refused"] == "SLOW-0041 scanned: still testing SLOW-0040, finish it first" and
                     shown["sounds"][-1] == "refused" and shown["field"] == "" and shown["serial"] == "SLOW-0040",
                     "a scan during a run: refused naming both: %s" % shown)
        shown = wait_for("the verdict", lambda: page(driver)["state"] == "finished" and page(driver), timeout=30)
        checks.check(shown["serial"] == "SLOW-0040" and shown["verdict"] == "PASS" and shown["run_id"] == first_run and
                     shown["sounds"][-1] == "pass" and "SLOW-0041" in shown["refused"],
                     "the verdict names its unit, the refused scan is still said: %s" % shown)

        # Two labels in a row: the second refused, naming the first.
        scan(driver, "TWO-0050")
        scan(driver, "TWO-0051")
        shown = page(driver)
        checks.check(shown["refused"] == "TWO-0051 scanned: still testing TWO-0050, finish it first",
                     "two scans in a row: the second refused: %s" % shown)
        wait_for("the second run", lambda: page(driver)["state"] == "running" and page(driver)["run_id"] != first_run)
        second_run = page(driver)["run_id"]

        # Another tab scans meanwhile: refused, the run shown as another
        # operator's, its verdict never heard there.
        driver.switch_to.new_window("tab")
        driver.get(station.base + "/")
        wait_for("the other tab's snapshot", lambda: page(driver)["run_id"] == second_run)
        scan(driver, "SLOW-0060")
        shown = page(driver)
        checks.check(shown["refused"] == "SLOW-0060 scanned: still testing TWO-0050, finish it first" and
                     shown["owner"] == "Another operator's run (started elsewhere)",
                     "the second tab: refused, another operator's run: %s" % shown)
        # Stopped (here through the API): its verdict comes at once.
        status, _, _ = station.request("POST", "/api/runs/%s/stop" % second_run, "{}")
        checks.check(status == 202, "the second run stopped (%d)" % status)
        shown = wait_for("its verdict in the second tab", lambda: page(driver)["state"] == "finished" and page(driver),
                         timeout=30)
        checks.check(shown["sounds"] == ["refused"] and shown["serial"] == "TWO-0050" and
                     shown["owner"] == "Another operator's run (started elsewhere)",
                     "the second tab never plays the other run's tone: %s" % shown)
        driver.close()
        driver.switch_to.window(first_tab)
        wait_for("the first tab's verdict", lambda: page(driver)["state"] == "finished")
        checks.check(page(driver)["sounds"][-1] == "not-tested" and page(driver)["owner"] == "",
                     "the tab that started it hears it: %s" % page(driver)["sounds"])

        # Killed mid-run: no RUNNING left, the unit named as NOT TESTED,
        # scans refused; back, the outcome as recorded (ABORTED).
        scan(driver, "SLOW-0080")
        wait_for("cases passing", lambda: "passed" in driver.execute_script(
            "return [...document.querySelectorAll('#cases li')].map(li => li.dataset.status).join()"), timeout=20)
        cut_run = page(driver)["run_id"]
        kill(station)
        shown = lost_within(checks, driver, "killed mid-run")
        checks.check(shown["verdict"] == TEXTS["no_connection"] and
                     shown["scanned"] == "SLOW-0080: NOT TESTED \u2013 its run was cut off" and
                     "RUNNING" not in shown["live"] and shown["stop"], "killed mid-run: %s" % shown)
        scan(driver, "SLOW-0081")
        shown = page(driver)
        checks.check(shown["refused"] == "SLOW-0081 scanned: no connection to the station, nothing started" and
                     shown["field"] == "" and shown["sounds"][-1] == "refused",
                     "a scan while the station is gone: refused on screen: %s" % shown)
        station.listen = "127.0.0.1:%d" % port
        station.start()
        shown = wait_for("the recorded outcome", lambda: page(driver)["state"] == "finished" and page(driver),
                         timeout=30)
        checks.check(station.get_json("/api/runs/" + cut_run)["outcome"] == "ABORTED" and
                     shown["run_id"] == cut_run and shown["serial"] == "SLOW-0080" and
                     shown["verdict"] == "NOT TESTED \u2013 stopped" and shown["instruction"] == "test the unit again" and
                     shown["owner"] == "As recorded after the connection came back",
                     "back after the kill: the run as recorded: %s" % shown)

        # Killed after a verdict: the FAIL goes, and comes back from the records.
        scan(driver, "BAD-0090")
        wait_for("FAIL", lambda: verdict(driver) == "FAIL", timeout=30)
        failed_run = page(driver)["run_id"]
        kill(station)
        # Scanned before the page has noticed: the start cannot be sent, and says so.
        scan(driver, "BAD-0091")
        shown = wait_for("the failed start", lambda: page(driver)["refused"] and page(driver), timeout=10)
        checks.check(shown["refused"] == "BAD-0091 scanned: no connection to the station, nothing started" and
                     shown["field"] == "", "a start that cannot reach the station: refused on screen: %s" % shown)
        shown = lost_within(checks, driver, "killed after a verdict")
        checks.check("FAIL" not in shown["live"] and shown["scanned"] == "" and shown["instruction"] == "",
                     "after a verdict: the verdict gone with the station: %s" % shown)
        station.start()
        shown = wait_for("the FAIL again", lambda: page(driver)["state"] == "finished" and page(driver), timeout=30)
        checks.check(shown["run_id"] == failed_run and shown["verdict"] == "FAIL" and shown["serial"] == "BAD-0090" and
                     shown["instruction"] == "put the unit on the red shelf with its printout",
                     "back: the FAIL of BAD-0090 as recorded: %s" % shown)

        # Every viewer's stream taken: the page's stream is refused (it has
        # no snapshot), and it takes one again once there is room.
        driver.get("about:blank")
        wait_for("the page's stream to end", lambda: station.get_json("/api/status")["streams"] == 0)
        held = hold_streams(station, 110)
        try:
            checks.check(len(held) == 100, "100 streams held, the 101st refused (%d)" % len(held))
            driver.get(station.base + "/")
            time.sleep(1.5)
            shown = page(driver)
            checks.check(shown["state"] in (None, "", "lost") and station.get_json("/api/status")["streams"] == 100,
                         "the page's stream refused: %s" % shown)
        finally:
            for s in held:
                s.close()
        shown = wait_for("the stream again", lambda: page(driver)["state"] not in (None, "", "lost") and page(driver),
                         timeout=30)
        checks.check(shown["state"] == "idle", "the page has its stream again: %s" % shown)
        driver.find_element(By.ID, "serial")  # the page is still the run page
        scan(driver, "SLOW-0100")
        wait_for("a run after the streams", lambda: page(driver)["state"] == "running", timeout=20)


class LinePage(pysupport.CheckedTestCase):
    def test_line_page(self):
        bad_operator_pattern(pysupport.args(), self)
        line_page(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
