"""The panel in a real browser (headless Chromium through chromedriver):
a serial typed with Enter as a barcode scanner does, the case list filling
and the verdict; a failing unit's checks; a reload mid-run; Stop; the unit,
run and dashboard pages. Screenshots of a failed run and of the dashboard
go to the artefacts folder."""
import json
import os
import sys
import tempfile
import time

import pysupport
from pysupport import wait_for
from pysupport.browser import chromium

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, browsing  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

HOSTILE_OPERATOR = "<img src=x onerror=\"document.title='owned'\">'op"
SERIAL_HINT = "4 to 32 capital letters, digits or dashes"
# The operator's instructions: station-wide, and plan crash's own for ERROR.
INSTRUCTIONS = {"pass": "label and pack, box 3", "fail": "red shelf, printout attached",
                "aborted": "scan the unit again"}
CRASH_ERROR = "call Dana (line engineer); keep the unit"


def browser(profile):
    return chromium(profile, extra=["--autoplay-policy=no-user-gesture-required"])


# Read in one script call: the live part is drawn anew on every event.
def statuses(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#cases li[data-status]')].map(li => li.dataset.status)")


def program_headings(driver):
    return driver.execute_script("return [...document.querySelectorAll('#cases li.program')].map(li => li.innerText)")


def failed_cases(driver):
    return driver.execute_script("return [...document.querySelectorAll('#cases li.failed')].map(li => li.textContent)")


def verdict(driver):
    return driver.execute_script("return document.getElementById('verdict').textContent")


def text_of(driver, element_id):
    return driver.execute_script("return document.getElementById(arguments[0]).innerText", element_id)


def look(driver):
    """The verdict panel as the operator sees it: its visible lines, its
    classes and whether its colour is green, red or neither."""
    shown = driver.execute_script(
        "const v = document.getElementById('verdict');"
        "const text = (id) => (document.getElementById(id) || {}).innerText || '';"
        "return {headline: v.innerText, classes: v.className, background: getComputedStyle(v).backgroundColor,"
        "        scanned: text('scanned'), reason: text('reason'), instruction: text('instruction'),"
        "        message: text('message')};")
    r, g, b = [int(x) for x in shown["background"].split("(")[1].split(")")[0].split(",")[:3]]
    shown["colour"] = "green" if g > r + 40 and g > b + 40 else "red" if r > g + 60 and r > b + 60 else "neither"
    return shown


def check_verdict(checks, driver, headline, colour, instruction):
    shown = look(driver)
    checks.check(shown["headline"] == headline and shown["colour"] == colour and shown["instruction"] == instruction,
                 "verdict %r in %s with the configured instruction %r: %s" % (headline, colour, instruction, shown))


def scan(driver, serial):
    """A scanner types into whatever has the focus, then Enter."""
    driver.switch_to.active_element.send_keys(serial + Keys.ENTER)


def choose(driver, plan, operator="op-7"):
    driver.find_element(By.CSS_SELECTOR, "#plan option[value='%s']" % plan).click()
    field = driver.find_element(By.ID, "operator")
    field.clear()
    field.send_keys(operator)
    driver.find_element(By.ID, "serial").click()


# The symptom catalogue's entry for relay coil 5.
COIL_5 = {"code": "REL-C5", "text": "relay coil 5 does not switch",
          "next": "reseat the relay module and test once more"}


def relay_with_coil_5(folder, args):
    """relay_acceptance with coil 5 refused (named as the catalogue names
    the program), and a catalogue with coil 5's entry."""
    os.makedirs(os.path.join(folder, "coil-5"))
    program = os.path.join(folder, "coil-5", "relay_acceptance")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nTAVRIX_SIM_SCENARIO=%s exec %s \"$@\"\n" % (
            os.path.join(args.scenarios, "relay_coil_5_refused.json"),
            os.path.join(args.programs_dir, "relay_acceptance")))
    os.chmod(program, 0o755)
    catalogue = os.path.join(folder, "symptoms.toml")
    with open(catalogue, "w") as f:
        f.write('[[symptom]]\nprogram = "relay_acceptance"\ncase = "Write_Output_Coil.Write_1"\n'
                'call = "set_OutputBit bit=5"\n' + "".join('%s = "%s"\n' % item for item in COIL_5.items()))
    return program, catalogue


