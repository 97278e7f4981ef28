"""Headless Chromium as the browser tests drive it, started one way: the
project's flags (no network of its own, a profile of the test's), the
sandbox off only where the test runs as root (Chromium will not start as
root with it; users never are), Debian's Chromium found on PATH unless
CHROMIUM names another."""
import os
import shutil

# Without the background-networking flags Chromium tries to reach the
# network at every start, and this machine's closed network refuses it.
FLAGS = ("--headless", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server")


def chromium(profile, window="1280,1000", extra=()):
    """A Selenium driver of a new Chromium with its profile in `profile`."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    flags = list(FLAGS) + ["--window-size=" + window, "--user-data-dir=" + profile] + list(extra)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)
