"""The sync meets what a line's network and server do: the server down or
hanging, stopped in the middle of a sync and started again, a connection
cut in the middle of a transaction, the station killed in the middle of a
sync, a server certificate for another name. Each time nothing is lost,
nothing is doubled, the operator's run does not wait on the network, and
the fault is said in one line."""
import http.client
import os
import re
import signal
import subprocess
import threading
import tempfile
import time
import unittest

import pysupport
from central_station import Station, central_cluster, central_runs, init_central, station_env, wait_for
from pg_cluster import PgCluster, write_secret
from tcp_proxy import TcpProxy

CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = central_cluster()
GENERATED = "generated-station"  # the station of the runs the generator writes
# A run's own work takes well under a second here; with a connect timeout
# of 20 s, a run that waited on the network would take far longer than this.
PROMPT_S = 8
CONNECT_TIMEOUT_S = 20


def one_line(test, err, pattern):
    lines = err.strip().splitlines()
    test.assertEqual(len(lines), 1, err)
    test.assertRegex(lines[0], r"^acceptance-station: " + pattern)


class Faults(unittest.TestCase):
    def setUp(self):
        CLUSTER.psql("TRUNCATE runs, programs, cases, failures, units")
        self.root = tempfile.mkdtemp(prefix="central-faults-", dir=CLUSTER.root)
        self.proxy = TcpProxy(CLUSTER.port)

    def tearDown(self):
        self.proxy.close()

    def station(self, via_proxy=True, backlog=0):
        st = Station(CLUSTER, self.root, GENERATED)
        port = self.proxy.port if via_proxy else CLUSTER.port
        st.write_config("host=127.0.0.1 port=%d dbname=central user=%s" % (port, st.role),
                        connect_timeout_s=CONNECT_TIMEOUT_S)
        if backlog:
            st.generate(backlog)
            self.assertEqual(st.waiting(), backlog)
        return st

    def assert_all_there_once(self, st):
        """Synced again with everything working: the central records hold
        exactly the station's finished runs, each with all its children."""
        self.proxy.mode, self.proxy.delay = "pass", 0.0
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(st.waiting(), 0)
        local = st.local_runs()
        self.assertEqual(central_runs(CLUSTER), local)  # central_runs refuses an id twice
        self.assertEqual(int(CLUSTER.scalar("SELECT sum(runs) FROM units")), len(local))

    def test_server_down_then_back(self):
        st = self.station(via_proxy=False)
        CLUSTER.stop()
        try:
            out, err, seconds = st.run("SN-DOWN-1", "PASS")
            self.assertLess(seconds, PROMPT_S)
            self.assertIn("central records: 1 run waits to be sent", out)
            code, out, err, _ = st.command("sync")
            self.assertEqual(code, 75, out + err)
            one_line(self, err, r"cannot connect to the central records at %s@127\.0\.0\.1:%d/central: .*"
                                r"Connection refused" % (st.role, CLUSTER.port))
            code, out, _, _ = st.command("sync", "--status")
            self.assertIn("waiting: 1 run", out)
            self.assertRegex(out, r"last attempt: .*, failed \(\d+ in a row\): cannot connect")
            self.assertIn("next try: not before", out)
            self.assertNotIn(st.password, out)
        finally:
            CLUSTER.start()
        self.assert_all_there_once(st)

    def test_server_that_never_answers(self):
        st = self.station()
        self.proxy.mode = "stall"
        out, err, seconds = st.run("SN-HANG-1", "FAIL")
        self.assertLess(seconds, PROMPT_S, "the run waited on the network")
        code, out, err, seconds = st.command("sync")
        self.assertEqual(code, 75, out + err)
        # libpq tries with TLS, then without (sslmode=prefer): a timeout each.
        self.assertLess(seconds, 2 * CONNECT_TIMEOUT_S + 15)
        one_line(self, err, r"cannot connect to the central records at .*timeout expired")
        self.assert_all_there_once(st)

    def test_server_stopped_in_the_middle_of_a_sync(self):
        st = self.station(backlog=150)
        self.proxy.delay = 0.01  # a slow line: the sync takes seconds
        sync = st.start("sync")
        wait_for("a part of the runs sent", lambda: len(central_runs(CLUSTER)) >= 10)
        CLUSTER.stop()
        try:
            out, err = sync.communicate(timeout=60)
            self.assertEqual(sync.returncode, 75, out + err)
            # Where the server's stop meets the sync decides which: in a
            # run's statements, at its commit (whose outcome is then unknown,
            # so it is sent again), or in the server's own refusal.
            one_line(self, err, r"(the connection to the central records was lost while run [0-9a-f-]{36} was being "
                                r"sent \(the server stopped or the network failed\)|the central records did not take "
                                r"run [0-9a-f-]{36}: .*terminating connection|the connection was lost while run "
                                r"[0-9a-f-]{36} was being committed; it is sent again \(and stored once\))")
            self.assertRegex(out, r"\d+ stored, 0 already stored, 0 refused; \d+ runs wait")
            out, err, seconds = st.run("SN-STOP-1", "PASS")
            self.assertLess(seconds, PROMPT_S)
        finally:
            CLUSTER.start()
        self.assert_all_there_once(st)

    def test_connection_cut_in_the_middle_of_a_transaction(self):
        st = self.station(backlog=60)
        # The first run's statements go through, then the stream is cut in
        # the middle of a later run's.
        self.proxy.set_cut_after(20000)
        code, out, err, _ = st.command("sync")
        self.assertEqual(code, 75, out + err)
        self.assertEqual(self.proxy.cuts, 1)
        one_line(self, err, r"the (connection to the central records was lost while run [0-9a-f-]{36} was being sent|"
                            r"connection was lost while run [0-9a-f-]{36} was being committed)")
        stored = int(out.split(" stored,")[0].split()[-1])
        self.assertGreater(stored, 0)
        self.assertEqual(len(central_runs(CLUSTER)), stored, "a run cut off was stored in part or not acknowledged")
        self.assertEqual(st.waiting(), 60 - stored)
        self.assert_all_there_once(st)

    def test_station_killed_in_the_middle_of_a_sync(self):
        st = self.station(backlog=150)
        self.proxy.delay = 0.01
        sync = st.start("sync")
        wait_for("a part of the runs sent", lambda: len(central_runs(CLUSTER)) >= 10)
        sync.send_signal(signal.SIGKILL)
        sync.communicate(timeout=30)
        # What the station counts as sent is there; what is there may not be
        # acknowledged yet (killed between the two): sent again, stored once.
        acknowledged = set(st.local_runs()) - {r[0] for r in st.sql("SELECT run_id FROM outbox")}
        there = set(central_runs(CLUSTER))
        self.assertTrue(acknowledged <= there, acknowledged - there)
        self.assertGreaterEqual(len(there), 10)
        self.assertLess(len(there), 150)
        # The lock died with the killer: the next sync is not held up.
        self.assert_all_there_once(st)