def visible_text(driver, selector):
    """What the operator reads of the first element matching selector
    (nothing of a closed <details> but its summary)."""
    return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.innerText : null",
                                 selector)


def run_in_the_browser(args, checks):
    os.makedirs(args.artefacts, exist_ok=True)
    coil_5_folder = tempfile.mkdtemp(prefix="panel-coil-5-")
    coil_5, catalogue = relay_with_coil_5(coil_5_folder, args)
    station = Station(
        args,
        'symptoms = "%s"\nserial_hint = "%s"\n[instructions]\n%s' % (
            catalogue, SERIAL_HINT, "".join('%s = "%s"\n' % item for item in INSTRUCTIONS.items())),
        extra_plans='[[plans]]\nname = "crash"\ntimeout_s = 60\nprograms = ["%s"]\n'
                    '[plans.instructions]\nerror = "%s"\n'
                    '[[plans]]\nname = "relay-coil-5"\ntimeout_s = 60\ntrace = true\nprograms = ["%s"]\n' % (
                        os.path.join(args.fakes, "..", "..", "fakes", "crash.sh"), CRASH_ERROR, coil_5))
    with browsing(station, coil_5_folder) as browsers:
        # Earlier production, so that the dashboard has days to show.
        today = time.strftime("%Y-%m-%d", time.gmtime())
        station.generate("--random", "600", "--seed", "7", "--days", "14", "--until", today)
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        checks.check(driver.switch_to.active_element.get_attribute("id") == "serial",
                     "the serial field has the focus when the page opens")

        # A scanner on a good unit: the list fills case by case, then PASS.
        choose(driver, "slow")
        scan(driver, "SN-1001")
        wait_for("the case list", lambda: len(statuses(driver)) == 10)
        seen_partial = wait_for("cases passing one by one",
                                lambda: 0 < statuses(driver).count("passed") < 10 and statuses(driver))
        checks.check("pending" in seen_partial or "running" in seen_partial,
                     "the list fills as cases end: %s" % seen_partial)
        progress = driver.execute_script("return document.getElementById('progress').value")
        checks.check(0 < progress < 10, "the progress bar moves (%s of 10)" % progress)
        wait_for("the verdict", lambda: verdict(driver) == "PASS", timeout=30)
        checks.check(statuses(driver) == ["passed"] * 10, "every case passed, verdict PASS")
        checks.check(text_of(driver, "attempt") == "1st attempt" and program_headings(driver) == [],
                     "a first attempt of a one-program plan: %r, no program heading" % text_of(driver, "attempt"))
        check_verdict(checks, driver, "PASS", "green", INSTRUCTIONS["pass"])
        checks.check(driver.switch_to.active_element.get_attribute("id") == "serial",
                     "the serial field has the focus again for the next unit")

        # A faulty unit: FAIL with the failed check's texts and the library call.
        choose(driver, "aio-faulty")
        scan(driver, "SN-1002")
        wait_for("the FAIL verdict", lambda: verdict(driver) == "FAIL", timeout=30)
        check_verdict(checks, driver, "FAIL", "red", INSTRUCTIONS["fail"])
        # No catalogue entry: the failing call in plain words, googletest's
        # text and the raw call one tap away.
        failures = text_of(driver, "failures")
        checks.check("Voltage_Output_Mode.Write_Read_Voltage" in failures, "the failed case is named")
        plain = visible_text(driver, ".failure .call-plain")
        checks.check(plain == "aio module: set_OutputRegister register 1, wrote 10001 \u2013 the library answered 0",
                     "without an entry the failing call in plain words: %r" % plain)
        checks.check("Expected equality" not in failures and "[tavrix_sim]" not in failures and
                     "Technical detail" in failures, "googletest's text is not shown before a tap: %r" % failures)
        driver.find_element(By.CSS_SELECTOR, ".failure details.technical summary").click()
        failures = text_of(driver, "failures")
        checks.check("Expected equality of these values" in failures and "aio_acceptance.cpp" in failures and
                     "set_OutputRegister reg=1 value=10001" in failures,
                     "one tap shows the failed check's text, its place and the failing call: %r" % failures)
        checks.check(failed_cases(driver) == ["Voltage_Output_Mode.Write_Read_Voltage"],
                     "the case list marks the failed case")
        driver.save_screenshot(os.path.join(args.artefacts, "panel-failed-run.png"))

        # Relay coil 5 refused: the catalogue's words above the technical detail.
        choose(driver, "relay-coil-5")
        scan(driver, "RL-5001")
        # The verdict may be drawn an event before its failures are.
        wait_for("the relay's FAIL with its failure", lambda: verdict(driver) == "FAIL" and "RL-5001" in text_of(
            driver, "unit") and driver.execute_script("return !!document.querySelector('.failure .symptom')"),
                 timeout=30)
        said = driver.execute_script(
            "const box = document.querySelector('.failure');"
            "const top = (sel) => { const e = box.querySelector(sel); return e ? e.getBoundingClientRect().top : null; };"
            "return {symptom: box.querySelector('.symptom').innerText, code: box.querySelector('.symptom-code').innerText,"
            "        next: box.querySelector('.symptom-next').innerText, plain: box.querySelectorAll('.call-plain').length,"
            "        open: box.querySelector('details.technical').open, box: box.innerText,"
            "        above: top('.symptom') < top('details.technical')};")
        checks.check(said["code"] == COIL_5["code"] and said["symptom"] == COIL_5["code"] + " " + COIL_5["text"] and
                     said["next"] == "Next: " + COIL_5["next"] and said["plain"] == 0,
                     "the failure in the catalogue's words: %s" % said)
        checks.check(said["above"] and not said["open"] and "Expected equality" not in said["box"],
                     "the symptom above the technical detail, which stays closed: %s" % said)
        relay_id = driver.find_element(By.ID, "live").get_attribute("data-run-id")
        status, _, page = station.request("GET", "/runs/" + relay_id)
        checks.check(status == 200 and '<span class="symptom-code">REL-C5</span> relay coil 5 does not switch' in page
                     and "Next: " + COIL_5["next"] in page, "the run's record page says the symptom too")
        api = station.get_json("/api/runs/" + relay_id)
        failed = [c for p in api["programs"] for c in p["cases"] if c["outcome"] == "FAILED"]
        checks.check([c["symptom_code"] for c in failed] == ["REL-C5"], "the API's record has it: %s" % failed)
        time.sleep(0.5)
        checks.check(verdict(driver) == "FAIL", "the verdict stays until the next serial")

        # While a run goes, Start is disabled, saying why; a second scan
        # starts nothing and is refused on screen, naming both units.
        choose(driver, "slow")
        scan(driver, "SN-1003")
        # Of this run: until the page has drawn it, the relay's list (with
        # passed cases of its own) is still there.
        wait_for("three passed cases", lambda: "SN-1003" in text_of(driver, "unit") and
                 statuses(driver).count("passed") >= 3, timeout=20)
        checks.check(not driver.find_element(By.ID, "start-button").is_enabled(), "Start is disabled during the run")
        lock = text_of(driver, "lock")
        checks.check("run is in progress" in lock and driver.find_element(By.ID, "lock").is_displayed(),
                     "the page says why the serial field takes nothing: %r" % lock)
        running_id = station.get_json("/api/live")["run_id"]
        scan(driver, "SN-1004")
        time.sleep(0.3)
        checks.check(driver.find_element(By.ID, "serial").get_attribute("value") == "" and
                     station.get_json("/api/live")["run_id"] == running_id and
                     statuses(driver).count("passed") < 10 and
                     text_of(driver, "scan-refused") == "SN-1004 scanned: still testing SN-1003, finish it first",
                     "a second serial while a run goes is refused: %r" % text_of(driver, "scan-refused"))

        # A reload mid-run shows the same run in the same state.
        before = statuses(driver)
        run_id = driver.find_element(By.ID, "live").get_attribute("data-run-id")
        driver.refresh()
        wait_for("the snapshot after the reload",
                 lambda: driver.find_element(By.ID, "live").get_attribute("data-run-id") == run_id)
        after = statuses(driver)
        checks.check(len(after) == 10 and after.count("passed") >= before.count("passed") and "pending" in after + ["pending"],
                     "after the reload the same run: %s -> %s" % (before.count("passed"), after.count("passed")))
        checks.check("SN-1003" in text_of(driver, "unit"), "the reloaded page names the unit")
        # A message of the earlier state (here put in place) goes when the verdict comes.
        driver.execute_script("document.getElementById('message').textContent = 'a run is in progress on this station'")
        wait_for("the verdict after the reload", lambda: verdict(driver) == "PASS", timeout=30)
        checks.check(text_of(driver, "message") == "", "the earlier message is gone with the verdict")
        checks.check(driver.find_element(By.ID, "start-button").is_enabled() and
                     driver.find_element(By.ID, "serial").get_attribute("readonly") is None and
                     text_of(driver, "lock") == "", "after the verdict Start and the serial field take input again")

        # A refused scan after a PASS: the verdict gives way to NOT TESTED
        # with the serial as scanned and the hint, and stays.
        choose(driver, "slow")
        scan(driver, "qa-0200")
        wait_for("NOT TESTED", lambda: verdict(driver) == "NOT TESTED")
        time.sleep(1.5)
        shown = look(driver)
        checks.check(shown["headline"] == "NOT TESTED" and "not-tested" in shown["classes"].split() and
                     shown["colour"] == "neither", "a refused scan shows NOT TESTED in neither green nor red: %s" % shown)
        checks.check("qa-0200" in shown["scanned"] and SERIAL_HINT in shown["reason"] and shown["instruction"] == "",
                     "the refused serial as scanned and the reason in words: %s" % shown)
        checks.check(shown["message"] == "" and statuses(driver) == [],
                     "nothing of the last run or an earlier message is left: %s" % shown)
        driver.set_window_size(800, 480)
        driver.save_screenshot(os.path.join(args.artefacts, "panel-refused-scan.png"))
        driver.set_window_size(1280, 1000)

        # Stop ends the run as ABORTED.
        choose(driver, "slow", HOSTILE_OPERATOR)
        scan(driver, "SN-1005")
        wait_for("a passed case", lambda: "passed" in statuses(driver), timeout=20)
        driver.find_element(By.ID, "stop").click()
        wait_for("ABORTED", lambda: "stopped" in verdict(driver), timeout=30)
        check_verdict(checks, driver, "NOT TESTED \u2013 stopped", "neither", INSTRUCTIONS["aborted"])
        stopped_id = driver.find_element(By.ID, "live").get_attribute("data-run-id")
        checks.check(station.get_json("/api/runs/" + stopped_id)["outcome"] == "ABORTED", "the record says ABORTED")
        checks.check("not-run" in statuses(driver), "cases the stop cut off are shown as not run")
        unit_line = text_of(driver, "unit")
        checks.check(HOSTILE_OPERATOR in unit_line and driver.title != "owned" and
                     not driver.find_elements(By.CSS_SELECTOR, "#unit img"),
                     "an operator id with markup is shown as text")

        # A station fault: not a verdict on the unit, the plan's own instruction.
        choose(driver, "crash")
        scan(driver, "SN-1006")
        wait_for("ERROR", lambda: "station fault" in verdict(driver), timeout=30)
        check_verdict(checks, driver, "NOT TESTED \u2013 station fault", "neither", CRASH_ERROR)

        # Two programs with cases of the same names: each under its heading;
        # stopped in the first, the second is listed as not run, and the
        # count is of the cases listed.
        choose(driver, "slow-twice")
        scan(driver, "SN-2001")
        wait_for("both programs' cases", lambda: len(statuses(driver)) == 20, timeout=20)
        headings = program_headings(driver)
        checks.check(headings == ["Program 1 of 2: slow.sh", "Program 2 of 2: slow.sh"],
                     "a heading per program: %s" % headings)
        wait_for("a passed case", lambda: "passed" in statuses(driver), timeout=20)
        driver.find_element(By.ID, "stop").click()
        wait_for("ABORTED", lambda: "stopped" in verdict(driver), timeout=30)
        headings = program_headings(driver)
        checks.check(len(headings) == 2 and "not run" not in headings[0] and
                     headings[1] == "Program 2 of 2: slow.sh \u2013 not run",
                     "the program that never started is listed as not run: %s" % headings)
        done = statuses(driver).count("passed") + statuses(driver).count("failed")
        checks.check(text_of(driver, "count") == "%d / 20" % done and statuses(driver)[10:] == ["not-run"] * 10,
                     "progress counts cases finished of those listed: %r" % text_of(driver, "count"))

        # A retest shows its attempt and the earlier outcome from its scan on
        # (the run may be over before a poll sees it running).
        choose(driver, "aio-faulty")
        scan(driver, "SN-1002")
        wait_for("the retest's attempt", lambda: driver.find_element(By.ID, "live").get_attribute("data-run-id")
                 != stopped_id and text_of(driver, "attempt").startswith("2nd"), timeout=30)
        attempt = text_of(driver, "attempt")
        checks.check(attempt == "2nd attempt \u2013 1st: FAIL", "the retest shows its attempt: %r" % attempt)

        # The unit page: every attempt, newest first, linking to the run page.
        wait_for("the second FAIL", lambda: verdict(driver) == "FAIL" and
                 driver.find_element(By.ID, "live").get_attribute("data-run-id") != stopped_id, timeout=30)
        driver.get(station.base + "/units/SN-1002")
        rows = driver.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")
        attempts = [r.find_elements(By.TAG_NAME, "td")[2].text for r in rows]
        checks.check(attempts == ["2", "1"], "the unit page lists both attempts, newest first: %s" % attempts)
        rows[0].find_element(By.CSS_SELECTOR, "td:last-child a").click()
        wait_for("the run page", lambda: driver.find_elements(By.ID, "run-outcome"))
        page = driver.find_element(By.TAG_NAME, "main").text
        checks.check(driver.find_element(By.ID, "run-outcome").text == "FAIL", "the run page shows FAIL")
        checks.check("Expected equality of these values" in page and "set_OutputRegister reg=1 value=10001" in page,
                     "the run page shows the failure message and the failing call")
        checks.check(len(driver.find_elements(By.CSS_SELECTOR, "table.cases tbody tr")) >= 20,
                     "the run page lists every test case")
        checks.check(driver.find_elements(By.CSS_SELECTOR, "pre.console") and
                     driver.find_elements(By.CSS_SELECTOR, "pre.trace"), "console output and trace are kept")
        links = [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, "p.exports a")]
        checks.check(len(links) == 3, "export links for JUnit, JSON and CSV")
        status, _, text = station.request("GET", links[1].replace(station.base, ""))
        checks.check(status == 200 and json.loads(text)["runs"][0]["serial"] == "SN-1002", "the JSON export link works")

        # The dashboard shows today's runs beside the generated production.
        driver.get(station.base + "/stats")
        runs_text = driver.find_element(By.CSS_SELECTOR, "table.runs").text
        checks.check(all(s in runs_text for s in ("SN-1001", "SN-1002", "SN-1003", "SN-1005")),
                     "the dashboard lists the runs")
        checks.check(len(driver.find_elements(By.CSS_SELECTOR, "svg.chart")) >= 3, "yield and Pareto charts drawn")
        day_row = driver.find_elements(By.CSS_SELECTOR, "table.yield[data-plan='slow'] tr[data-day='%s']" % today)
        checks.check(bool(day_row) and day_row[0].find_element(By.CSS_SELECTOR, "td.units").get_attribute("textContent") == "2",
                     "today's units of plan slow: 2 (SN-1001, SN-1003; SN-1005's stopped run is no attempt)")
        driver.find_element(By.CSS_SELECTOR, "form.search select[name='outcome'] option[value='FAIL']").click()
        driver.find_element(By.CSS_SELECTOR, "form.search select[name='station'] option[value='test-station']").click()
        driver.find_element(By.CSS_SELECTOR, "form.search input[name='serial']").send_keys("SN-10" + Keys.ENTER)
        wait_for("the search", lambda: "outcome=FAIL" in driver.current_url)
        serials = {r.find_elements(By.TAG_NAME, "td")[1].text
                   for r in driver.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")}
        checks.check(serials == {"SN-1002"} and "station=test-station" in driver.current_url,
                     "search by serial, outcome and station: %s" % serials)
        chosen = driver.find_element(By.CSS_SELECTOR, "form.search select[name='station'] option:checked")
        checks.check(chosen.get_attribute("value") == "test-station", "the station chosen stays chosen")
        driver.get(station.base + "/stats")
        driver.set_window_size(1280, 1400)
        driver.save_screenshot(os.path.join(args.artefacts, "dashboard.png"))
        checks.check(os.path.getsize(os.path.join(args.artefacts, "dashboard.png")) > 10000, "screenshots kept")


class RunInTheBrowser(pysupport.CheckedTestCase):
    def test_run_in_the_browser(self):
        run_in_the_browser(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
