"""/line in a real browser (headless Chromium through chromedriver): the
tiles of `serve --database` redraw themselves from the event stream when a
station starts and ends a run, without a reload, and so does a station's
own tile on its own panel; a station whose three units failed first at one
case shows its fixture alarm, and one whose known-bad limit sample passed
its blocked plan. With --screenshot FILE, the line with a
station in each state is saved there (doc/line.png is made so)."""
import os
import subprocess
import tempfile
import time
import unittest

import pysupport
from pysupport.browser import Browsers, chromium
from central_line_test import DASHBOARD_ROLE, Server
from central_station import Station, central_cluster, station_env, wait_for
from pg_cluster import write_secret


CLUSTER = None
pysupport.PARSER.add_argument("--screenshot", help="save /line with a station in each state here (PNG)")


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster()


def browser(profile):
    return chromium(profile, window="1400,560")


def drawn(driver):
    """station -> (state, unit, progress, last verdict) as the page shows them now."""
    return driver.execute_script(
        "const out = {};"
        "for (const t of document.querySelectorAll('#line .station-tile')) {"
        "  const v = (c) => (t.querySelector('.' + c) || {}).textContent || '';"
        "  out[t.dataset.station] = [v('state'), v('serial'), v('progress'), v('last-outcome')]"
        "    .concat(t.classList.contains('in-alarm') ? [v('tile-alarm')] : [])"
        "    .concat(t.classList.contains('blocked') ? [v('tile-blocked')] : []);"
        "}"
        "return out;")


