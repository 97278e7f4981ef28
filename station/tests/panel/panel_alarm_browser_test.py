"""The fixture alarm's banner on the run page, in headless Chromium: two
units failed at one case are no alarm; the third unit's run, started on the
page, raises the banner live with its verdict; a reload keeps it; a unit
that passes the case clears it. A screenshot goes to the artefacts folder."""
import json
import os
import sys

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, browsing  # noqa: E402
from panel_browser_test import browser, choose, scan, text_of  # noqa: E402
from alarm_runs import VOLTAGE, run  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

BANNER = "3 units in a row failed Voltage_Output_Mode.Write_Read_Voltage \u2013 check the fixture before testing more"


def banner(driver):
    element = driver.find_element(By.ID, "alarm")
    return element.text if element.is_displayed() else ""


def alarm_banner(args, checks):
    os.makedirs(args.artefacts, exist_ok=True)
    station = Station(args)
    with browsing(station) as browsers:
        runs_file = os.path.join(station.dir, "runs.json")
        with open(runs_file, "w") as f:
            json.dump([run(0, "UNIT-0001", "FAIL", VOLTAGE, plan="aio-faulty"),
                       run(1, "UNIT-0002", "FAIL", VOLTAGE, plan="aio-faulty")], f)
        station.generate("--from", runs_file)
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        wait_for("the page's first snapshot", lambda: text_of(driver, "unit"))
        checks.check(banner(driver) == "", "two units failed at one case: no banner")

        choose(driver, "aio-faulty")
        scan(driver, "UNIT-0003")
        wait_for("the banner", lambda: banner(driver), timeout=60)
        checks.check(banner(driver) == BANNER, "the third unit raises the banner: %r" % banner(driver))
        checks.check("FAIL" in text_of(driver, "verdict"), "beside the unit's verdict %r" % text_of(driver, "verdict"))
        driver.save_screenshot(os.path.join(args.artefacts, "panel-fixture-alarm.png"))
        driver.refresh()
        wait_for("the banner after a reload", lambda: banner(driver))
        checks.check(banner(driver) == BANNER, "a reload shows the banner again")

        choose(driver, "aio")
        scan(driver, "UNIT-0004")
        wait_for("the passing unit's verdict", lambda: "PASS" in text_of(driver, "verdict"), timeout=60)
        checks.check(banner(driver) == "", "a unit that passed the case clears the banner: %r" % banner(driver))


class AlarmBanner(pysupport.CheckedTestCase):
    def test_alarm_banner(self):
        alarm_banner(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
