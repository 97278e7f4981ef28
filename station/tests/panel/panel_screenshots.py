"""The run page's screenshots for doc/: after a FAIL (a failing call in
plain words), after relay coil 5 refused (its symptom) and after a refused
scan, on the line's small screen (800x480) and a desktop (1280x900).
Not part of the test run; `cmake --build <build> --target panel-screenshots`
makes them again into doc/ (its --artefacts folder)."""
import os
import sys
import tempfile

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, browsing  # noqa: E402
from panel_browser_test import browser, choose, relay_with_coil_5, scan, verdict  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SIZES = ((800, 480), (1280, 900))


def main():
    args = pysupport.args()
    os.makedirs(args.artefacts, exist_ok=True)
    coil_5_folder = tempfile.mkdtemp(prefix="panel-coil-5-")
    coil_5, catalogue = relay_with_coil_5(coil_5_folder, args)
    station = Station(args, 'symptoms = "%s"\nserial_hint = "4 to 32 capital letters, digits or dashes"\n' % catalogue,
                      extra_plans='[[plans]]\nname = "relay-coil-5"\ntimeout_s = 60\ntrace = true\n'
                                  'programs = ["%s"]\n' % coil_5)
    with browsing(station, coil_5_folder) as browsers:
        station.start()
        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        choose(driver, "aio-faulty", "op-7")
        scan(driver, "QA-0119")
        wait_for("FAIL", lambda: verdict(driver) == "FAIL", timeout=60)
        shots = [("panel-run-fail", None, None), ("panel-symptom", "relay-coil-5", "RL-0120"),
                 ("panel-refused-scan", None, "qa-0200")]
        for name, plan, serial in shots:
            if plan:
                choose(driver, plan, "op-7")
                scan(driver, serial)
                wait_for("FAIL", lambda: verdict(driver) == "FAIL" and
                         driver.find_element(By.ID, "unit").text.startswith("Unit " + serial), timeout=60)
            elif serial:
                scan(driver, serial)
                wait_for("the refusal", lambda: driver.find_element(By.ID, "live").get_attribute("data-state")
                         == "refused")
            for width, height in SIZES:
                # The page's own size, as the screen shows it (a window's
                # size would include the browser's frame).
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                driver.execute_script("window.scrollTo(0, 0)")
                path = os.path.join(args.artefacts, "%s-%dx%d.png" % (name, width, height))
                driver.save_screenshot(path)
                print("saved", path)


if __name__ == "__main__":
    main()
