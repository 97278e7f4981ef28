"""A station's CFX messages reach a real AMQP 1.0 broker (RabbitMQ with its
AMQP 1.0 plugin, rabbit_broker.py) and are read by a consumer of our own
(Proton's Python binding): every run's messages, checked field by field
against doc/cfx.md and against `export --format json`; and the faults,
each with nothing lost and no message sent again under a new UniqueID:
the broker down at the start (with 1,000 runs more queued while it is
down, then drained in order), restarted in the middle of a batch, a wrong
password, the station killed while sending (20 times, seeded)."""
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
import uuid

import pysupport
from cfx_consumer import check, field_lists
from metrics_check import promtool
from rabbit_broker import RabbitBroker

BROKER = None
FIELDS = None
STATION_USER, READER = "line1-station", "mes-reader"


def setUpModule():
    global BROKER, FIELDS
    FIELDS = field_lists(os.path.abspath(pysupport.args().doc))
    BROKER = RabbitBroker({STATION_USER: "st-" + os.urandom(6).hex(), READER: "rd-" + os.urandom(6).hex()})
    unittest.addModuleCleanup(BROKER.close)
    BROKER.start()


def write_secret(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text + "\n")
    return path


def normalized(text):
    return " ".join(text.split())


class Station:
    def __init__(self, root, name):
        self.name = name
        self.handle = "plant1.line1." + name
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir)
        self.database = os.path.join(self.dir, "records.db")
        self.config = os.path.join(self.dir, "station.toml")
        self.password_file = write_secret(os.path.join(self.dir, "cfx.password"), BROKER.users[STATION_USER])
        programs, fakes = pysupport.args().programs_dir, pysupport.args().fakes
        self.plan_lines = {}  # plan -> lines of its own tables (limit samples)
        self.extra_lines = []  # tables of the station's own ([verification])
        self.plans = {"modules": (os.path.join(programs, "pwm_acceptance"), 60),
                      "crash": (os.path.join(fakes, "crash.sh"), 60),
                      "hang": (os.path.join(fakes, "hang.sh"), 1),
                      "wait": (os.path.join(fakes, "waits.sh"), 60)}
        self.write_config()
        # Runs queue their messages once a command with [cfx] has opened the records.
        code, out, err = self.command("cfx", "--status")
        assert code == 0, out + err

    def write_config(self, heartbeat_s=60, alarm_after=3, broker=None, ca_file=None):
        lines = ['station = "%s"' % self.name, 'database = "%s"' % self.database,
                 'serial_pattern = "^[A-Z0-9-]{4,32}$"', "kill_grace_s = 1", "alarm_after = %d" % alarm_after]
        for name, (program, timeout) in self.plans.items():
            lines += ["", "[[plans]]", 'name = "%s"' % name, "timeout_s = %d" % timeout,
                      'programs = ["%s"]' % program] + self.plan_lines.get(name, [])
        lines += self.extra_lines
        lines += ["", "[cfx]", 'broker = "%s"' % (broker or BROKER.url()), 'address = "/exchange/cfx"',
                  'handle = "%s"' % self.handle, 'user = "%s"' % STATION_USER,
                  'password_file = "%s"' % self.password_file, "heartbeat_s = %d" % heartbeat_s]
        if ca_file:
            lines.append('ca_file = "%s"' % ca_file)
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def command(self, *args, env=None, timeout=120):
        p = subprocess.run([pysupport.args().station, "--config", self.config] + list(args), capture_output=True,
                           text=True, env=pysupport.child_env(env), timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def start(self, *args, env=None):
        return subprocess.Popen([pysupport.args().station, "--config", self.config] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=pysupport.child_env(env))

    def run(self, serial, outcome):
        env, plan = {}, "modules"
        if outcome == "FAIL":
            env["TAVRIX_SIM_SCENARIO"] = os.path.join(pysupport.args().scenarios, "modules_not_answering.json")
        elif outcome == "ERROR":
            plan = "crash"
        elif outcome == "TIMEOUT":
            plan, env["FAKE_PID_FILE"] = "hang", os.path.join(self.dir, "hang.pid")
        if outcome == "ABORTED":
            pid_file = os.path.join(self.dir, "wait.pid")
            run = self.start("run", "--plan", "wait", "--serial", serial, env={"FAKE_PID_FILE": pid_file})
            try:
                pysupport.wait_for("the case to start", lambda: os.path.exists(pid_file))
                run.send_signal(signal.SIGINT)
                out, err = run.communicate(timeout=60)
            finally:
                pysupport.stop(run, "the run")
            os.unlink(pid_file)
        else:
            _, out, err = self.command("run", "--plan", plan, "--serial", serial, env=env)
        assert "verdict: %s" % outcome in out, (out, err)

    def sql(self, query, params=()):
        return pysupport.records_sql(self.database, query, params)

    def queue_runs(self, count):
        """Finished runs written straight into the records: the triggers queue their messages."""
        db = sqlite3.connect(self.database, timeout=30)
        try:
            with db:
                for i in range(count):
                    run_id = str(uuid.uuid4())
                    started = "2027-01-04T08:%02d:%02d.%03dZ" % (i // 60000 % 60, i // 1000 % 60, i % 1000)
                    db.execute("INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, "
                               "attempt, station_boot, station_pid) VALUES (?, ?, ?, 'op1', 'modules', ?, '1', 1, "
                               "'', 0)", (run_id, self.name, "SN-Q%05d" % i, started))
                    db.execute("UPDATE runs SET finished_at = ?, outcome = 'PASS' WHERE id = ?", (started, run_id))
        finally:
            db.close()

    def serve(self):
        """serve on a port of its own; (get, stop)."""
        return pysupport.serve_on_loopback(self.config, os.path.join(self.dir, "serve.log"))

    def outbox(self):
        return [r[0] for r in self.sql("SELECT unique_id FROM cfx_outbox ORDER BY seq")]


class Cfx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="cfx-test-", dir=BROKER.root)

    def setUp(self):
        if BROKER.server is None:
            BROKER.start()
        self.consumer = BROKER.consumer(READER)
        self.consumer.drain(quiet=0.2)  # what earlier tests left

    def received(self, station, expect=None):
        """The station's messages that reached the queue, each checked against doc/cfx.md."""
        got = []
        for props, message in self.consumer.drain(quiet=0.5, expect=expect):
            self.assertEqual(check(message, FIELDS), [], json.dumps(message))
            self.assertEqual(props["id"], message["UniqueID"])
            self.assertEqual(props["subject"], message["MessageName"])
            self.assertEqual(props["content_type"], "application/json")
            self.assertTrue(props["durable"])
            if message["Source"] == station.handle:
                got.append(message)
        return got

    def assert_sent_once_each(self, station, messages, expected_ids):
        """Every queued message arrived; none under an id that was not queued;
        a message that came twice came the same both times."""
        by_id = {}
        for m in messages:
            if m["UniqueID"] in by_id:
                self.assertEqual(by_id[m["UniqueID"]], m, "sent again, changed")
            by_id[m["UniqueID"]] = m
        self.assertEqual(set(by_id), set(expected_ids))
        per_change = {}
        for m in by_id.values():
            body = m["MessageBody"]
            key = (m["MessageName"], body.get("TransactionID") or body.get("TransactionId"), m["TimeStamp"],
                   json.dumps(body, sort_keys=True))
            self.assertNotIn(key, per_change, "one change sent under two UniqueIDs")
            per_change[key] = m["UniqueID"]
        self.assertEqual(station.outbox(), [])

    def test_every_run_reaches_the_broker_as_its_messages(self):
        st = Station(self.root, "runs")
        plan = [("SN-R001", "PASS"), ("SN-R002", "FAIL"), ("SN-R003", "TIMEOUT"), ("SN-R004", "ERROR"),
                ("SN-R005", "ABORTED"), ("SN-R006", "PASS")]
        for serial, outcome in plan:
            st.run(serial, outcome)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        self.assertIn("none waits", out)
        # Per run: state to testing, started; tested, completed, (fault,) state back; a
        # cleared fault before the run after the ERROR.
        messages = self.received(st, expect=6 * 5 + 2)
        self.assertEqual(len({m["UniqueID"] for m in messages}), len(messages))
        self.assertEqual(len(messages), 6 * 5 + 2, [m["MessageName"] for m in messages])
        exported = json.loads(st.command("export", "--format", "json")[1])["runs"]
        self.assertEqual([r["serial"] for r in exported], [s for s, _ in plan])
        tested_result = {"PASS": "Passed", "FAIL": "Failed", "TIMEOUT": "Failed", "ERROR": "Error",
                         "ABORTED": "Aborted"}
        work_result = {"PASS": "Completed", "FAIL": "Completed", "TIMEOUT": "Completed", "ERROR": "Aborted",
                       "ABORTED": "Aborted"}
        for run in exported:
            mine = [m for m in messages
                    if run["id"] in (m["MessageBody"].get("TransactionID"), m["MessageBody"].get("TransactionId"))]
            self.assertEqual([m["MessageName"] for m in mine],
                             ["CFX.Production.WorkStarted", "CFX.Production.TestAndInspection.UnitsTested",
                              "CFX.Production.WorkCompleted"], run["outcome"])
            started, tested, completed = (m["MessageBody"] for m in mine)
            self.assertEqual(mine[0]["TimeStamp"], run["started_at"])
            self.assertEqual(mine[2]["TimeStamp"], run["finished_at"])
            for body in (started, completed):
                self.assertEqual(body["PrimaryIdentifier"], run["serial"])
            self.assertEqual(completed["Result"], work_result[run["outcome"]])
            unit = tested["TestedUnits"][0]
            self.assertEqual(unit["UnitIdentifier"], run["serial"])
            self.assertEqual(unit["OverallResult"], tested_result[run["outcome"]])
            self.assertEqual(tested["Tester"]["OperatorIdentifier"], run["operator"])
            cases = [(p, c) for p in run["programs"] for c in p["cases"] if c["outcome"] != "NOT_RUN"]
            self.assertEqual([t["TestName"] for t in unit["Tests"]],
                             ["%s/%s.%s" % (os.path.basename(p["path"]), c["suite"], c["name"]) for p, c in cases])
            for test, (program, case) in zip(unit["Tests"], cases):
                expected = {"PASSED": "Passed", "FAILED": "Failed", "TIMEOUT": "Failed", "SKIPPED": "Skipped",
                            "ERROR": "Error", "ABORTED": "Aborted"}
                self.assertEqual(test["Result"], expected[case["outcome"]], test["TestName"])
                if case["outcome"] == "FAILED":
                    failure = case["failures"][0]
                    self.assertEqual(test["Symptoms"][0]["Description"], normalized(failure["text"])[:1024])
                    self.assertEqual(test["Symptoms"][0]["SymptomCode"],
                                     "%s:%d" % (os.path.basename(failure["file"]), failure["line"]))
                elif case["outcome"] == "TIMEOUT":
                    self.assertEqual(test["Symptoms"][0]["SymptomCode"], "TIMEOUT")
                else:
                    self.assertEqual(test["Symptoms"], [])
            if run["outcome"] == "FAIL":
                self.assertTrue(any(t["Symptoms"] for t in unit["Tests"]), "a FAIL run without a failed case")
        # The station's states, in order, and the fault of the ERROR run.
        states = [(m["MessageBody"]["OldState"], m["MessageBody"]["NewState"]) for m in messages
                  if m["MessageName"] == "CFX.ResourcePerformance.StationStateChanged"]
        self.assertEqual(states, [(2200, 1100), (1100, 2200)] * 3 + [(2200, 1100), (1100, 5500), (5500, 1100),
                                                                      (1100, 2200), (2200, 1100), (1100, 2200)])
        occurred = [m for m in messages if m["MessageName"] == "CFX.ResourcePerformance.FaultOccurred"]
        cleared = [m for m in messages if m["MessageName"] == "CFX.ResourcePerformance.FaultCleared"]
        self.assertEqual(len(occurred), 1)
        self.assertEqual(len(cleared), 1)
        fault_id = occurred[0]["MessageBody"]["Fault"]["FaultOccurrenceId"]
        self.assertEqual(cleared[0]["MessageBody"]["FaultOccurrenceId"], fault_id)
        down = next(m for m in messages if m["MessageName"].endswith("StationStateChanged")
                    and m["MessageBody"]["NewState"] == 5500)
        self.assertEqual(down["MessageBody"]["RelatedFault"]["FaultOccurrenceId"], fault_id)
        error_run = next(r for r in exported if r["outcome"] == "ERROR")
        self.assertEqual(occurred[0]["MessageBody"]["Fault"]["Description"], normalized(error_run["detail"])[:1024])
        self.assertLess(messages.index(cleared[0]),
                        next(i for i, m in enumerate(messages) if m["MessageBody"].get("PrimaryIdentifier") == "SN-R005"))
        code, out, err = st.command("cfx", "--status")
        self.assertEqual(code, 0, err)
        self.assertIn("waiting: none", out)
        self.assertIn("last accepted: CFX.ResourcePerformance.StationStateChanged " + messages[-1]["UniqueID"], out)

    def test_a_blocked_plan_is_a_fault_until_a_line_engineer_unblocks_it(self):
        # A known-bad limit sample that passes blocks its plan: the run
        # command's verdict queues the fault; the unblock clears it by its
        # id, naming the line engineer.
        st = Station(self.root, "blocked")
        st.plans["quick"] = (os.path.join(pysupport.args().fakes, "passes.sh"), 60)
        st.plan_lines["quick"] = ["[[plans.limit_samples]]", 'serial = "LS-BAD-1"', 'expect = "FAIL"',
                                  'program = "passes.sh"', 'case = "Fake.Two"']
        st.extra_lines = ["", "[verification]", "every_h = 8"]
        st.write_config()
        code, out, err = st.command("run", "--plan", "quick", "--serial", "LS-BAD-1")
        self.assertEqual(code, 0, out + err)
        self.assertIn("plan quick is blocked", out)
        run_id = re.search(r"^verdict: PASS serial LS-BAD-1 run (\S+)$", out, re.M).group(1)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=6)
        self.assertEqual([m["MessageName"] for m in messages],
                         ["CFX.ResourcePerformance.StationStateChanged", "CFX.Production.WorkStarted",
                          "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
                          "CFX.ResourcePerformance.StationStateChanged", "CFX.ResourcePerformance.FaultOccurred"])
        fault = messages[5]["MessageBody"]["Fault"]
        finished = st.sql("SELECT finished_at FROM runs WHERE id = ?", (run_id,))[0][0]
        self.assertEqual((fault["FaultCode"], fault["Cause"], fault["Severity"], fault["OccurredAt"]),
                         ("VERIFICATION_BLOCKED", "MechanicalFailure", "Error", finished))
        self.assertEqual(fault["Description"], "plan quick blocked: limit sample LS-BAD-1 passed (expected FAIL at "
                         "passes.sh Fake.Two) (run %s)" % run_id)
        # The verdict comes after the run's end; blocked, the station stays up
        # for its other plans: no downtime.
        self.assertEqual(messages[4]["MessageBody"]["NewState"], 2200)

        code, out, err = st.command("unblock", "--plan", "quick", "--by", "ENG-7", "--reason", "pins replaced")
        self.assertEqual(code, 0, out + err)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        cleared = self.received(st, expect=1)
        self.assertEqual([m["MessageName"] for m in cleared], ["CFX.ResourcePerformance.FaultCleared"])
        self.assertEqual(cleared[0]["MessageBody"],
                         {"Operator": {"OperatorIdentifier": "ENG-7", "ActorType": "Human", "LoginName": "ENG-7"},
                          "FaultOccurrenceId": fault["FaultOccurrenceId"]})
        # Not blocked any more: a second unblock is refused and sends nothing.
        code, out, err = st.command("unblock", "--plan", "quick", "--by", "ENG-7", "--reason", "again")
        self.assertNotEqual(code, 0, out + err)
        self.assertEqual(st.outbox(), [])
        # Blocked again by the next such run: a fault of its own.
        code, out, err = st.command("run", "--plan", "quick", "--serial", "LS-BAD-1")
        self.assertIn("plan quick is blocked", out)
        self.assertEqual(st.command("cfx")[0], 0)
        again = [m for m in self.received(st, expect=6) if m["MessageName"].endswith("FaultOccurred")]
        self.assertEqual(len(again), 1)
        self.assertNotEqual(again[0]["MessageBody"]["Fault"]["FaultOccurrenceId"], fault["FaultOccurrenceId"])

    def test_a_run_whose_station_was_killed_is_sent_as_aborted(self):
        st = Station(self.root, "killed-run")
        pid_file = os.path.join(st.dir, "wait.pid")
        run = st.start("run", "--plan", "wait", "--serial", "SN-K001", env={"FAKE_PID_FILE": pid_file})
        try:
            pysupport.wait_for("the case to start", lambda: os.path.exists(pid_file))
            run.kill()
            run.communicate(timeout=30)
        finally:
            pysupport.stop(run, "the run")
        with open(pid_file) as f:
            os.kill(int(f.read().split()[0]), signal.SIGKILL)  # the program the killed station left
        # The next command to open the records closes the run as ABORTED.
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=5)
        names = [m["MessageName"] for m in messages]
        self.assertEqual(names, ["CFX.ResourcePerformance.StationStateChanged", "CFX.Production.WorkStarted",
                                 "CFX.Production.TestAndInspection.UnitsTested", "CFX.Production.WorkCompleted",
                                 "CFX.ResourcePerformance.StationStateChanged"])
        self.assertEqual(messages[2]["MessageBody"]["TestedUnits"][0]["OverallResult"], "Aborted")
        self.assertEqual(messages[3]["MessageBody"]["Result"], "Aborted")
        self.assertEqual(messages[4]["MessageBody"]["NewState"], 2200)

    def test_broker_down_at_the_start_then_started_drains_in_order(self):
        st = Station(self.root, "down-first")
        BROKER.stop()
        st.run("SN-D001", "PASS")
        st.run("SN-D002", "FAIL")
        self.assertEqual(len(st.outbox()), 2 * 5)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 75, out + err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("cfx broker %s: " % BROKER.url(), err)
        self.assertIn("10 messages wait", out)
        # 1,000 runs more while it is down.
        st.queue_runs(1000)
        queued = st.outbox()
        self.assertEqual(len(queued), 1002 * 5)
        self.assertEqual(st.command("cfx")[0], 75)
        code, out, err = st.command("cfx", "--status")
        self.assertIn("waiting: 5010 messages", out)
        self.assertRegex(out, r"last attempt: \S+, failed \(\d+ in a row\): ")
        self.assertEqual(st.outbox(), queued)
        BROKER.start()
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        self.assertIn("5010 messages accepted; none waits", out)
        messages = self.received(st, expect=len(queued))
        self.assertEqual([m["UniqueID"] for m in messages], queued)
        self.assert_sent_once_each(st, messages, queued)

    def test_wrong_password_is_said_and_nothing_dropped(self):
        st = Station(self.root, "password")
        write_secret(st.password_file, "not-the-password")
        st.queue_runs(2)
        queued = st.outbox()
        code, out, err = st.command("cfx")
        self.assertEqual(code, 75, out + err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertNotIn("not-the-password", out + err)
        code, out, err = st.command("cfx", "--status")
        self.assertRegex(out, r"failed \(\d+ in a row\): .+")
        self.assertNotIn("not-the-password", out + err)
        self.assertEqual(st.outbox(), queued)
        # A password file others may read is refused before anything is sent;
        # a run goes on, says so at its start, and its messages wait.
        os.chmod(st.password_file, 0o644)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 78, out + err)
        self.assertIn("cfx.password_file", err)
        _, out, err = st.command("run", "--plan", "modules", "--serial", "SN-P002")
        self.assertRegex(err, r"^acceptance-station: %s: cfx.password_file: .*; the CFX messages wait for the broker\n$"
                         % re.escape(st.config))
        self.assertRegex(out.splitlines()[-2], r"^verdict: PASS ")
        self.assertEqual(len(st.outbox()), len(queued) + 5)
        queued = st.outbox()
        write_secret(st.password_file, BROKER.users[STATION_USER])
        os.chmod(st.password_file, 0o600)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=len(queued))
        self.assert_sent_once_each(st, messages, queued)

    def test_amqps_checks_the_broker_against_the_ca_and_its_name(self):
        st = Station(self.root, "tls")
        st.queue_runs(1)
        queued = st.outbox()
        other_ca = os.path.join(st.dir, "other-ca.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(st.dir, "other-ca.key"), "-out", other_ca, "-days", "2", "-subj", "/CN=other"],
                       check=True, capture_output=True)
        # Another CA, and the right CA with a name the certificate is not for.
        for broker, ca in ((BROKER.url(tls=True, host="localhost"), other_ca),
                           (BROKER.url(tls=True, host="127.0.0.1"), BROKER.ca_file)):
            st.write_config(broker=broker, ca_file=ca)
            code, out, err = st.command("cfx")
            self.assertEqual(code, 75, out + err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertRegex(err.lower(), "certificate|verif", err)
            self.assertEqual(st.outbox(), queued)
        st.write_config(broker=BROKER.url(tls=True, host="localhost"), ca_file=BROKER.ca_file)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=len(queued))
        self.assert_sent_once_each(st, messages, queued)

    def test_broker_restarted_in_the_middle_of_a_batch(self):
        st = Station(self.root, "restart")
        st.queue_runs(1500)
        queued = st.outbox()
        sender = st.start("cfx")
        try:
            pysupport.wait_for("the first messages accepted", lambda: len(st.outbox()) < len(queued) - 200,
                               timeout=60, step=0.005)
            BROKER.stop()
            left = len(st.outbox())
            BROKER.start()
            sender.communicate(timeout=60)
        finally:
            pysupport.stop(sender, "cfx")
        self.assertGreater(left, 0, "the batch was sent before the broker stopped")
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=len(queued))
        self.assert_sent_once_each(st, messages, queued)

    def test_station_killed_while_sending(self):
        st = Station(self.root, "killed")
        st.queue_runs(400)
        queued = st.outbox()
        seeded = random.Random(2591)
        for _ in range(20):
            sender = st.start("cfx")
            time.sleep(seeded.uniform(0.02, 0.25))
            sender.kill()
            sender.communicate(timeout=30)
        code, out, err = st.command("cfx")
        self.assertEqual(code, 0, out + err)
        messages = self.received(st, expect=len(queued))
        self.assert_sent_once_each(st, messages, queued)


    def test_serve_sends_in_the_background_and_says_how_it_stands(self):
        st = Station(self.root, "panel")
        st.write_config(heartbeat_s=1, alarm_after=2)
        get, stop = st.serve()
        try:
            def cfx_status():
                return json.loads(get("/api/status"))["cfx"]
            got = []

            def arrived(name, count=1):
                got.extend(self.received(st))
                return len([m for m in got if m["MessageName"] == name]) >= count

            pysupport.wait_for("EndpointConnected", lambda: arrived("CFX.EndpointConnected"), timeout=30)
            pysupport.wait_for("two heartbeats", lambda: arrived("CFX.Heartbeat", 2), timeout=30)
            beat = next(m for m in got if m["MessageName"] == "CFX.Heartbeat")
            self.assertEqual(beat["MessageBody"], {"CFXHandle": st.handle, "HeartbeatFrequency": "00:00:01"})
            pysupport.wait_for("nothing waiting", lambda: cfx_status().get("waiting") == 0)
            metrics = get("/metrics")
            ok, said = promtool(metrics)
            self.assertTrue(ok, said)
            self.assertRegex(metrics, r"(?m)^acceptance_cfx_waiting 0$")
            self.assertRegex(metrics, r"(?m)^acceptance_cfx_last_error 0$")
            # The fixture alarm: two units in a row failed first at the same case.
            st.run("SN-F001", "FAIL")
            st.run("SN-F002", "FAIL")
            pysupport.wait_for("the alarm's fault", lambda: arrived("CFX.ResourcePerformance.FaultOccurred"), timeout=30)
            fault = next(m for m in got if m["MessageName"] == "CFX.ResourcePerformance.FaultOccurred")
            self.assertEqual(fault["MessageBody"]["Fault"]["FaultCode"], "FIXTURE_ALARM")
            st.run("SN-F003", "PASS")
            pysupport.wait_for("the alarm cleared", lambda: arrived("CFX.ResourcePerformance.FaultCleared"), timeout=30)
            cleared = next(m for m in got if m["MessageName"] == "CFX.ResourcePerformance.FaultCleared")
            self.assertEqual(cleared["MessageBody"]["FaultOccurrenceId"], fault["MessageBody"]["Fault"]["FaultOccurrenceId"])
            # The broker away: said in /api/status and /metrics; a run waits and
            # goes once it is back, without anyone asking.
            BROKER.stop()
            st.run("SN-F004", "PASS")
            pysupport.wait_for("the error shown", lambda: cfx_status().get("last_error"), timeout=30)
            self.assertGreater(cfx_status()["waiting"], 0)
            self.assertRegex(get("/metrics"), r"(?m)^acceptance_cfx_last_error 1$")
            BROKER.start()
            pysupport.wait_for("the run sent", lambda: cfx_status().get("waiting") == 0 and arrived(
                "CFX.Production.WorkCompleted", 4), timeout=60)
        finally:
            code, log = stop()
        self.assertEqual(code, 0, log)
        pysupport.wait_for("EndpointShuttingDown", lambda: arrived("CFX.EndpointShuttingDown"), timeout=30)
        self.assertEqual(log.count("cfx broker"), 1, log)  # said once, not at every try
        self.assertNotIn(BROKER.users[STATION_USER], log)
        self.assertEqual(st.outbox(), [])
        runs = {r["id"] for r in json.loads(st.command("export", "--format", "json")[1])["runs"]}
        completed = {m["MessageBody"]["TransactionID"] for m in got if m["MessageName"] == "CFX.Production.WorkCompleted"}
        self.assertEqual(completed, runs)


if __name__ == "__main__":
    pysupport.PARSER.add_argument("--doc", help="doc/cfx.md, whose tables the messages are checked against")
    pysupport.main()
