"""The central records' own rules, against a PostgreSQL server of the
test's own: a run that sets every field (central-fields-probe records it
through the station's code), sent by `sync` and read back by `serve
--database`, is there field by field as recorded."""
import json
import os
import subprocess
import tempfile
import unittest

import pysupport
from central_dashboard_test import Dashboard
from central_station import Station, central_cluster, station_env
from pg_cluster import write_secret

pysupport.PARSER.add_argument("--probe", help="the built central-fields-probe")

CLUSTER = None
DASHBOARD = None
ROOT = None


def setUpModule():
    global CLUSTER, DASHBOARD, ROOT
    CLUSTER = central_cluster()
    ROOT = tempfile.mkdtemp(prefix="central-records-", dir=CLUSTER.root)
    password_file = write_secret(os.path.join(ROOT, "dashboard.password"), "dash-" + os.urandom(8).hex())
    p = subprocess.run([pysupport.args().station, "db", "add-dashboard", "--database", CLUSTER.conninfo(),
                        "--password-file", CLUSTER.admin_password_file, "--role", "dashboard",
                        "--role-password-file", password_file], capture_output=True, text=True, env=station_env())
    assert p.returncode == 0, p.stderr
    DASHBOARD = Dashboard(pysupport.args(), CLUSTER.conninfo(user="dashboard"), password_file, ROOT)
    unittest.addModuleCleanup(DASHBOARD.stop)


def station(name):
    return Station(CLUSTER, ROOT, name, plans={"fields": ["/bin/true"]})


def record(st, **fields):
    """A run of every field recorded at the station: (as recorded, as read back, of defaults)."""
    p = subprocess.run([pysupport.args().probe, "record", st.database, st.name] +
                       ["%s=%s" % kv for kv in fields.items()], capture_output=True, text=True, env=station_env(),
                       timeout=60)
    assert p.returncode == 0, p.stderr
    out = json.loads(p.stdout)
    return out["recorded"], out["read"], out["default"]


def sync(st):
    code, out, err, _ = st.command("sync")
    assert code == 0, (code, out, err)
    return out


def every_key(tree, default, where="run"):
    """(place, key) of every field of a run's JSON and its nested records."""
    keys = []
    for key, value in default.items():
        if isinstance(value, list) and value and isinstance(value[0], dict):
            keys += every_key(tree[key][0], value[0], "%s.%s[0]" % (where, key))
        else:
            keys.append((where, key, tree[key], value))
    return keys


class Fields(unittest.TestCase):
    def test_every_field_of_a_run_reaches_the_central_records(self):
        st = station("fields-st")
        recorded, read, default = record(st)
        # The run sets every field (the probe fills them from the one table
        # of fields): none is left at its default, so none can be lost
        # unseen.
        fields = every_key(recorded, default)
        self.assertGreater(len(fields), 30)
        for where, key, value, default_value in fields:
            self.assertNotEqual(value, default_value, "%s.%s left at its default" % (where, key))
        self.assertEqual(read, recorded, "the station's records changed the run")
        self.assertIn("1 stored", sync(st))
        central = DASHBOARD.get_json("/api/runs/" + recorded["id"])
        for where, key, value, _ in fields:
            place = central
            for step in where.split(".")[1:]:
                name, index = step[:-3], int(step[-2])
                place = place[name][index]
            self.assertEqual(place.get(key), value, "%s.%s in the central records" % (where, key))
        self.assertEqual(central, recorded)
        # The device library's warnings on the run page as on the station's.
        status, _, page = DASHBOARD.request("GET", "/runs/" + recorded["id"])
        self.assertEqual(status, 200)
        self.assertIn("The device library warned:", page)
        self.assertIn("warnings 10 ", page)


if __name__ == "__main__":
    pysupport.main()
