"""The run page in a real browser, as a line sets it up: plans chosen by
the serial (the operator picks nothing; none or several plans fitting is
said, nothing started), a tone per verdict (and none when switched off),
and the page's texts replaced from the configuration."""
import json
import os
import sys

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, browsing  # noqa: E402
from panel_browser_test import browser, look, scan, text_of, verdict  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

# Each plan its serials; TWO- serials fit two plans.
PLAN_PATTERNS = {"aio": "^AIO-[0-9]+$", "aio-faulty": "^BAD-[0-9]+$", "slow": "^(SLOW|TWO)-[0-9]+$",
                 "slow-twice": "^TWO-[0-9]+$"}
# German texts, one with markup that must stay text.
TEXTS = {"start": "Pr\u00fcfen", "not_tested": "NICHT GEPR\u00dcFT", "scanned": "Gescannt: {serial}",
         "refused_hint": "eine Seriennummer hat {hint}", "title": "Abnahme </script><b>jetzt</b>",
         "pass": "GUT",
         # The retest line whole: ordinals, outcome, joiner.
         "attempt": "Versuch {nth}", "earlier": "{nth} {outcome}", "retest": "{attempt} (zuvor: {earlier})",
         "ordinal": "Nr. {n}", "ordinal_1": "Nr. {n}", "ordinal_2": "Nr. {n}", "ordinal_3": "Nr. {n}",
         "earlier_pass": "bestanden", "earlier_joiner": "; "}


def sounds(driver):
    return driver.execute_script("return window.panelSounds")


def live_id(driver):
    return driver.find_element(By.ID, "live").get_attribute("data-run-id")


def operator(driver, name="op-7"):
    field = driver.find_element(By.ID, "operator")
    field.clear()
    field.send_keys(name)
    driver.find_element(By.ID, "serial").click()


def live_now(driver):
    """The live run's state, id and the sounds heard, read at one moment: read
    one by one, a run that begins in between would pair the last verdict's
    state with the new run's id."""
    return driver.execute_script("const live = document.getElementById('live');"
                                 "return [live.dataset.state, live.dataset.runId, window.panelSounds.length]")


def finished_after(driver, before, timeout=60):
    """Waits for the verdict of a run other than `before`."""
    wait_for("a verdict", lambda: (lambda s: s[0] == "finished" and s[1] != before)(live_now(driver)),
             timeout=timeout)


def refused_after(driver, count):
    wait_for("a refusal", lambda: (lambda s: s[0] == "refused" and s[2] > count)(live_now(driver)), timeout=20)


