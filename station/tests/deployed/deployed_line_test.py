"""The station as the line runs it: the built Debian package installed into
a throwaway root (an overlay of this machine's root in a private mount
namespace, where dpkg and the maintainer scripts run for real), `serve`
run there as the package's user with the unit's umask, on an address of a
private network namespace (a veth pair of the test's own), over HTTPS with
a certificate of a test CA and the access token. Headless Chromium drives
the run page as an operator does, from the keyboard alone: the login, the
badge and serials typed at a scanner's speed, Start, Stop, a retest, with
root's `run` from a shell in between. sslscan and testssl.sh look at the
TLS port. Needs root (exit 77 otherwise)."""
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import http.client

import pysupport
from pysupport import wait_for

pysupport.PARSER.add_argument("--debs", help="the folder of the built package")
pysupport.PARSER.add_argument("--in-namespace", help="(set by the test) the work folder, inside the namespaces")

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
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


CONFIG = """station = "line1-station3"
database = "%(state)s/records.db"
serial_pattern = "^[A-Z0-9][A-Z0-9-]{3,31}$"
token_file = "panel.token"
kill_grace_s = 1
[panel]
sound = false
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
        cls.timings = []
        cls.set_up_root()
        cls.set_up_network()
        cls.spki = make_pki(cls.work)
        cls.configure()
        cls.serve()

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        pysupport.stop(cls.server, "serve")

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
        run(["ip", "addr", "add", BROWSER_ADDR + "/24", "dev", "browser0"])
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
    def serve(cls):
        """The unit's command, as its user, with its umask and its state
        folder (made by postinst)."""
        with open(cls.root + UNIT) as f:
            unit = f.read()
        umask = re.search(r"^UMask=([0-7]+)$", unit, re.M).group(1)
        command = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
        cls.umask = int(umask, 8)
        cls.serve_out = open(os.path.join(cls.work, "serve.out"), "w+")
        cls.serve_err = open(os.path.join(cls.work, "serve.err"), "w+")
        env = pysupport.child_env({"FAKE_WAIT_S": "30", "HOME": STATE})
        cls.server = subprocess.Popen(
            ["chroot", cls.root, "setpriv", "--reuid=" + USER, "--regid=" + USER, "--init-groups", "sh", "-c",
             'umask %s && exec %s --listen %s:0' % (umask, command, STATION_ADDR)],
            stdout=cls.serve_out, stderr=cls.serve_err, env=env)

        def port():
            cls.serve_out.seek(0)
            m = re.search(r"panel on https://%s:(\d+)/" % re.escape(STATION_ADDR), cls.serve_out.read())
            if not m and cls.server.poll() is not None:
                raise AssertionError("serve ended: " + cls.stderr())
            return m and int(m.group(1))
        cls.port = wait_for("the panel's first line", port, 20)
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

    def new_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-proxy-server", "--window-size=800,480",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-", dir=self.work),
                     # The line's CA, as the line installs it: this certificate trusted.
                     "--ignore-certificate-errors-spki-list=" + self.spki):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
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

        # The badge, then the serial: the operator field takes the badge.
        driver.find_element(By.ID, "operator").send_keys("")  # the focus, as the page's badge field gets it
        self.scan("op-4711")
        self.wait_for_serial_field(driver)
        self.scan("AIO-0002")
        run1 = self.verdict("AIO-0002", 0)
        self.check(run1["outcome"] == "PASS", "Start over HTTPS: AIO-0002 %s (%s)" % (run1["outcome"],
                                                                                    run1.get("detail")))
        self.check(run1["operator"] == "op-4711", "the badge's operator is recorded: " + run1["operator"])

        # A long run, stopped from the keyboard.
        self.scan("SOAK-0001")
        wait_for("the soak run", lambda: self.status()["running"], 15)
        wait_for("Stop enabled", lambda: driver.execute_script("return !document.getElementById('stop').disabled"),
                 15)
        driver.find_element(By.ID, "stop").send_keys(Keys.ENTER)
        run2 = self.verdict("SOAK-0001", 0)
        self.check(run2["outcome"] == "ABORTED", "Stop over HTTPS: SOAK-0001 " + run2["outcome"])

        # The retest of the first unit.
        driver.find_element(By.ID, "serial").send_keys("")
        self.scan("AIO-0002")
        run3 = self.verdict("AIO-0002", 1)
        self.check(run3["outcome"] == "PASS" and run3["attempt"] == 2,
                   "the retest: AIO-0002 attempt %s %s" % (run3.get("attempt"), run3["outcome"]))
        shown = wait_for("the verdict shown", lambda: "PASS" in self.shown_verdict() and self.shown_verdict(), 10)
        self.check("PASS" in shown, "the page shows the verdict: %r" % shown)
        # A plan of two programs: their cases numbered 1 to N under the
        # programs' headings, which take no number.
        driver.find_element(By.ID, "serial").send_keys("")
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
        driver = None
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
            driver = self.new_browser()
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
            driver.find_element(By.ID, "operator").send_keys("")
            self.scan("op-4712", driver)
            self.wait_for_serial_field(driver)
            self.scan("AIO-0003", driver)
            done = self.verdict("AIO-0003", 0)
            self.check(done["outcome"] == "PASS", "plain HTTP: Start from the page: AIO-0003 " + done["outcome"])
        finally:
            if driver:
                driver.quit()
            pysupport.stop(server, "the plain HTTP panel")
            out.close()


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
