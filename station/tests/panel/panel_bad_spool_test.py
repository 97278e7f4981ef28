"""A spool file that cannot be read as a run is shown where the line looks:
the panel's start sets it aside and names it, /api/status names it and
/metrics counts it until someone removes it."""
import os
import sys

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station  # noqa: E402


def unreadable_count(metrics):
    for line in metrics.splitlines():
        if line.startswith("acceptance_spool_unreadable_files "):
            return int(line.split()[1])
    return None


def bad_spool(args, checks):
    station = Station(args)
    bad = station.database + ".spool-5d0c1f6e-2b7a-4c1e-8f0d-3a9e6b2c7d41"
    with open(bad, "wb") as f:
        f.write(b"\xa5\x62id\x78\x24cut short")
    aside = bad + ".unreadable"
    with station:
        checks.check(not os.path.exists(bad) and os.path.exists(aside), "the panel's start set the spool file aside")
        said = [line for line in station.stderr().splitlines() if os.path.basename(aside) in line]
        checks.check(len(said) == 1 and "cannot be read as a run" in said[0],
                     "the start says so in one line naming it: %r" % station.stderr())
        status = station.get_json("/api/status")
        checks.check(status.get("spool_unreadable") == [os.path.basename(aside)],
                     "/api/status names it: %s" % status.get("spool_unreadable"))
        code, _, metrics = station.request("GET", "/metrics")
        checks.check(code == 200 and unreadable_count(metrics) == 1, "/metrics counts it: %d %s"
                     % (code, [line for line in metrics.splitlines() if "spool" in line]))
        os.remove(aside)
        checks.check(station.get_json("/api/status").get("spool_unreadable") == [],
                     "/api/status: none once it is removed")
        checks.check(unreadable_count(station.request("GET", "/metrics")[2]) == 0, "/metrics: 0 once it is removed")


class BadSpool(pysupport.CheckedTestCase):
    def test_bad_spool(self):
        bad_spool(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
