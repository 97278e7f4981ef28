"""The run page in headless Chromium over HTTPS: the panel's certificate,
of a CA the test makes, trusted by its key's hash (as a line would install
its CA), loads the page and its event stream; untrusted, the browser does
not show it."""
import base64
import hashlib
import os
import subprocess
import sys

import pysupport
from pysupport import wait_for
from pysupport.browser import Browsers, chromium

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station, clean_env  # noqa: E402
from panel_tls_test import make_pki, tls_station  # noqa: E402


def spki_hash(certificate):
    """base64 of the SHA-256 of the certificate's public key (DER)."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", certificate], check=True,
                         capture_output=True, timeout=20, env=clean_env()).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True, timeout=20, env=clean_env()).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def browser(profile, trusted_spki=None):
    return chromium(profile, extra=["--ignore-certificate-errors-spki-list=" + trusted_spki] if trusted_spki else [])


def page_state(driver):
    return driver.execute_script(
        "return {protocol: location.protocol, serial: !!document.getElementById('serial'),"
        " title: document.title}")


def tls_in_the_browser(args, checks):
    keep = Station(args)
    station = None
    browsers = Browsers()
    try:
        pki = make_pki(keep.dir)
        station = tls_station(args, pki)
        station.start()
        url = "https://localhost:%d/" % station.port

        driver = browsers.start(browser, trusted_spki=spki_hash(pki["server.pem"]))
        driver.set_page_load_timeout(20)
        driver.get(url)
        state = page_state(driver)
        checks.check(state["protocol"] == "https:" and state["serial"],
                     "the run page loads over HTTPS with the test certificate trusted: %s" % state)
        streams = wait_for("the page's event stream", lambda: station.get_json("/api/status")["streams"] >= 1, 10)
        checks.check(streams, "the page's event stream runs over HTTPS")

        driver = browsers.start(browser)
        driver.set_page_load_timeout(20)
        try:
            driver.get(url)
            state = page_state(driver)
        except Exception as e:  # an error page, or a refusal to load
            state = {"error": type(e).__name__}
        checks.check(not state.get("serial"), "untrusted, Chromium does not show the run page: %s" % state)
    finally:
        browsers.close()
        if station:
            station.cleanup()
        keep.cleanup()


class TlsInTheBrowser(pysupport.CheckedTestCase):
    def test_tls_in_the_browser(self):
        tls_in_the_browser(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
