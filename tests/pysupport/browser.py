"""Headless Chromium as the browser tests drive it, started one way: the
project's flags (no network of its own, a profile of the test's), the
sandbox off only where the test runs as root (Chromium will not start as
root with it; users never are), Debian's Chromium found on PATH unless
CHROMIUM names another."""
import os
import shutil
import sys
import tempfile

# Without the background-networking flags Chromium tries to reach the
# network at every start, and this machine's closed network refuses it.
FLAGS = ("--headless", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server")


def chromium(profile, window="1280,1000", extra=(), capabilities=None):
    """A Selenium driver of a new Chromium with its profile in `profile`;
    `capabilities` set on its options (such as its logs' preferences)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    flags = list(FLAGS) + ["--window-size=" + window, "--user-data-dir=" + profile] + list(extra)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    for name, value in (capabilities or {}).items():
        options.set_capability(name, value)
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


class Browsers:
    """The browsers of one test, each on a profile folder of its own: at the
    end of the with block (or at close()), whatever happened, each is quit
    and its folder removed."""

    def __init__(self):
        self.drivers = []
        self.profiles = []

    def start(self, make=chromium, **options):
        """A new browser: make(profile, **options), chromium by default."""
        profile = tempfile.mkdtemp(prefix="chromium-profile-")
        self.profiles.append(profile)
        driver = make(profile, **options)
        self.drivers.append(driver)
        return driver

    def close(self):
        drivers, self.drivers = self.drivers, []
        for driver in drivers:
            try:
                driver.quit()
            except Exception as e:  # the others are quit all the same; the test's own failure stands
                print("a browser did not quit: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        profiles, self.profiles = self.profiles, []
        for profile in profiles:
            shutil.rmtree(profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
