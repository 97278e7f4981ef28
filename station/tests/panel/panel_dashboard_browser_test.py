"""The dashboard in headless Chromium at 1280x900 and 800x480 over the
hand-counted records and a few long case names: the tiles show the figures
of /api/stats, each Pareto label shows its whole case name inside the page
(not cut, not overflowing), and a bar leads to its runs. Screenshots of both
sizes go to the artefacts folder (scripts/dashboard-screenshots.sh copies
them into doc/)."""
import json
import os
import re
import sys

import pysupport
from pysupport import wait_for
from pysupport.browser import chromium

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_records import AIO, RUNS, aio, run  # noqa: E402
from panel_harness import Station, browsing  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

# Names as long as real ones, without a place to break a line.
LONG = ["Voltage_Output_Mode.Write_Read_Voltage_Out_Of_Range_Registers_1_To_8_Refused_With_Code_3",
        "Temperature_Input_Mode.Read_Input_Register_All_Channels_Within_Tolerance_After_Settling"]
LONG_RUNS = [run("L%d" % i, "aio", "2026-03-03", "FAIL", [aio("FAIL", LONG[i % 2])]) for i in range(3)]
PERIOD = "since=2026-03-01&until=2026-03-03"
SIZES = [(1280, 900), (800, 480)]


def browser(profile):
    return chromium(profile, window="1280,900", extra=["--hide-scrollbars"])


def viewport(driver, width, height):
    """The page's viewport (not the window) of the given size."""
    driver.set_window_size(width, height)
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
    driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])
    return driver.execute_script("return [window.innerWidth, window.innerHeight]")


def tiles(driver):
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#tiles .tile')].map(t =>"
        " [t.dataset.figure, t.querySelector('.tile-value').innerText]))")


def labels(driver):
    """Each Pareto label as drawn: its text, its bar's case, whether its
    text fits its box, and whether the box lies inside the viewport."""
    return driver.execute_script(
        "return [...document.querySelectorAll('.pareto-link')].map(a => {"
        "  const l = a.querySelector('.pareto-label'); const r = l.getBoundingClientRect();"
        "  return {text: l.innerText, bar: a.querySelector('.pareto-bar').dataset.case,"
        "          fits: l.scrollWidth <= l.clientWidth && l.scrollHeight <= l.clientHeight + 1,"
        "          inside: r.left >= 0 && r.right <= document.documentElement.clientWidth && r.width > 0,"
        "          figures: a.querySelector('.pareto-figures').innerText}; })")


def percent(part, whole):
    return "-" if whole == 0 else "%.1f%%" % (100.0 * part / whole)


def dashboard_in_the_browser(args, checks):
    station = Station(args)
    with browsing(station) as browsers:
        runs_file = os.path.join(station.dir, "runs.json")
        with open(runs_file, "w") as f:
            json.dump(RUNS + LONG_RUNS, f)
        station.generate("--from", runs_file)
        station.start()
        stats = station.get_json("/api/stats?" + PERIOD)
        t = stats["totals"]
        expected_tiles = {"units": str(t["units"]), "first-pass": percent(t["first_pass"], t["units"]),
                          "final": percent(t["final_pass"], t["units"]), "faults": str(t["station_faults"]),
                          "stops": str(t["stops"]), "top-failure": t["top_failure"]["case"],
                          "last": t["last_run"]["outcome"]}
        cases = [f["case"] for f in stats["first_failures"]]
        checks.check(all(name in cases for name in LONG), "the long names are among the first failing cases")

        driver = browsers.start(browser)
        os.makedirs(args.artefacts, exist_ok=True)
        for width, height in SIZES:
            size = viewport(driver, width, height)
            driver.get(station.base + "/stats?" + PERIOD)
            wait_for("the dashboard", lambda: driver.find_elements(By.ID, "tiles"))
            shown = tiles(driver)
            checks.check(shown == expected_tiles, "%dx%d: the tiles show the figures of /api/stats: %s, API %s"
                         % (width, height, shown, expected_tiles))
            top = driver.execute_script("const r = document.getElementById('tiles').getBoundingClientRect();"
                                        "return [r.top, r.right, document.documentElement.clientWidth];")
            checks.check(size == [width, height] and top[0] < height and top[1] <= top[2],
                         "%dx%d: the tiles start on the first screen, within its width: %s" % (width, height, top))
            overflow = driver.execute_script("return document.documentElement.scrollWidth - "
                                             "document.documentElement.clientWidth")
            checks.check(overflow <= 0, "%dx%d: the page needs no sideways scrolling (%d px more)"
                         % (width, height, overflow))
            found = labels(driver)
            bad = [f for f in found if f["text"] != f["bar"] or not f["fits"] or not f["inside"]]
            checks.check(len(found) == len(cases) and not bad,
                         "%dx%d: %d Pareto labels, each the whole case name, within its box and the page: %s"
                         % (width, height, len(found), bad))
            long_shown = [f for f in found if f["text"] in LONG]
            checks.check(len(long_shown) == 2 and all(re.fullmatch(r"\d+ \u00b7 \d+\.\d% cum\.", f["figures"])
                                                      for f in found),
                         "%dx%d: the long names whole, each bar's count and cumulative share as text: %s"
                         % (width, height, [f["figures"] for f in found]))
            name = "dashboard-%dx%d.png" % (width, height)
            driver.save_screenshot(os.path.join(args.artefacts, name))
            checks.check(os.path.getsize(os.path.join(args.artefacts, name)) > 10000, "screenshot %s kept" % name)

        # A bar leads to its runs: the list that the API gives for the same search.
        viewport(driver, 800, 480)
        driver.get(station.base + "/stats?" + PERIOD)
        link = driver.find_element(By.CSS_SELECTOR, ".pareto[data-program='aio_acceptance'] .pareto-link")
        driver.execute_script("arguments[0].scrollIntoView()", link)
        link.click()
        wait_for("the bar's runs", lambda: "case=" in driver.current_url)
        query = driver.current_url.split("?", 1)[1].split("#", 1)[0]
        listed = sorted(a.text for a in driver.find_elements(By.CSS_SELECTOR, "table.runs tbody td a[href^='/units/']"))
        expected = sorted(r["serial"] for r in station.get_json("/api/runs?" + query))
        checks.check(listed == expected == ["A2", "A3", "F1"] and "Mode.X" in driver.find_element(
            By.CSS_SELECTOR, ".runs-filter").text, "the first bar lists the runs it counts: %s (API %s)"
            % (listed, expected))
        driver.find_element(By.CSS_SELECTOR, ".runs-filter a").click()
        wait_for("all runs", lambda: "case=" not in driver.current_url)
        checks.check(len(driver.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")) > 3, "'All runs' lists all again")


class DashboardInTheBrowser(pysupport.CheckedTestCase):
    def test_dashboard_in_the_browser(self):
        dashboard_in_the_browser(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