def plans_by_serial(args, checks):
    extra_plans = ('[[plans]]\nname = "crash"\ntimeout_s = 60\nprograms = ["%s"]\nserial_pattern = "^CRASH-[0-9]+$"\n'
                   '[[plans]]\nname = "overrun"\ntimeout_s = 1\nprograms = ["%s"]\nserial_pattern = "^LATE-[0-9]+$"\n'
                   % (os.path.join(args.fakes, "..", "..", "fakes", "crash.sh"),
                      os.path.join(args.fakes, "overruns.sh")))
    station = Station(args, 'serial_hint = "4 to 32 capital letters, digits or dashes"\n', extra_plans=extra_plans,
                      plan_patterns=PLAN_PATTERNS)
    with browsing(station) as browsers:
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        checks.check(not driver.find_elements(By.ID, "plan") and
                     text_of(driver, "plan-rule") == "Plan: chosen from the serial",
                     "plans with their own patterns: no plan to choose, the page says the serial chooses")
        operator(driver)

        # Each outcome chooses its plan by the serial and is heard.
        last = ""
        for serial, plan, headline, kind in (("AIO-1", "aio", "PASS", "pass"),
                                             ("BAD-2", "aio-faulty", "FAIL", "fail"),
                                             ("LATE-3", "overrun", "TIMEOUT", "fail"),
                                             ("CRASH-4", "crash", "NOT TESTED \u2013 station fault", "not-tested")):
            heard = len(sounds(driver))
            scan(driver, serial)
            finished_after(driver, last)
            last = live_id(driver)
            record = station.get_json("/api/runs/" + last)
            checks.check(record["plan"] == plan and record["serial"] == serial,
                         "%s ran plan %s: %s" % (serial, plan, record["plan"]))
            checks.check(verdict(driver) == headline and sounds(driver)[heard:] == [kind],
                         "%s: verdict %r and the %s tone once: %r %s" % (serial, headline, kind, verdict(driver),
                                                                        sounds(driver)[heard:]))

        # A stopped run is no verdict on the unit: the NOT TESTED tone.
        heard = len(sounds(driver))
        scan(driver, "SLOW-5")
        wait_for("a passed case", lambda: "passed" in driver.execute_script(
            "return [...document.querySelectorAll('#cases li[data-status]')].map(li => li.dataset.status)"))
        checks.check(sounds(driver)[heard:] == [], "nothing is heard while a run goes")
        driver.find_element(By.ID, "stop").click()
        finished_after(driver, last, timeout=30)
        last = live_id(driver)
        checks.check(station.get_json("/api/runs/" + last)["plan"] == "slow" and
                     sounds(driver)[heard:] == ["not-tested"], "stopped: the NOT TESTED tone: %s" % sounds(driver))

        # No plan or several: said in words, large, and nothing started.
        runs_before = len(station.get_json("/api/runs"))
        for serial, reason in (("PWM-6", "Refused: no plan of this station takes this serial"),
                               ("TWO-7", "Refused: the serial fits more than one plan: slow, slow-twice"),
                               ("qa-0200", "Refused: a serial is 4 to 32 capital letters, digits or dashes")):
            heard = len(sounds(driver))
            scan(driver, serial)
            refused_after(driver, heard)
            shown = look(driver)
            checks.check(shown["headline"] == "NOT TESTED" and shown["colour"] == "neither" and
                         shown["scanned"] == "Scanned: " + serial and shown["reason"] == reason,
                         "%s refused in words: %s" % (serial, shown))
            checks.check(sounds(driver)[heard:] == ["not-tested"], "%s: the NOT TESTED tone" % serial)
        checks.check(len(station.get_json("/api/runs")) == runs_before, "a refused scan starts no run")

        # The API: without a plan the serial chooses it, as on the page.
        status, answer = station.request("POST", "/api/runs", {"serial": "TWO-8", "operator": "op-api"})[::2]
        checks.check(status == 400 and "more than one plan (slow, slow-twice)" in answer,
                     "the API refuses a serial of several plans: %s %s" % (status, answer))
        status, answer = station.request("POST", "/api/runs", {"serial": "AIO-9", "operator": "op-api"})[::2]
        run_id = json.loads(answer).get("id", "") if status == 202 else ""
        checks.check(status == 202 and station.wait_finished(run_id)["plan"] == "aio",
                     "the API starts plan aio for AIO-9: %s %s" % (status, answer))
        status, answer = station.request("POST", "/api/runs", {"plan": "aio", "serial": "BAD-10",
                                                                "operator": "op-api"})[::2]
        checks.check(status == 400 and "does not match plan aio's pattern" in answer,
                     "a plan named for a serial not its own is refused: %s %s" % (status, answer))


def texts_and_silence(args, checks):
    texts = "".join("%s = %s\n" % (key, json.dumps(text, ensure_ascii=False)) for key, text in TEXTS.items())
    station = Station(args, 'serial_hint = "4 to 32 capital letters"\n[panel]\nsound = false\n[texts]\n' + texts)
    with browsing(station) as browsers:
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        checks.check(driver.find_element(By.ID, "start-button").text == TEXTS["start"] and
                     driver.find_element(By.TAG_NAME, "h1").text.startswith(TEXTS["title"]) and
                     not driver.find_elements(By.CSS_SELECTOR, "h1 b"),
                     "the page's own texts replaced, markup in them shown as text")
        checks.check(len(driver.find_elements(By.CSS_SELECTOR, "#plan option")) == 4,
                     "without plan patterns the operator chooses the plan")
        driver.find_element(By.CSS_SELECTOR, "#plan option[value='slow']").click()
        operator(driver)
        scan(driver, "qa-1")
        wait_for("the refusal", lambda: driver.find_element(By.ID, "live").get_attribute("data-state") == "refused")
        shown = look(driver)
        checks.check(shown["headline"] == TEXTS["not_tested"] and shown["scanned"] == "Gescannt: qa-1" and
                     shown["reason"] == "Refused: eine Seriennummer hat 4 to 32 capital letters",
                     "a refused scan in the station's words: %s" % shown)
        scan(driver, "SN-1")
        finished_after(driver, "", timeout=60)
        checks.check(verdict(driver) == "GUT", "the verdict in the station's words: %r" % verdict(driver))
        checks.check(sounds(driver) == [], "sound switched off: nothing played: %s" % sounds(driver))
        # Three attempts of a unit (on the quick plan): the retest line in
        # the station's words.
        driver.find_element(By.CSS_SELECTOR, "#plan option[value='aio']").click()
        driver.find_element(By.ID, "serial").click()
        for _ in range(3):
            before = live_id(driver)
            scan(driver, "SN-2")
            finished_after(driver, before, timeout=60)
        attempt = driver.execute_script("return document.getElementById('attempt').textContent")
        checks.check(attempt == "Versuch Nr. 3 (zuvor: Nr. 1 bestanden; Nr. 2 bestanden)",
                     "the retest line translated whole: %r" % attempt)


def run_page(args, checks):
    plans_by_serial(args, checks)
    texts_and_silence(args, checks)


class RunPage(pysupport.CheckedTestCase):
    def test_run_page(self):
        run_page(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
