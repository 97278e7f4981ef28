"""The station as the line runs it: the built Debian package installed into
a throwaway root (an overlay of this machine's root in a private mount
namespace, where dpkg and the maintainer scripts run for real), `serve`
run there as the package's user with the unit's umask, on an address of a
private network namespace (a veth pair of the test's own), over HTTPS with
a certificate of a test CA and the access token. Headless Chromium drives
the run page as an operator does, from the keyboard alone: the login, the
badge and serials typed at a scanner's speed, Start, Stop, a retest, with
root's `run` from a shell in between; scans during a run, from two tabs;
`serve` killed by its pid mid-run and after a verdict, and started again;
the operator's page among viewers holding every other event stream, its
own cut. sslscan and testssl.sh look at the TLS port. One root, one
namespace, one station (started again, never installed again). Needs root
(exit 77 otherwise)."""
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import http.client

import pysupport
from pysupport import wait_for
from pysupport.browser import Browsers

pysupport.PARSER.add_argument("--debs", help="the folder of the built package")
pysupport.PARSER.add_argument("--in-namespace", help="(set by the test) the work folder, inside the namespaces")

from selenium.webdriver.common.keys import Keys  # noqa: E402

USER = "acceptance-station"
STATE = "/var/lib/acceptance-station"
CONF_DIR = "/etc/acceptance-station"
CONF = CONF_DIR + "/station.toml"
UNIT = "/lib/systemd/system/acceptance-station.service"
# The line's network, inside the test's namespace only.
STATION_ADDR, BROWSER_ADDR = "10.203.0.1", "10.203.0.2"
TOKEN = "line-token-0123456789abcdef"
CERT_DAYS = 10  # within the 30 days warned about
FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
# The soak plan's program waits until this file is there (at most
# FAKE_WAIT_S), and says its pid (the root's paths).
GO_FILE, SOAK_PID_FILE = "/run/line-go", "/tmp/line-soak.pid"
# Other clients of the line's network: the screens that watch the station.
VIEWER_ADDRS = ["10.203.0.%d" % n for n in range(2, 7)]
# The page says the station is gone within 5 s (4 s without a beat); the
# test's own polling and a loaded machine are given 1 s.
LOST_S = 6
MAX_STREAMS, OPERATOR_STREAMS = 100, 8


def run(command, **kw):
    kw.setdefault("timeout", 60)
    return subprocess.run(command, check=True, capture_output=True, text=True, env=pysupport.child_env(), **kw)


