"""A program's test cases are listed once: a second run from the panel
takes them from the records and still shows every listed case in
/api/live before the program reports any, with the progress out of them."""
import os
import sys

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Station  # noqa: E402

# Counts its listings in "listings" beside it; while it runs it waits for
# "go" beside it (at most 60 s) after writing "running".
PROGRAM = r"""#!/bin/sh
here=$(dirname "$0")
json_file=
for arg in "$@"; do
  case $arg in
    --gtest_list_tests) echo listed >>"$here/listings"; printf 'Fake.\n  One\n  Two\n'; exit 0 ;;
    --gtest_output=json:*) json_file=${arg#--gtest_output=json:} ;;
  esac
done
touch "$here/running"
i=0
while [ ! -e "$here/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
for c in One Two; do echo "[ RUN      ] Fake.$c"; echo "[       OK ] Fake.$c (0 ms)"; done
printf '{"tests": 2, "failures": 0, "testsuites": [{"name": "Fake", "tests": 2, "testsuite": [%s, %s]}]}\n' \
  '{"name": "One", "status": "RUN", "result": "COMPLETED", "time": "0s", "classname": "Fake"}' \
  '{"name": "Two", "status": "RUN", "result": "COMPLETED", "time": "0s", "classname": "Fake"}' >"$json_file"
exit 0
"""


def kept_list(args, checks):
    station = Station(args)
    program = os.path.join(station.dir, "unit_test")
    with open(program, "w") as f:
        f.write(PROGRAM)
    os.chmod(program, 0o755)
    with open(station.config, "a") as f:
        f.write('[[plans]]\nname = "kept"\ntimeout_s = 60\nprograms = ["%s"]\n' % program)

    def listings():
        with open(os.path.join(station.dir, "listings")) as f:
            return f.read().count("\n")

    def run(serial):
        for name in ("running", "go"):
            if os.path.exists(os.path.join(station.dir, name)):
                os.remove(os.path.join(station.dir, name))
        code, answer = station.start_run("kept", serial)
        checks.check(code == 202, "POST /api/runs for %s: %s %s" % (serial, code, answer))
        wait_for("the program to run", lambda: os.path.exists(os.path.join(station.dir, "running")))
        live = station.get_json("/api/live")
        open(os.path.join(station.dir, "go"), "w").close()
        return live, station.wait_finished(answer["id"])

    with station:
        for serial in ("SN-KEPT1", "SN-KEPT2"):
            live, finished = run(serial)
            names = [c["name"] for c in live.get("cases", [])]
            checks.check(names == ["Fake.One", "Fake.Two"] and live.get("total") == 2 and live.get("done") == 0,
                         "%s: /api/live shows the listed cases while the program runs: %s" % (serial, live))
            checks.check(finished.get("outcome") == "PASS", "%s: PASS: %s" % (serial, finished.get("detail")))
        checks.check(listings() == 1, "listed once for both runs (%d listings)" % listings())


class KeptList(pysupport.CheckedTestCase):
    def test_kept_list(self):
        kept_list(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