class LineInBrowser(unittest.TestCase):
    def test_tiles_redraw_from_the_event_stream(self):
        root = tempfile.mkdtemp(prefix="central-line-browser-", dir=CLUSTER.root)
        os.chmod(root, 0o755)
        password = write_secret(os.path.join(root, "dashboard.password"), "pw-d-" + os.urandom(8).hex())
        p = subprocess.run([pysupport.args().station, "db", "add-dashboard", "--database", CLUSTER.conninfo(),
                            "--password-file", CLUSTER.admin_password_file, "--role", DASHBOARD_ROLE,
                            "--role-password-file", password], capture_output=True, text=True, env=station_env())
        self.assertEqual(p.returncode, 0, p.stderr)
        fakes = pysupport.args().fakes
        # The analog module's program on a module whose voltage output is off.
        faulty = os.path.join(root, "aio_faulty.sh")
        with open(faulty, "w") as f:
            f.write("#!/bin/sh\nTAVRIX_SIM_SCENARIO=%s exec %s \"$@\"\n" % (
                os.path.join(pysupport.args().scenarios, "aio_voltage_output_takes_10001.json"),
                os.path.join(pysupport.args().programs_dir, "aio_acceptance")))
        os.chmod(faulty, 0o755)
        plans = {"wait": [os.path.join(fakes, "waits.sh")], "quick": [os.path.join(fakes, "passes.sh")],
                 "faulty": [faulty]}
        names = ["line1-st1", "line1-st2", "line1-st3", "line1-st4"]
        stations = {}
        for name in names:
            st = Station(CLUSTER, root, name, plans=plans)
            if name == "line1-st4":
                # A known-bad limit sample of plan quick, which passes: blocked.
                st.plan_lines["quick"] = ["[[plans.limit_samples]]", 'serial = "LS-BAD-1"', 'expect = "FAIL"',
                                          'program = "passes.sh"', 'case = "Fake.Two"']
                st.extra_lines = ["", "[verification]", "every_h = 8"]
            st.write_config(CLUSTER.conninfo(user=st.role), central_extra=["heartbeat_s = 1"])
            stations[name] = st
        go = os.path.join(root, "go")
        panels, browsers = {}, Browsers()
        dash = Server(["serve", "--database", CLUSTER.conninfo(user=DASHBOARD_ROLE), "--password-file", password,
                       "--offline-after-s", "4"], root)
        try:
            for name in names:
                panels[name] = Server(["--config", stations[name].config, "serve"], root,
                                      env={"FAKE_GO_FILE": go, "FAKE_WAIT_S": "120"})
            # st2: three units failed at one case (its fixture alarm), then a
            # pass of a plan without that case, which leaves the alarm; st3
            # is killed (offline), st4 stopped.
            for serial, plan in (("SN-0031", "faulty"), ("SN-0032", "faulty"), ("SN-0033", "faulty"),
                                 ("SN-0041", "quick")):
                status, text = panels["line1-st2"].post("/api/runs", {"plan": plan, "serial": serial,
                                                                      "operator": "op"})
                self.assertEqual(status, 202, text)
                wait_for("st2's verdict", lambda: panels["line1-st2"].get_json("/api/live").get("state") == "finished",
                         timeout=60, step=0.1)
            # st4: its known-bad sample passed, its plan blocked (then stopped).
            status, text = panels["line1-st4"].post("/api/runs", {"plan": "quick", "serial": "LS-BAD-1",
                                                                  "operator": "op"})
            self.assertEqual(status, 202, text)
            wait_for("st4's verdict", lambda: panels["line1-st4"].get_json("/api/live").get("state") == "finished",
                     timeout=60, step=0.1)
            wait_for("four tiles", lambda: len([t for t in dash.get_json("/api/line") if t["state"] == "idle"]) == 4,
                     timeout=20, step=0.2)
            wait_for("st4's block", lambda: [t["station"] for t in dash.get_json("/api/line") if t["blocked"]]
                     == ["line1-st4"], timeout=20, step=0.2)
            block = next(t for t in dash.get_json("/api/line") if t["blocked"])["blocked"][0]
            # Alarms come from the central records: st2's runs must be there.
            wait_for("st2's alarm", lambda: [t["alarm"]["count"] for t in dash.get_json("/api/line") if t["alarm"]]
                     == [3], timeout=60, step=0.2)
            panels["line1-st3"].kill()
            panels["line1-st4"].stop()

            driver = browsers.start(browser)
            driver.get("http://127.0.0.1:%d/line" % dash.port)
            alarm = "3 units in a row failed Voltage_Output_Mode.Write_Read_Voltage \u2013 check the fixture"
            expected = {"line1-st1": ["idle", "", "", ""], "line1-st2": ["idle", "", "", "PASS", alarm],
                        "line1-st3": ["offline", "", "", ""],
                        "line1-st4": ["stopped", "", "", "PASS (limit sample)",
                                      "plan quick blocked since %s: limit sample LS-BAD-1 passed (expected FAIL at "
                                      "passes.sh Fake.Two) (run %s) \u2013 the line engineer checks the station and "
                                      "unblocks it" % (block["since"], block["run_id"])]}
            wait_for("the tiles drawn", lambda: drawn(driver) == expected, timeout=20, step=0.2)
            # Marked: a reload would lose it, so the tiles below are redrawn in place.
            driver.execute_script("window.notReloaded = true;")
            status, text = panels["line1-st1"].post("/api/runs", {"plan": "wait", "serial": "SN-0042",
                                                                  "operator": "op"})
            self.assertEqual(status, 202, text)
            started = time.monotonic()
            expected["line1-st1"] = ["running", "SN-0042", "0 of 1 cases", ""]
            try:
                wait_for("st1's tile running", lambda: drawn(driver) == expected, timeout=15, step=0.1)
            except AssertionError:
                self.fail("tiles: %s" % drawn(driver))
            self.assertLess(time.monotonic() - started, 6.0)
            self.assertTrue(driver.execute_script("return window.notReloaded === true;"))

            # The station's own panel: its tile follows its run too.
            driver.get("http://127.0.0.1:%d/line" % panels["line1-st1"].port)
            wait_for("the station's own tile", lambda: drawn(driver) == {
                "line1-st1": ["running", "SN-0042", "0 of 1 cases", ""]}, timeout=10, step=0.1)
            screenshot = pysupport.args().screenshot
            if screenshot:
                driver.get("http://127.0.0.1:%d/line" % dash.port)
                wait_for("the tiles drawn", lambda: drawn(driver) == expected, timeout=10, step=0.1)
                driver.save_screenshot(os.path.abspath(screenshot))
            driver.get("http://127.0.0.1:%d/line" % panels["line1-st1"].port)
            wait_for("the own tile drawn", lambda: "line1-st1" in drawn(driver), timeout=10, step=0.1)
            open(go, "w").close()
            wait_for("the own tile idle after the verdict", lambda: drawn(driver) == {
                "line1-st1": ["idle", "", "", "PASS"]}, timeout=10, step=0.1)
        finally:
            open(go, "w").close()
            browsers.close()
            for panel in panels.values():
                if panel.process.poll() is None:
                    panel.stop()
            dash.stop()


if __name__ == "__main__":
    pysupport.main()
