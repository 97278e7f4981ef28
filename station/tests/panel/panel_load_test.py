"""Many viewers during a run: 50 event streams open at once and 20 page
reloads while a run goes; the run still finishes, every stream sees its
verdict, the API answers within a bound throughout, and the threads of
streams whose viewers left are freed (the HTTP front, http_front over libmicrohttpd,
gives each stream a producer thread until a write finds its viewer gone).
Streams beyond the panel's limit are refused without starving the API."""
import os
import socket
import sys
import threading
import time

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import TIMED, Station  # noqa: E402

STREAMS = 50
RELOADS = 20
# The API's answers are timed against this bound where the harness says
# times are judged (TIMED).
API_BOUND_S = 3.0


def within_bound(seconds):
    return seconds < API_BOUND_S or not TIMED


class Stream(threading.Thread):
    """An EventSource as a browser keeps it: reads events until closed."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: text/event-stream\r\n\r\n" % port)
        self.events = []
        self.status = None
        self.first = threading.Event()
        self.closed = False

    def run(self):
        buffer = b""
        try:
            while not self.closed:
                data = self.sock.recv(65536)
                if not data:
                    break
                buffer += data
                if self.status is None and b"\r\n" in buffer:
                    self.status = int(buffer.split(b" ", 2)[1])
                while b"\ndata: " in buffer:
                    start = buffer.index(b"\ndata: ") + 7
                    end = buffer.find(b"\n", start)
                    if end < 0:
                        break
                    self.events.append(buffer[start:end].decode())
                    buffer = buffer[end:]
                    self.first.set()
        except OSError:
            pass
        self.first.set()

    def last_state(self):
        import json
        return json.loads(self.events[-1]) if self.events else {}

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def reload_page(station):
    """What a browser fetches on a reload of the run page."""
    for path in ("/", "/assets/panel.css", "/assets/run.js"):
        status, _, _ = station.request("GET", path)
        if status != 200:
            return False
    stream = Stream(station.port)
    stream.start()
    stream.first.wait(10)
    ok = stream.status == 200 and bool(stream.events)
    stream.close()
    return ok


def load(args, checks):
    with Station(args) as station:
        status, answer = station.start_run("slow-twice", "SN-LOAD1")
        checks.check(status == 202, "a run of about 8 s started")
        run_id = answer["id"]

        slowest = [0.0]
        api_failures = []
        stop_probe = threading.Event()

        def probe():
            # The API while everything else goes on: every answer within the bound.
            while not stop_probe.is_set():
                for path in ("/api/status", "/api/runs/" + run_id, "/api/runs?serial=SN-LOAD1"):
                    t0 = time.monotonic()
                    try:
                        status, _, _ = station.request("GET", path, timeout=5)
                    except OSError as e:
                        status = str(e)
                    took = time.monotonic() - t0
                    slowest[0] = max(slowest[0], took)
                    if status != 200:
                        api_failures.append((path, status))
                time.sleep(0.05)

        prober = threading.Thread(target=probe, daemon=True)
        prober.start()
        streams = [Stream(station.port) for _ in range(STREAMS)]
        for s in streams:
            s.start()
        for s in streams:
            s.first.wait(10)
        checks.check(all(s.status == 200 and s.events for s in streams),
                     "%d event streams open, each with its snapshot at once" % STREAMS)
        checks.check(all(s.last_state().get("serial") == "SN-LOAD1" for s in streams),
                     "every snapshot shows the run")
        status = station.get_json("/api/status")
        checks.check(status["streams"] >= STREAMS, "the server counts %d open streams" % status["streams"])

        results = []
        reloaders = [threading.Thread(target=lambda: results.append(reload_page(station))) for _ in range(RELOADS)]
        for r in reloaders:
            r.start()
        for r in reloaders:
            r.join(30)
        checks.check(len(results) == RELOADS and all(results), "%d reloads during the run, each got page and snapshot"
                     % RELOADS)
        live = station.get_json("/api/live")
        checks.check(live["state"] == "running", "the reloads happened while the run went on")

        final = station.wait_finished(run_id, timeout=60)
        checks.check(final["outcome"] == "PASS", "the run finished: %s" % final.get("outcome"))
        wait_for("the verdict on every stream",
                 lambda: all(s.last_state().get("state") == "finished" for s in streams), timeout=10)
        checks.check(all(s.last_state().get("outcome") == "PASS" for s in streams), "every stream saw the verdict")
        checks.check(all(any('"done":10' in e for e in s.events) for s in streams),
                     "every stream saw the progress on the way")
        stop_probe.set()
        prober.join(10)
        checks.check(not api_failures, "the API answered throughout: %s" % api_failures[:3])
        checks.check(within_bound(slowest[0]), "slowest API answer %.3f s (bound %s)"
                     % (slowest[0], "%.1f s" % API_BOUND_S if TIMED else "not judged in this build"))

        # The viewers leave: their workers must come back.
        for s in streams:
            s.close()
        try:
            wait_for("the streams of departed viewers to end",
                     lambda: station.get_json("/api/status")["streams"] == 0, timeout=15)
            freed = True
        except AssertionError:
            freed = False
        checks.check(freed, "streams of viewers who left are ended (%d left)" % station.get_json("/api/status")["streams"])

        # Left while a run reports progress: ended too.
        status, answer = station.start_run("slow", "SN-LOAD2")
        streams = [Stream(station.port) for _ in range(STREAMS)]
        for s in streams:
            s.start()
            s.first.wait(10)
        time.sleep(1)
        for s in streams:
            s.close()
        wait_for("the streams to end mid-run", lambda: station.get_json("/api/status")["streams"] == 0, timeout=15)
        checks.check(station.get_json("/api/live")["state"] == "running",
                     "streams of viewers who left mid-run ended while the run still reported progress")
        station.wait_finished(answer["id"])

        # More viewers than the panel takes: the rest are refused at once,
        # and pages and the API still answer.
        limit = station.get_json("/api/status")["max_streams"]
        streams = [Stream(station.port) for _ in range(limit + 5)]
        for s in streams:
            s.start()
        for s in streams:
            s.first.wait(10)
        refused = [s for s in streams if s.status == 503]
        checks.check(len(refused) == 5, "streams beyond %d refused with 503 (%d refused)" % (limit, len(refused)))
        t0 = time.monotonic()
        status, _, _ = station.request("GET", "/api/status")
        took = time.monotonic() - t0
        checks.check(status == 200 and within_bound(took), "the API answers with every stream taken (%.3f s)" % took)
        status, _ = station.start_run("aio", "SN-LOAD3")
        checks.check(status == 202, "a run still starts with every stream taken")
        for s in streams:
            s.close()


class Load(pysupport.CheckedTestCase):
    def test_load(self):
        load(pysupport.args(), self)


if __name__ == "__main__":
    pysupport.main()