class Tls(unittest.TestCase):
    def test_certificate_for_another_name_is_refused_and_said(self):
        with PgCluster(tls_names=["records.line.test"]) as tls:
            init_central(tls)
            root = tempfile.mkdtemp(prefix="central-tls-", dir=tls.root)
            st = Station(tls, root, "tls-station")
            st.write_config("host=127.0.0.1 port=%d dbname=central user=%s sslmode=verify-full sslrootcert=%s"
                            % (tls.port, st.role, tls.ca_file), connect_timeout_s=CONNECT_TIMEOUT_S)
            out, err, seconds = st.run("SN-TLS-1", "PASS")
            self.assertLess(seconds, PROMPT_S)
            code, out, err, _ = st.command("sync")
            self.assertEqual(code, 75, out + err)
            one_line(self, err, r"cannot connect to the central records at .*server certificate for "
                                r"\"records\.line\.test\".* does not match host name \"127\.0\.0\.1\"")
            self.assertEqual(central_runs(tls), {})
            self.assertEqual(st.waiting(), 1)
            # The name the certificate is for, at the same address: taken.
            st.write_config("host=records.line.test hostaddr=127.0.0.1 port=%d dbname=central user=%s "
                            "sslmode=verify-full sslrootcert=%s" % (tls.port, st.role, tls.ca_file))
            code, out, err, _ = st.command("sync")
            self.assertEqual(code, 0, out + err)
            self.assertEqual(central_runs(tls), st.local_runs())


class FrozenServer(unittest.TestCase):
    """`serve --database` while the server is frozen (SIGSTOP, as a hung
    host): every page answers within 10 s, none waits behind another, and
    the pages come back by themselves once the server runs again."""

    def serve(self, root):
        password_file = write_secret(os.path.join(root, "dashboard.password"), "pw-" + os.urandom(8).hex())
        p = subprocess.run([pysupport.args().station, "db", "add-dashboard", "--database", CLUSTER.conninfo(),
                            "--password-file", CLUSTER.admin_password_file, "--role", "frozen_dashboard",
                            "--role-password-file", password_file], capture_output=True, text=True, env=station_env())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.log = open(os.path.join(root, "serve.log"), "w+")
        process = subprocess.Popen([pysupport.args().station, "serve", "--database",
                                    CLUSTER.conninfo(user="frozen_dashboard"), "--password-file", password_file,
                                    "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=self.log, text=True,
                                   env=station_env())
        self.addCleanup(self.stop, process)
        self.port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", process.stdout.readline()).group(1))

    def stop(self, process):
        process.send_signal(signal.SIGTERM)
        try:
            process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
        self.log.close()

    def get(self, path):
        """(status, seconds); status None when no answer came within 30 s."""
        started = time.monotonic()
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            return r.status, time.monotonic() - started
        except OSError:
            return None, time.monotonic() - started
        finally:
            c.close()

    def test_pages_answer_503_within_10_s_and_recover(self):
        self.serve(tempfile.mkdtemp(prefix="central-frozen-", dir=CLUSTER.root))
        paths = ["/stats", "/api/runs?serial=SN", "/api/runs?outcome=FAIL", "/api/stations", "/api/stats",
                 "/stats?station=x"]
        # Connections kept from before the freeze, and new ones during it.
        for path in paths[:4]:
            self.assertEqual(self.get(path)[0], 200, path)
        pids = CLUSTER.server_pids()
        answers = {}
        try:
            for pid in pids:
                os.kill(pid, signal.SIGSTOP)
            threads = [threading.Thread(target=lambda p=p: answers.__setitem__(p, self.get(p))) for p in paths]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
        finally:
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        for path in paths:
            with self.subTest(path):
                status, seconds = answers[path]
                self.assertEqual(status, 503, path)
                self.assertLess(seconds, 10, path)
        # Back by itself.
        wait_for("the pages again", lambda: all(self.get(p)[0] == 200 for p in paths), timeout=30, step=0.5)


if __name__ == "__main__":
    pysupport.main()
