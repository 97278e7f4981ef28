"""The run page's screenshots for doc/: after a FAIL and after a refused
scan, on the line's small screen (800x480) and a desktop (1280x900).
Not part of the test run; `cmake --build <build> --target panel-screenshots`
makes them again into doc/ (its --artefacts folder)."""
import os
import shutil
import sys
import tempfile

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station  # noqa: E402
from panel_browser_test import browser, choose, scan, verdict  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SIZES = ((800, 480), (1280, 900))


def main():
    args = pysupport.args()
    os.makedirs(args.artefacts, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="panel-chromium-")
    station = Station(args, 'serial_hint = "4 to 32 capital letters, digits or dashes"\n')
    driver = None
    try:
        station.start()
        driver = browser(profile)
        driver.set_page_load_timeout(20)
        driver.get(station.base + "/")
        choose(driver, "aio-faulty", "op-7")
        scan(driver, "QA-0119")
        wait_for("FAIL", lambda: verdict(driver) == "FAIL", timeout=60)
        shots = [("panel-run-fail", None), ("panel-refused-scan", "qa-0200")]
        for name, serial in shots:
            if serial:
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
    finally:
        if driver:
            driver.quit()
        station.cleanup()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