def make_pki(folder):
    """A test CA and the station's certificate for its address, ending in
    CERT_DAYS days."""
    def ssl_cmd(*a):
        run(["openssl"] + list(a), cwd=folder)
    ssl_cmd("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=line test CA")
    ssl_cmd("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "panel.key", "-out", "panel.csr",
            "-subj", "/CN=" + STATION_ADDR)
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName = IP:%s\nextendedKeyUsage = serverAuth\n" % STATION_ADDR)
    ssl_cmd("x509", "-req", "-in", "panel.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "panel.pem", "-days", str(CERT_DAYS), "-extfile", "san.cnf")
    spki = run(["sh", "-c", "openssl x509 -pubkey -noout -in panel.pem | openssl pkey -pubin -outform der"
                " | openssl dgst -sha256 -binary | base64"], cwd=folder).stdout.strip()
    return spki


def page(driver):
    """What the run page shows, read at one moment."""
    return driver.execute_script(
        "const text = (id) => document.getElementById(id).innerText;"
        "const live = document.getElementById('live');"
        "const verdict = document.getElementById('verdict');"
        "return {state: live.dataset.state, run_id: live.dataset.runId, serial: text('verdict-serial'),"
        "        verdict: verdict.textContent, look: verdict.className, owner: text('owner'),"
        "        scanned: text('scanned'), reason: text('reason'), refused: text('scan-refused'),"
        "        message: text('message'), instruction: text('instruction'), live: live.innerText,"
        "        sounds: window.panelSounds.slice(), focus: document.activeElement.id,"
        "        field: document.getElementById('serial').value, badge: document.getElementById('operator').value,"
        "        stop: document.getElementById('stop').disabled,"
        "        width: verdict.getBoundingClientRect().width, page_width: document.body.clientWidth}")


CONFIG = """station = "line1-station3"
database = "%(state)s/records.db"
serial_pattern = "^[A-Z0-9][A-Z0-9-]{3,31}$"
token_file = "panel.token"
kill_grace_s = 1
[panel]
sound = true
tls_cert = "panel.pem"
tls_key = "panel.key"
[[plans]]
name = "aio"
timeout_s = 60
programs = ["/usr/bin/aio_acceptance"]
serial_pattern = "^AIO-[0-9]{4}$"
[[plans]]
name = "modules"
timeout_s = 60
programs = ["/usr/bin/aio_acceptance", "/usr/bin/relay_acceptance"]
serial_pattern = "^MOD-[0-9]{4}$"
[[plans]]
name = "soak"
timeout_s = 60
programs = ["/usr/local/lib/line-fakes/waits.sh"]
serial_pattern = "^SOAK-[0-9]{4}$"
""" % {"state": STATE}


class Line(pysupport.CheckedTestCase):
    """One station, installed, served and used; its checks in the order an
    operator and IT meet them."""

    @classmethod
    def setUpClass(cls):
        cls.work = pysupport.args().in_namespace
        cls.root = os.path.join(cls.work, "ns", "root")
        cls.server = None
        cls.driver = None
        cls.browsers = Browsers()
        cls.timings = []
        cls.set_up_root()
        cls.set_up_network()
        cls.spki = make_pki(cls.work)
        cls.configure()
        cls.serve()

    @classmethod
    def tearDownClass(cls):
        cls.browsers.close()
        pysupport.stop(cls.server, "serve")
        cls.serve_out.close()
        cls.serve_err.close()

    # ---- the machine --------------------------------------------------

    @classmethod
    def set_up_root(cls):
        ns = os.path.join(cls.work, "ns")
        run(["mount", "--make-rprivate", "/"])
        run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", ns])
        for d in ("upper", "work", "root"):
            os.mkdir(os.path.join(ns, d))
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (ns, ns), cls.root])
        run(["mount", "-t", "proc", "proc", cls.root + "/proc"])
        run(["mount", "--rbind", "/dev", cls.root + "/dev"])
        os.makedirs(cls.root + "/run/test-debs", exist_ok=True)
        debs = [f for f in os.listdir(pysupport.args().debs) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("expected one package in %s: %s" % (pysupport.args().debs, debs))
        shutil.copy(os.path.join(pysupport.args().debs, debs[0]), cls.root + "/run/test-debs/station.deb")
        if subprocess.run(["chroot", cls.root, "getent", "passwd", USER], capture_output=True).returncode == 0:
            raise AssertionError("this machine already has the user " + USER)
        run(["chroot", cls.root, "dpkg", "-i", "/run/test-debs/station.deb"], stdin=subprocess.DEVNULL, timeout=120)

    @classmethod
    def set_up_network(cls):
        run(["ip", "link", "set", "lo", "up"])
        run(["ip", "link", "add", "station0", "type", "veth", "peer", "name", "browser0"])
        run(["ip", "addr", "add", STATION_ADDR + "/24", "dev", "station0"])
        for addr in [BROWSER_ADDR] + [a for a in VIEWER_ADDRS if a != BROWSER_ADDR]:
            run(["ip", "addr", "add", addr + "/24", "dev", "browser0"])
        run(["ip", "link", "set", "station0", "up"])
        run(["ip", "link", "set", "browser0", "up"])

    @classmethod
    def configure(cls):
        """The configuration, token and TLS files as IT puts them there:
        the secrets the service user's own, mode 0600."""
        etc = cls.root + CONF_DIR
        with open(cls.root + CONF, "w") as f:
            f.write(CONFIG)
        with open(etc + "/panel.token", "w") as f:
            f.write(TOKEN + "\n")
        shutil.copy(os.path.join(cls.work, "panel.pem"), etc + "/panel.pem")
        shutil.copy(os.path.join(cls.work, "panel.key"), etc + "/panel.key")
        for secret in ("panel.token", "panel.key"):
            run(["chroot", cls.root, "chown", USER + ":" + USER, CONF_DIR + "/" + secret])
            os.chmod(etc + "/" + secret, 0o600)
        fakes = cls.root + "/usr/local/lib/line-fakes"
        os.makedirs(fakes, exist_ok=True)
        for f in ("waits.sh", "common.sh"):
            shutil.copy(os.path.join(FAKES, f), fakes)
            os.chmod(os.path.join(fakes, f), 0o755)

    @classmethod
    def serve(cls, port=0):
        """The unit's command, as its user, with its umask and its state
        folder (made by postinst); started again on the port it had."""
        with open(cls.root + UNIT) as f:
            unit = f.read()
        umask = re.search(r"^UMask=([0-7]+)$", unit, re.M).group(1)
        command = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
        cls.umask = int(umask, 8)
        cls.starts = getattr(cls, "starts", 0) + 1
        for log in (getattr(cls, "serve_out", None), getattr(cls, "serve_err", None)):
            if log:
                log.close()
        cls.serve_out = open(os.path.join(cls.work, "serve-%d.out" % cls.starts), "w+")
        cls.serve_err = open(os.path.join(cls.work, "serve-%d.err" % cls.starts), "w+")
        env = pysupport.child_env({"FAKE_WAIT_S": "30", "FAKE_GO_FILE": GO_FILE, "FAKE_PID_FILE": SOAK_PID_FILE,
                                   "HOME": STATE})
        cls.server = subprocess.Popen(
            ["chroot", cls.root, "setpriv", "--reuid=" + USER, "--regid=" + USER, "--init-groups", "sh", "-c",
             'umask %s && exec %s --listen %s:%d' % (umask, command, STATION_ADDR, port)],
            stdout=cls.serve_out, stderr=cls.serve_err, env=env)

        def listening():
            cls.serve_out.seek(0)
            m = re.search(r"panel on https://%s:(\d+)/" % re.escape(STATION_ADDR), cls.serve_out.read())
            if not m and cls.server.poll() is not None:
                raise AssertionError("serve ended: " + cls.stderr())
            return m and int(m.group(1))
        cls.port = wait_for("the panel's first line", listening, 20)
        cls.origin = "https://%s:%d" % (STATION_ADDR, cls.port)
        cls.context = ssl.create_default_context(cafile=os.path.join(cls.work, "ca.pem"))

    @classmethod
    def stderr(cls):
        cls.serve_err.seek(0)
        return cls.serve_err.read()

    # ---- clients ------------------------------------------------------

    def request(self, method, path, headers=None, body=None):
        c = http.client.HTTPSConnection(STATION_ADDR, self.port, context=self.context, timeout=10)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read().decode("utf-8", "replace")
        finally:
            c.close()

    def authorised(self, path):
        return self.request("GET", path, {"Authorization": "Bearer " + TOKEN})

    def status(self):
        return json.loads(self.authorised("/api/status")[2])

    def browser(self):
        if not Line.driver:
            Line.driver = self.new_browser()
        return Line.driver

    def new_browser(self, browsers=None):
        """A browser of the line's screen (800x480) that trusts the line's CA
        (this certificate, as the line installs it) and logs its network
        events (the page's event streams asked for); quit with browsers
        (the class's by default)."""
        driver = (browsers or self.browsers).start(
            window="800,480", extra=("--ignore-certificate-errors-spki-list=" + self.spki,),
            capabilities={"goog:loggingPrefs": {"performance": "ALL"}})
        driver.set_page_load_timeout(20)
        return driver

    def scan(self, label, driver=None):
        """A scanner types a label and Enter into whatever has the focus."""
        target = (driver or self.browser()).switch_to.active_element
        began = time.monotonic()
        target.send_keys(label + Keys.ENTER)
        Line.timings.append((label, time.monotonic() - began))

    @staticmethod
    def wait_for_serial_field(driver):
        """The badge's Enter is a submit without a serial: the page answers
        it, then gives the serial field the focus (a serial typed before
        would be cleared)."""
        wait_for("the serial field's focus", lambda: driver.execute_script(
            "return document.activeElement && document.activeElement.id === 'serial'"), 10)

    def verdict(self, serial, since_runs):
        """The finished run of serial after since_runs runs of it, as the
        records hold it."""
        def finished():
            s = self.status()
            if s["running"]:
                return None
            runs = json.loads(self.authorised("/api/runs?serial=" + serial)[2])
            return runs[0] if len(runs) > since_runs and runs[0].get("outcome") else None
        return wait_for("the run of " + serial, finished, 45, 0.2)

    def shown_verdict(self):
        return self.browser().execute_script(
            "const v = document.getElementById('verdict'); return v ? v.textContent : '';")

    def runs_of(self, serial):
        return json.loads(self.authorised("/api/runs?serial=" + serial)[2])

    def press(self, key, driver=None):
        """A key pressed where the focus is, as a keyboard does."""
        (driver or self.browser()).switch_to.active_element.send_keys(key)

    def press_stop(self, driver):
        """Stop from the keyboard: from the serial field Tab, Tab (past the
        badge field and Start, which is disabled while a run goes), Enter."""
        wait_for("Stop enabled", lambda: not page(driver)["stop"], 15)
        self.press(Keys.TAB, driver)
        self.press(Keys.TAB, driver)
        focus = page(driver)["focus"]
        self.check(focus == "stop", "two Tabs from the serial field reach Stop (the focus on %r)" % focus)
        self.press(Keys.ENTER, driver)

    @classmethod
    def go(cls, passes):
        """The soak plan's program passes at once (True) or waits (False)."""
        if passes:
            with open(cls.root + GO_FILE, "w"):
                pass
        elif os.path.exists(cls.root + GO_FILE):
            os.remove(cls.root + GO_FILE)

    @classmethod
    def kill_station(cls):
        """The station loses power: SIGKILL to serve, by its pid. A soak
        program it left is ended by its pid too, as systemd ends what is
        left of the service's cgroup before it starts the service again."""
        os.kill(cls.server.pid, signal.SIGKILL)
        cls.server.wait(timeout=10)
        pid_file = cls.root + SOAK_PID_FILE
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                pid = int(f.read().strip() or 0)
            os.remove(pid_file)
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    ours = b"waits.sh" in f.read()
                if ours:
                    os.kill(pid, signal.SIGKILL)
            except (OSError, ValueError):
                pass  # ended already

    def lost_within(self, driver, case):
        """The page's "no connection", and that it came within LOST_S."""
        began = time.monotonic()
        shown = wait_for("%s: no connection shown" % case, lambda: page(driver)["state"] == "lost" and page(driver),
                         LOST_S + 10, 0.1)
        took = time.monotonic() - began
        self.check(took <= LOST_S, "%s: the station shown as gone after %.1f s" % (case, took))
        self.check(shown["verdict"] == "No connection to the station." and "lost" in shown["look"].split() and
                   shown["width"] >= 0.9 * shown["page_width"] and shown["stop"],
                   "%s: a full-width \"no connection\" (%d of %d px), Stop disabled: %s"
                   % (case, shown["width"], shown["page_width"], shown))
        return shown

    def back_from_records(self, driver, run_id, case):
        """The page once the station is back: the run it showed, as recorded."""
        return wait_for("%s: the recorded outcome shown" % case, lambda: page(driver)["state"] == "finished" and
                        page(driver)["run_id"] == run_id and page(driver), 30, 0.1)

    def open_stream(self, source, cookie=""):
        """(status, socket) of GET /events over TLS from the address
        source; the socket is left open (the stream held) only on 200."""
        raw = socket.create_connection((STATION_ADDR, self.port), timeout=10, source_address=(source, 0))
        return pysupport.event_stream(self.context.wrap_socket(raw, server_hostname=STATION_ADDR),
                                      "%s:%d" % (STATION_ADDR, self.port), cookie)

    # ---- the checks ---------------------------------------------------

    def days_left(self):
        """The certificate's whole days left, by this test's clock: the
        values before and after a look (a day may end in between)."""
        end = run(["openssl", "x509", "-enddate", "-noout", "-in", os.path.join(self.work, "panel.pem")]).stdout
        not_after = ssl.cert_time_to_seconds(end.strip().split("=", 1)[1])
        return int((not_after - int(time.time())) // 86400)

    def test_1_service(self):
        err = self.stderr()
        days = {self.days_left(), self.days_left() + 1}  # said at start: a day more, if one ended since
        self.check("warning: " in err and any("expires in %d days" % d in err for d in days),
                   "serve says at start that the certificate expires within 30 days: %r" % err.strip())
        before = self.days_left()
        tls = self.status()["tls"]
        self.check(tls and tls["certificate_days_left"] in (before, self.days_left()) and tls["warning"],
                   "/api/status gives the certificate's days left (%d) and a warning: %s" % (before, tls))
        before = self.days_left()
        code, _, metrics = self.request("GET", "/metrics")
        shown = re.search(r"^acceptance_tls_certificate_days_left (-?\d+)$", metrics, re.M)
        self.check(code == 200 and shown and int(shown.group(1)) in (before, self.days_left()),
                   "/metrics is open (%d) and gives the days left: %s" % (code, shown and shown.group(0)))
        owner = run(["chroot", self.root, "stat", "-c", "%U", STATE + "/records.db"]).stdout.strip()
        self.check(owner == USER, "the records are the service user's: " + owner)

    def test_2_records_need_the_login(self):
        code, headers, body = self.request("GET", "/export/json")
        self.check(code == 401 and "op-" not in body, "GET /export/json without the login: %d" % code)
        code, headers, _ = self.request("GET", "/api/runs")
        self.check(code == 401, "GET /api/runs without the login: %d" % code)
        code, headers, _ = self.request("GET", "/stats")
        self.check(code == 303 and headers.get("Location") == "/login", "GET /stats sends to the login: %d %s"
                   % (code, headers.get("Location")))
        code, _, _ = self.authorised("/export/json")
        self.check(code == 200, "with the token the export is given: %d" % code)
        code, _, _ = self.request("GET", "/login")
        self.check(code == 200, "the login page is open: %d" % code)

    def test_3_operator_at_the_browser(self):
        driver = self.browser()
        driver.get(self.origin + "/")
        shown = driver.execute_script("return document.title + ' | ' + document.body.innerText.slice(0, 120)")
        self.check(driver.current_url.endswith("/login"), "the run page sends to the login: %s (%r)"
                   % (driver.current_url, shown))
        # The token field has the focus (once the page has loaded): typed, Enter.
        wait_for("the token field's focus", lambda: driver.execute_script(
            "return document.activeElement && document.activeElement.name === 'token'"), 10)
        self.scan(TOKEN)
        try:
            wait_for("the run page after the login", lambda: driver.execute_script(
                "return location.pathname === '/' && !!document.getElementById('serial')"), 15)
        except AssertionError:
            pass  # said below
        session = [c for c in driver.get_cookies() if c["name"] == "station_session"]
        self.check(session and session[0].get("secure") and driver.current_url == self.origin + "/",
                   "the login form's POST over HTTPS is taken: a Secure session, the run page (%s)"
                   % driver.current_url)

        # Root runs a unit from a shell before the panel's first run: the
        # lock and records it touches stay the service's.
        root_run = subprocess.run(["chroot", self.root, "acceptance-station", "--config", CONF, "run",
                                   "--serial", "AIO-0001", "--operator", "op-root"],
                                  capture_output=True, text=True, timeout=60, env=pysupport.child_env())
        self.check(root_run.returncode == 0, "root's run passes: %d %s" % (root_run.returncode, root_run.stderr))
        listing = run(["chroot", self.root, "sh", "-c", "stat -c '%n %U %G %a' " + STATE + "/records.db*"]).stdout
        others = [line for line in listing.splitlines() if " %s %s " % (USER, USER) not in line]
        self.check(not others, "every file of the records is the service's after root's run:\n" + listing)

        # The first unit as an operator meets the page: scanned before any
        # badge, it runs nothing; the page asks for the badge and gives the
        # badge field the focus, the badge's Enter gives it back.
        self.wait_for_serial_field(driver)
        self.scan("AIO-0002")
        shown = wait_for("the badge asked for", lambda: page(driver)["reason"] and page(driver), 10)
        self.check(shown["reason"] == "Scan your operator badge first, then the unit again." and
                   shown["scanned"] == "Scanned: AIO-0002" and shown["verdict"] == "NOT TESTED" and
                   shown["focus"] == "operator" and shown["field"] == "" and shown["sounds"] == ["refused"],
                   "a unit before the badge: the badge asked for, the focus on its field: %s" % shown)
        self.check(not self.status()["running"] and self.runs_of("AIO-0002") == [],
                   "a unit before the badge: nothing started")
        self.scan("op-4711")
        self.wait_for_serial_field(driver)
        self.check(page(driver)["message"] == "Operator op-4711: scan a unit.",
                   "the badge taken: %r" % page(driver)["message"])
        self.scan("AIO-0002")
        run1 = self.verdict("AIO-0002", 0)
        self.check(run1["outcome"] == "PASS", "Start over HTTPS: AIO-0002 %s (%s)" % (run1["outcome"],
                                                                                    run1.get("detail")))
        self.check(run1["operator"] == "op-4711", "the badge's operator is recorded: " + run1["operator"])

        # A long run, stopped from the keyboard: Tab to Stop (Start is
        # disabled while the run goes, and skipped), Enter.
        self.go(False)
        self.wait_for_serial_field(driver)
        self.scan("SOAK-0001")
        wait_for("the soak run", lambda: self.status()["running"], 15)
        self.press_stop(driver)
        run2 = self.verdict("SOAK-0001", 0)
        self.check(run2["outcome"] == "ABORTED", "Stop over HTTPS: SOAK-0001 " + run2["outcome"])

        # The retest of the first unit: Stop gave the serial field the focus back.
        self.wait_for_serial_field(driver)
        self.scan("AIO-0002")
        run3 = self.verdict("AIO-0002", 1)
        self.check(run3["outcome"] == "PASS" and run3["attempt"] == 2,
                   "the retest: AIO-0002 attempt %s %s" % (run3.get("attempt"), run3["outcome"]))
        shown = wait_for("the verdict shown", lambda: "PASS" in self.shown_verdict() and self.shown_verdict(), 10)
        self.check("PASS" in shown, "the page shows the verdict: %r" % shown)
        # A plan of two programs: their cases numbered 1 to N under the
        # programs' headings, which take no number.
        self.wait_for_serial_field(driver)
        self.scan("MOD-0001")
        run4 = self.verdict("MOD-0001", 0)
        listed = wait_for("the cases of both programs", lambda: driver.execute_script(
            "const items = [...document.querySelectorAll('#cases li')];"
            "return items.some((li) => li.classList.contains('program')) && items.length > 2 &&"
            " items.map((li) => li.classList.contains('program') ? 'heading' : li.value);"), 10)
        cases = [v for v in listed if v != "heading"]
        self.check(run4["outcome"] == "PASS" and listed.count("heading") == 2 and cases == list(range(1, len(cases) + 1)),
                   "MOD-0001 %s: %d cases numbered 1 to %d under 2 headings: %s"
                   % (run4["outcome"], len(cases), len(cases), listed))
        for label, seconds in Line.timings:
            print("typed %-28s and Enter in %.0f ms" % (label, seconds * 1000))

    def test_4_tls_as_scanned(self):
        target = "%s:%d" % (STATION_ADDR, self.port)
        # sslscan for what is not offered (its own probes of SSLv2 and 3),
        # testssl.sh (through OpenSSL) for each protocol's suites, the
        # server's order and renegotiation started by the client.
        scan = subprocess.run(["sslscan", "--no-colour", "--no-heartbleed", "--no-groups", "--no-check-certificate",
                               target], capture_output=True, text=True, timeout=60, env=pysupport.child_env())
        offered = dict(re.findall(r"^(SSLv2|SSLv3|TLSv1\.[0-3])\s+(enabled|disabled)", scan.stdout, re.M))
        old = {p: offered.get(p) for p in ("SSLv2", "SSLv3", "TLSv1.0", "TLSv1.1")}
        self.check(set(old.values()) == {"disabled"}, "sslscan: SSL and TLS before 1.2 not offered: %s" % old)
        accepted = re.findall(r"^(?:Preferred|Accepted)\s+(\S+)\s+\d+ bits\s+(\S+)", scan.stdout, re.M)
        weak = [c for _, c in accepted if not re.search(r"GCM|CHACHA20", c)]
        self.check(accepted and not weak, "sslscan: every suite it found is AEAD: %s" % accepted)
        self.check("Insecure" not in scan.stdout, "sslscan: no insecure renegotiation")

        # Its own probes of TLS 1.3 do not judge GnuTLS's answer ("unexpected
        # results"): protocols and suites through OpenSSL, the order through
        # its probes.
        findings = {}
        for mode in (["--ssl-native", "-p", "-E"], ["-P"]):
            out = os.path.join(self.work, "testssl-%s.json" % mode[-1][1:])
            subprocess.run(["testssl", "--quiet", "--color", "0", "--warnings", "off", "--connect-timeout", "5",
                            "--openssl-timeout", "5", "--jsonfile", out] + mode + [target],
                           capture_output=True, text=True, timeout=120, env=pysupport.child_env())
            with open(out) as f:
                findings.update({x["id"]: x["finding"] for x in json.load(f)})
        protocols = {p: findings.get(p) for p in ("TLS1", "TLS1_1", "TLS1_2", "TLS1_3")}
        self.check(protocols == {"TLS1": "not offered", "TLS1_1": "not offered", "TLS1_2": "offered",
                                 "TLS1_3": "offered"}, "testssl: TLS 1.2 and 1.3 only: %s" % protocols)
        suites = {k: v.split()[3] for k, v in findings.items() if k.startswith("cipher-tls")}
        tls12 = [name for k, name in suites.items() if k.startswith("cipher-tls1_2")]
        tls13 = [name for k, name in suites.items() if k.startswith("cipher-tls1_3")]
        self.check(tls12 and all(re.match(r"ECDHE-(RSA|ECDSA)-(AES\d+-GCM|CHACHA20-POLY1305)", c) for c in tls12),
                   "testssl: TLS 1.2 suites ECDHE with AEAD only: %s" % tls12)
        self.check(tls13 and not [k for k in suites if not k.startswith(("cipher-tls1_2", "cipher-tls1_3"))],
                   "testssl: TLS 1.3 suites %s, none of another protocol" % tls13)
        self.check(findings.get("cipher_order") == "server", "testssl: the server's cipher order: %s"
                   % findings.get("cipher_order"))
        # Renegotiation asked for by the client, looked at directly (testssl
        # judges a server that closes the connection by a race): the
        # session goes no further, no answer comes after it.
        probe = subprocess.Popen(["openssl", "s_client", "-tls1_2", "-connect", target, "-CAfile",
                                  os.path.join(self.work, "ca.pem")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, env=pysupport.child_env())
        try:
            time.sleep(1)
            probe.stdin.write("R\n")
            probe.stdin.flush()
            time.sleep(1)
            probe.stdin.write("GET /metrics HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % target)
            probe.stdin.flush()
        except BrokenPipeError:
            pass  # closed already
        try:
            said = probe.communicate(timeout=15)[0]
        finally:
            pysupport.stop(probe, "openssl s_client")
        self.check("RENEGOTIATING" in said and "HTTP/1.1 200" not in said and "Verify return code: 0" in said,
                   "a renegotiation started by the client ends the connection:\n"
                   + "\n".join(said.splitlines()[-4:]))


    def test_5_plain_http_when_allowed(self):
        """IT's choice of plain HTTP off loopback (--allow-plain-http): the
        browser's login and Start pass the origin check there too."""
        plain = CONF_DIR + "/plain.toml"
        with open(self.root + plain, "w") as f:
            f.write(CONFIG.replace('tls_cert = "panel.pem"\ntls_key = "panel.key"\n', ""))
        out = open(os.path.join(self.work, "plain.out"), "w+")
        server = subprocess.Popen(
            ["chroot", self.root, "setpriv", "--reuid=" + USER, "--regid=" + USER, "--init-groups", "sh", "-c",
             "umask %03o && exec acceptance-station --config %s serve --listen %s:0 --allow-plain-http"
             % (self.umask, plain, STATION_ADDR)],
            stdout=out, stderr=subprocess.DEVNULL, env=pysupport.child_env())
        own = Browsers()
        try:
            def port():
                out.seek(0)
                m = re.search(r"panel on http://%s:(\d+)/" % re.escape(STATION_ADDR), out.read())
                if not m and server.poll() is not None:
                    raise AssertionError("the plain HTTP panel ended")
                return m and int(m.group(1))
            origin = "http://%s:%d" % (STATION_ADDR, wait_for("the plain HTTP panel", port, 20))
            # A browser of its own: the HTTPS panel's Secure cookie of the same
            # name and host would keep this one out.
            driver = self.new_browser(own)
            driver.get(origin + "/")
            wait_for("the token field's focus", lambda: driver.execute_script(
                "return document.activeElement && document.activeElement.name === 'token'"), 10)
            self.scan(TOKEN, driver)
            try:
                wait_for("the run page after the login", lambda: driver.execute_script(
                    "return location.pathname === '/' && !!document.getElementById('serial')"), 15)
            except AssertionError:
                pass  # said below
            self.check(driver.current_url == origin + "/", "plain HTTP: the login is taken (%s)" % driver.current_url)
            # The badge asked for by the first scan of a unit, as on the line.
            self.wait_for_serial_field(driver)
            self.scan("AIO-0003", driver)
            wait_for("the badge field's focus", lambda: page(driver)["focus"] == "operator", 10)
            self.scan("op-4712", driver)
            self.wait_for_serial_field(driver)
            self.scan("AIO-0003", driver)
            done = self.verdict("AIO-0003", 0)
            self.check(done["outcome"] == "PASS", "plain HTTP: Start from the page: AIO-0003 " + done["outcome"])
        finally:
            own.close()
            pysupport.stop(server, "the plain HTTP panel")
            out.close()


    def test_6_a_scan_is_never_dropped(self):
        """A scan while a run goes, in the tab that started it and in
        another: refused on screen naming both units, nothing started; the
        verdict names its unit, and only the tab that started it hears it."""
        driver = self.browser()
        first_tab = driver.current_window_handle
        self.go(False)
        self.wait_for_serial_field(driver)
        heard = len(page(driver)["sounds"])
        self.scan("SOAK-0040")
        run_id = wait_for("the soak run on the page", lambda: page(driver)["state"] == "running" and
                          page(driver)["run_id"], 15)
        self.scan("SOAK-0041")
        shown = page(driver)
        self.check(shown["refused"] == "SOAK-0041 scanned: still testing SOAK-0040, finish it first" and
                   shown["sounds"][heard:] == ["refused"] and shown["field"] == "" and shown["serial"] == "SOAK-0040",
                   "a scan during the run: refused naming both, its own tone: %s" % shown)

        # Another tab (the same operator's browser) scans meanwhile.
        driver.switch_to.new_window("tab")
        driver.get(self.origin + "/")
        wait_for("the other tab's snapshot", lambda: page(driver)["run_id"] == run_id, 15)
        self.wait_for_serial_field(driver)
        self.scan("SOAK-0042")
        shown = page(driver)
        self.check(shown["refused"] == "SOAK-0042 scanned: still testing SOAK-0040, finish it first" and
                   shown["owner"] == "Another operator's run (started elsewhere)" and shown["serial"] == "SOAK-0040",
                   "the other tab: refused, the run shown as another operator's: %s" % shown)
        self.go(True)
        shown = wait_for("the verdict in the other tab", lambda: page(driver)["state"] == "finished" and page(driver),
                         45, 0.1)
        self.check(shown["verdict"] == "PASS" and shown["serial"] == "SOAK-0040" and shown["sounds"] == ["refused"] and
                   shown["owner"] == "Another operator's run (started elsewhere)",
                   "the other tab shows the verdict of SOAK-0040 and never plays its tone: %s" % shown)
        driver.close()
        driver.switch_to.window(first_tab)
        shown = wait_for("the verdict", lambda: page(driver)["state"] == "finished" and page(driver), 15, 0.1)
        self.check(shown["verdict"] == "PASS" and shown["serial"] == "SOAK-0040" and shown["owner"] == "" and
                   shown["sounds"][heard:] == ["refused", "pass"] and
                   shown["refused"] == "SOAK-0041 scanned: still testing SOAK-0040, finish it first",
                   "the tab that started it: the verdict names SOAK-0040, heard, the refused scan still said: %s"
                   % shown)

        # Root's run from a shell holds the station, which the page does not
        # show: a scan meanwhile is refused by the station, on screen.
        self.go(False)
        root_run = subprocess.Popen(["chroot", self.root, "acceptance-station", "--config", CONF, "run",
                                     "--serial", "SOAK-0043", "--operator", "op-root"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, env=pysupport.child_env(
                                        {"FAKE_WAIT_S": "30", "FAKE_GO_FILE": GO_FILE}))
        try:
            wait_for("root's run", lambda: (self.status().get("run") or {}).get("serial") == "SOAK-0043", 15, 0.1)
            heard = len(page(driver)["sounds"])
            self.wait_for_serial_field(driver)
            self.scan("AIO-0047")
            shown = wait_for("the scan refused", lambda: page(driver)["refused"].startswith("AIO-0047") and
                             page(driver), 10, 0.1)
            self.check(shown["refused"].startswith("AIO-0047 scanned: a run is in progress on this station: "
                                                   "serial SOAK-0043, plan soak, since ") and
                       shown["sounds"][heard:] == ["refused"] and shown["field"] == "",
                       "a scan during root's run: refused on screen naming both: %s" % shown)
        finally:
            self.go(True)
            said = root_run.communicate(timeout=45)[0]
        self.check(root_run.returncode == 0, "root's run: %d %s" % (root_run.returncode, said))
        recorded = {serial: [r["outcome"] for r in self.runs_of(serial)] for serial in
                    ("SOAK-0040", "SOAK-0041", "SOAK-0042", "AIO-0047")}
        self.check(recorded == {"SOAK-0040": ["PASS"], "SOAK-0041": [], "SOAK-0042": [], "AIO-0047": []},
                   "only the first scan ran: %s" % recorded)

    def test_7_the_station_killed(self):
        """serve killed by its pid mid-run and after a verdict, root's run
        from a shell while it is down, then the service started again."""
        driver = self.browser()
        self.go(False)
        if os.path.exists(self.root + SOAK_PID_FILE):
            os.remove(self.root + SOAK_PID_FILE)
        self.wait_for_serial_field(driver)
        self.scan("SOAK-0050")
        cut_run = wait_for("the soak run on the page", lambda: page(driver)["state"] == "running" and
                           page(driver)["run_id"], 15)
        wait_for("the soak program", lambda: os.path.exists(self.root + SOAK_PID_FILE), 15)
        heard = len(page(driver)["sounds"])
        self.kill_station()
        shown = self.lost_within(driver, "killed mid-run")
        self.check(shown["scanned"] == "SOAK-0050: NOT TESTED \u2013 its run was cut off" and
                   "RUNNING" not in shown["live"] and shown["serial"] == "",
                   "killed mid-run: the unit named as not tested: %s" % shown)
        self.scan("SOAK-0051")
        shown = page(driver)
        self.check(shown["refused"] == "SOAK-0051 scanned: no connection to the station, nothing started" and
                   shown["field"] == "" and shown["sounds"][heard:] == ["refused"],
                   "a scan while the station is gone: refused on screen: %s" % shown)

        # Root runs a unit from a shell while the service is down: it
        # closes the killed run, and the records stay the service's.
        root_run = subprocess.run(["chroot", self.root, "acceptance-station", "--config", CONF, "run",
                                   "--serial", "AIO-0044", "--operator", "op-root"],
                                  capture_output=True, text=True, timeout=60, env=pysupport.child_env())
        self.check(root_run.returncode == 0, "root's run while the service is down: %d %s"
                   % (root_run.returncode, root_run.stderr))
        listing = run(["chroot", self.root, "sh", "-c", "stat -c '%n %U %G %a' " + STATE + "/records.db*"]).stdout
        others = [line for line in listing.splitlines() if " %s %s " % (USER, USER) not in line]
        self.check(not others, "every file of the records is the service's after root's run:\n" + listing)

        self.serve(self.port)
        shown = self.back_from_records(driver, cut_run, "back after the kill mid-run")
        recorded = json.loads(self.authorised("/api/runs/" + cut_run)[2])
        self.check(recorded["outcome"] == "ABORTED" and shown["serial"] == "SOAK-0050" and
                   shown["verdict"] == "NOT TESTED \u2013 stopped" and shown["instruction"] == "test the unit again" and
                   shown["owner"] == "As recorded after the connection came back",
                   "back: the cut run as recorded (%s): %s" % (recorded["outcome"], shown))

        # Killed after a verdict: it goes with the station, and comes back from the records.
        self.wait_for_serial_field(driver)
        self.scan("AIO-0045")
        passed = wait_for("the verdict", lambda: page(driver)["state"] == "finished" and
                          page(driver)["serial"] == "AIO-0045" and page(driver), 45, 0.1)
        self.check(passed["verdict"] == "PASS", "AIO-0045 passes: %s" % passed["verdict"])
        self.kill_station()
        # Scanned before the page has noticed: the start cannot reach the station, and says so.
        self.scan("AIO-0046")
        shown = wait_for("the start refused", lambda: page(driver)["refused"] and page(driver), 10, 0.1)
        self.check(shown["refused"] == "AIO-0046 scanned: no connection to the station, nothing started" and
                   shown["field"] == "", "a start that cannot reach the station: refused on screen: %s" % shown)
        shown = self.lost_within(driver, "killed after a verdict")
        self.check("PASS" not in shown["live"] and shown["serial"] == "" and shown["instruction"] == "",
                   "killed after a verdict: the verdict gone with the station: %s" % shown)
        self.serve(self.port)
        shown = self.back_from_records(driver, passed["run_id"], "back after the kill after a verdict")
        self.check(shown["verdict"] == "PASS" and shown["serial"] == "AIO-0045" and
                   shown["owner"] == "As recorded after the connection came back",
                   "back: the PASS of AIO-0045 as recorded: %s" % shown)
        started = {serial: len(self.runs_of(serial)) for serial in ("SOAK-0051", "AIO-0046")}
        self.check(started == {"SOAK-0051": 0, "AIO-0046": 0}, "nothing started while it was gone: %s" % started)

    def test_8_the_operators_stream_kept(self):
        """IT opens viewing to the line's screens, so anyone may take the
        event streams: with every one of them taken by other clients, the
        operator's page (its session) still gets its stream, the status
        and Stop; its stream cut while there is no room, it asks again
        with backoff and is back once there is."""
        with open(self.root + CONF, "w") as f:
            f.write(CONFIG.replace("[panel]\n", '[panel]\nviewing = "open"\n'))
        pysupport.stop(self.server, "serve")
        self.serve(self.port)
        driver = self.browser()
        wait_for("the page back", lambda: page(driver)["state"] not in (None, "", "lost"), 30, 0.1)
        cookie = "station_session=" + driver.get_cookie("station_session")["value"]
        # The page away while the viewers come: every stream of anyone's theirs.
        driver.get("about:blank")
        wait_for("the page's stream to end", lambda: self.status()["streams"] == 0, 15, 0.1)
        held = []
        try:
            for i in range(MAX_STREAMS):
                status, stream = self.open_stream(VIEWER_ADDRS[i % len(VIEWER_ADDRS)])
                if status != 200:
                    break
                held.append(stream)
            status, _ = self.open_stream(VIEWER_ADDRS[0])
            self.check(len(held) == MAX_STREAMS and status == 503,
                       "viewers hold %d streams without a login, the next is refused (%d)" % (len(held), status))
            # The page opened again among them: its stream, the state, Stop.
            driver.get(self.origin + "/")
            shown = wait_for("the page's snapshot", lambda: page(driver)["state"] not in (None, "", "lost") and
                             page(driver), 15, 0.1)
            streams = self.status()["streams"]
            self.check(shown["state"] == "idle" and streams == MAX_STREAMS + 1,
                       "the operator's page has its stream among %d (%s)" % (streams, shown["state"]))
            self.go(False)
            self.wait_for_serial_field(driver)
            self.scan("SOAK-0060")
            wait_for("the soak run on the page", lambda: page(driver)["state"] == "running", 15, 0.1)
            self.press_stop(driver)
            stopped = self.verdict("SOAK-0060", 0)
            shown = wait_for("its verdict", lambda: page(driver)["state"] == "finished" and page(driver), 15, 0.1)
            self.check(stopped["outcome"] == "ABORTED" and shown["verdict"] == "NOT TESTED \u2013 stopped" and
                       shown["serial"] == "SOAK-0060",
                       "among the viewers: the run stopped from the page, %s: %s" % (stopped["outcome"], shown))

            # The rest of the operator's room taken (its other tabs).
            for _ in range(OPERATOR_STREAMS - 1):
                status, stream = self.open_stream(BROWSER_ADDR, cookie)
                if status == 200:
                    held.append(stream)
            self.check(len(held) == MAX_STREAMS + OPERATOR_STREAMS - 1, "the operator's room taken but the page's")
            driver.get_log("performance")  # what came before
            # The page's stream cut (the browser's connections: from the
            # station's own address), its room taken by another at once.
            taken = False
            for _ in range(3):
                run(["ss", "-K", "-t", "src", STATION_ADDR, "dst", STATION_ADDR, "dport", "=", ":%d" % self.port])
                wait_for("the cut stream ended", lambda: self.status()["streams"] < MAX_STREAMS + OPERATOR_STREAMS,
                         10, 0.05)
                status, stream = self.open_stream(BROWSER_ADDR, cookie)
                taken = status == 200
                if taken:
                    held.append(stream)
                    break
                # The page was quicker: cut again.
            self.check(taken and self.status()["streams"] == MAX_STREAMS + OPERATOR_STREAMS,
                       "the page's stream cut, its room taken by another")
            refusals, back = self.stream_attempts(driver, held)
            gaps = [b - a for a, b in zip(refusals + [back], (refusals + [back])[1:])] if back else []
            self.check(len(gaps) == 3 and all(0.8 * 2 ** i <= g <= 2 ** i + 1.5 for i, g in enumerate(gaps)),
                       "the page asked again after 1, 2 and 4 s: %s" % ["%.1f" % g for g in gaps])
            shown = wait_for("the page back", lambda: page(driver)["state"] not in (None, "", "lost") and
                             page(driver), 15, 0.1)
            self.check(shown["state"] == "finished" and shown["serial"] == "SOAK-0060",
                       "the page back on its stream: %s" % shown)
        finally:
            for s in held:
                s.close()

    def stream_attempts(self, driver, held):
        """The times of the page's refused event streams (3), then of the
        one taken once a stream is let go; seconds of the browser's clock."""
        refusals, back, lost, released = [], None, False, False
        end = time.monotonic() + 30
        while time.monotonic() < end and back is None:
            for entry in driver.get_log("performance"):
                message = json.loads(entry["message"])["message"]
                if message["method"] != "Network.responseReceived":
                    continue
                response = message["params"]["response"]
                if not response["url"].endswith("/events"):
                    continue
                if response["status"] == 503:
                    refusals.append(message["params"]["timestamp"])
                elif response["status"] == 200:
                    back = message["params"]["timestamp"]
            lost = lost or page(driver)["state"] == "lost"
            if len(refusals) >= 3 and not released:
                held.pop().close()  # room again
                released = True
            time.sleep(0.1)
        self.check(lost and len(refusals) >= 3 and back,
                   "the cut page said \"no connection\" and asked again (%d refused, then %s)"
                   % (len(refusals), "taken" if back else "nothing"))
        return refusals[:3], back


def main():
    a = pysupport.args()
    if a.in_namespace:
        pysupport.main()
        return
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: the installed station's test needs root and unshare")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="deployed-line-")
    try:
        os.mkdir(os.path.join(work, "ns"))
        # The mounts and the network vanish with the namespaces.
        status = subprocess.run(["unshare", "--mount", "--net", "--fork", "--", sys.executable] + sys.argv +
                                ["--in-namespace", work], timeout=600).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
