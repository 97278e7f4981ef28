"""Limit samples on the run page, in headless Chromium: a plan a known-bad
sample blocked shows the banner from the page's first snapshot, and its
unit, scanned, NOT TESTED with the refusal; once a line engineer unblocks
it, the banner goes with the next scan, which is refused because the
samples are due again. With --screenshot FILE, the page of the blocked
station with its refused unit is saved there (PNG, 1280x900), as
doc/panel-blocked-1280x900.png is made."""
import os
import subprocess
import sys

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, browsing, clean_env  # noqa: E402
from panel_browser_test import browser, choose, scan, text_of  # noqa: E402
from panel_limit_samples_test import ALL_DUE, BAD_CASE, plan_with_samples  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

pysupport.PARSER.add_argument("--screenshot", help="save the blocked station's page with its refused unit here (PNG)")

BANNER = ("plan checked blocked: limit sample AIO-BAD-1 passed (expected FAIL at aio_acceptance %s) \u2013 the station "
          "no longer catches that fault; call the line engineer" % BAD_CASE)


def banner(driver):
    element = driver.find_element(By.ID, "alarm")
    return element.text if element.is_displayed() else ""


def limit_samples_page(args, checks):
    station = Station(args)
    plan_with_samples(station, args)

    def command(*words):
        done = subprocess.run([args.station, "--config", station.config] + list(words), capture_output=True,
                              text=True, timeout=60, env=clean_env())
        return done.returncode, done.stdout + done.stderr

    with browsing(station) as browsers:
        # Blocked before serve starts: the known-bad sample passed.
        for serial in ("AIO-GOOD-1", "AIO-BAD-1"):
            code, said = command("run", "--plan", "checked", "--serial", serial, "--operator", "op-7")
            checks.check(code == 0, "%s passes (%d): %s" % (serial, code, said))
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        wait_for("the page's first snapshot", lambda: text_of(driver, "unit"))
        checks.check(banner(driver) == BANNER, "the blocked plan's banner: %r" % banner(driver))

        choose(driver, "checked")
        scan(driver, "AIO-0001")
        wait_for("the refusal", lambda: text_of(driver, "reason"), timeout=30)
        checks.check("NOT TESTED" in text_of(driver, "verdict") and text_of(driver, "reason").endswith(
            "plan checked is blocked: limit sample AIO-BAD-1 passed (expected FAIL at aio_acceptance %s); call the "
            "line engineer" % BAD_CASE), "the unit is refused: %r %r" % (text_of(driver, "verdict"),
                                                                     text_of(driver, "reason")))
        if args.screenshot:
            # The page's own size, as the screen shows it.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(os.path.abspath(args.screenshot))
            driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        code, said = command("unblock", "--plan", "checked", "--by", "eng-1", "--reason", "probes replaced")
        checks.check(code == 0, "unblocked (%d): %s" % (code, said))
        scan(driver, "AIO-0002")
        due = "verify the station: test the limit samples (due: %s; done: none)" % ALL_DUE
        wait_for("the next refusal", lambda: due in text_of(driver, "reason"), timeout=30)
        checks.check(due in text_of(driver, "reason"), "due again: %r" % text_of(driver, "reason"))
        wait_for("the banner to go", lambda: banner(driver) == "", timeout=30)
        checks.check(banner(driver) == "", "no banner once unblocked: %r" % banner(driver))


class LimitSamplesPage(pysupport.CheckedTestCase):
    def test_limit_samples_page(self):
        limit_samples_page(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
