"""The CFX sender's throughput and what [cfx] adds to a run: a RabbitMQ
broker of the bench's own on loopback (station/tests/cfx/rabbit_broker.py);
runs of a one-program plan (the fake that passes two cases) with and without
[cfx], in pairs side by side; then RUNS finished runs queued straight into
the records and sent by `acceptance-station cfx`, timed.
   cfx_bench.py BUILD_DIR WORK_DIR PAIRS RUNS"""
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "station", "tests", "cfx"))
from rabbit_broker import RabbitBroker  # noqa: E402

build, work, pairs, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
station = os.path.join(build, "station", "acceptance-station")
program = os.path.join(here, "..", "station", "tests", "fakes", "passes.sh")
env = {k: v for k, v in os.environ.items() if not k.startswith(("TAVRIX_", "GTEST_"))}


def config(name, cfx, broker):
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "station.toml")
    lines = ['station = "%s"' % name, 'database = "%s/records.db"' % folder, 'serial_pattern = ".+"',
             "[[plans]]", 'name = "p"', "timeout_s = 60", 'programs = ["%s"]' % program]
    if cfx:
        secret = os.path.join(folder, "cfx.password")
        fd = os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, (broker.users["bench"] + "\n").encode())
        os.close(fd)
        lines += ["[cfx]", 'broker = "%s"' % broker.url(), 'address = "/exchange/cfx"',
                  'handle = "bench.%s"' % name, 'user = "bench"', 'password_file = "%s"' % secret]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def timed(*args):
    started = time.monotonic()
    p = subprocess.run([station] + list(args), capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    return time.monotonic() - started


broker = RabbitBroker({"bench": os.urandom(8).hex()})
try:
    broker.start()
    plain, with_cfx = config("plain", False, broker), config("cfx", True, broker)
    a, b = [], []
    for i in range(pairs):
        a.append(timed("--config", plain, "run", "--plan", "p", "--serial", "SN-A%04d" % i))
        b.append(timed("--config", with_cfx, "run", "--plan", "p", "--serial", "SN-B%04d" % i))
    time.sleep(3)  # the last background senders
    ma, mb = statistics.median(a), statistics.median(b)
    print("run, median of %d: without [cfx] %.1f ms, with [cfx] %.1f ms (%+.1f ms, %+.0f%%)"
          % (pairs, ma * 1000, mb * 1000, (mb - ma) * 1000, (mb / ma - 1) * 100))

    # The records' side alone: a run's two transactions (start, finish) as the
    # station writes them (WAL, synchronous=FULL), with the CFX triggers off
    # and on, alternating in blocks.
    def transactions(enabled, count):
        db = sqlite3.connect(os.path.join(work, "cfx", "records.db"), timeout=30, isolation_level=None)
        db.execute("PRAGMA synchronous=FULL")
        db.execute("UPDATE cfx_link SET enabled = ?", (enabled,))
        started = time.monotonic()
        for _ in range(count):
            run_id = str(uuid.uuid4())
            db.execute("BEGIN IMMEDIATE")
            db.execute("INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, "
                       "attempt, station_boot, station_pid) VALUES (?, 'cfx', ?, 'op', 'p', "
                       "'2027-01-04T07:00:00.000Z', '1', 1, '', 0)", (run_id, run_id))
            db.execute("COMMIT")
            db.execute("BEGIN IMMEDIATE")
            db.execute("UPDATE runs SET finished_at = '2027-01-04T07:00:01.000Z', outcome = 'PASS' WHERE id = ?",
                       (run_id,))
            db.execute("INSERT OR IGNORE INTO outbox (run_id, queued_at) VALUES (?, '2027-01-04T07:00:01.000Z')",
                       (run_id,))
            db.execute("COMMIT")
        seconds = time.monotonic() - started
        db.execute("UPDATE cfx_link SET enabled = 1")
        db.execute("DELETE FROM cfx_outbox")
        db.close()
        return seconds / count
    off, on = [], []
    for _ in range(5):
        off.append(transactions(0, 200))
        on.append(transactions(1, 200))
    print("a run's start and finish transactions, median of 5 x 200: triggers off %.3f ms, on %.3f ms (%+.3f ms)"
          % (statistics.median(off) * 1000, statistics.median(on) * 1000,
             (statistics.median(on) - statistics.median(off)) * 1000))

    # Throughput: RUNS runs' messages (5 each) queued, then sent at once.
    db = sqlite3.connect(os.path.join(work, "cfx", "records.db"), timeout=30)
    with db:
        for i in range(runs):
            run_id = str(uuid.uuid4())
            db.execute("INSERT INTO runs (id, station, serial, operator, plan, started_at, software_version, "
                       "attempt, station_boot, station_pid) VALUES (?, 'cfx', ?, 'op', 'p', "
                       "'2027-01-04T08:00:00.000Z', '1', 1, '', 0)", (run_id, "SN-Q%06d" % i))
            db.execute("UPDATE runs SET finished_at = '2027-01-04T08:00:01.000Z', outcome = 'PASS' WHERE id = ?",
                       (run_id,))
    waiting = db.execute("SELECT count(*) FROM cfx_outbox").fetchone()[0]
    db.close()
    seconds = timed("--config", with_cfx, "cfx")
    print("sent %d messages in %.2f s: %.0f messages per second (durable, each accepted by the broker)"
          % (waiting, seconds, waiting / seconds))
finally:
    broker.close()
