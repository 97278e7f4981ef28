"""The panel's front under hostile clients, measured (not a test): 500 slow
clients (a header line every 2 s, from 20 loopback addresses) and 4 floods
of 100 MiB of header lines, meanwhile the median time of /api/status and of
Stop (of a run started for it) and the server's resident memory above its
idle size, and the outcome of a run (some 4 s) that was going when the
attack began; then the API's median time with 50 event streams open and with
none. Arguments as the panel's tests take them (bench/panel_front.sh)."""
import os
import socket
import statistics
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "station", "tests", "panel"))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from panel_front_test import Attack, addresses, rss_kib, timed  # noqa: E402
from panel_harness import Station  # noqa: E402
import pysupport  # noqa: E402
from pysupport import wait_for  # noqa: E402


def flood(station, index, total, result):
    s = socket.create_connection(("127.0.0.1", station.port), timeout=5, source_address=("127.0.9.%d" % index, 0))
    line = b"X-Flood: " + b"x" * 1014 + b"\r\n"
    sent = 0
    try:
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        while sent < total:
            s.sendall(line)
            sent += len(line)
    except OSError:
        pass
    finally:
        s.close()
    result[index] = sent


def api_median(station, count=40):
    return statistics.median(timed(lambda: station.request("GET", "/api/status"))[1] for _ in range(count))


def main():
    args = pysupport.args()
    with Station(args) as station:
        pid = station.process.pid
        time.sleep(1)
        idle = rss_kib(pid)
        # A run in progress when the attack begins: it is to end normally.
        _, answer = station.start_run("slow", "SN-BENCH-DURING")
        during_id = answer.get("id", "") if isinstance(answer, dict) else ""
        attack = Attack(station, addresses(500, 25, 10), b"GET / HTTP/1.1\r\n", b"X-Slow: 1\r\n", 2, 30)
        sent = {}
        floods = [threading.Thread(target=flood, args=(station, i, 100 << 20, sent)) for i in range(1, 5)]
        for f in floods:
            f.start()
        status_times, stop_times, peak = [], [], idle
        ends = time.monotonic() + 60
        while station.get_json("/api/status")["running"] and time.monotonic() < ends:
            for _ in range(20):
                attack.tick()
                time.sleep(0.05)
            status_times.append(timed(lambda: station.request("GET", "/api/status", timeout=10))[1])
            peak = max(peak, rss_kib(pid))
        during = station.get_json("/api/runs/" + during_id).get("outcome") if during_id else "not started"
        for round_ in range(10):
            for _ in range(20):
                attack.tick()
                time.sleep(0.05)
            status_times.append(timed(lambda: station.request("GET", "/api/status", timeout=10))[1])
            started, _ = timed(lambda: station.start_run("slow-twice", "SN-BENCH-%d" % round_))
            run_id = started[1].get("id", "") if started and isinstance(started[1], dict) else ""
            stop_times.append(timed(lambda: station.request("POST", "/api/runs/%s/stop" % run_id, "{}",
                                                            timeout=10))[1])
            peak = max(peak, rss_kib(pid))
            wait_for("the run to end", lambda: not station.get_json("/api/status")["running"], timeout=30, step=0.2)
        for f in floods:
            f.join(timeout=60)
        attack.close()
        print("500 slow clients + 4 x 100 MiB header floods:")
        print("  /api/status median %.3f s (max %.3f s)" % (statistics.median(status_times), max(status_times)))
        print("  Stop median %.3f s (max %.3f s)" % (statistics.median(stop_times), max(stop_times)))
        print("  serve resident: idle %d KiB, peak %d KiB, +%d KiB" % (idle, peak, peak - idle))
        print("  flood bytes sent before the server's close: %s" % sorted(sent.values()))
        print("  the run going when the attack began: %s" % during)
        status, answer = station.start_run("slow", "SN-BENCH-END")
        finished = station.wait_finished(answer["id"])
        print("  a run after it: %s" % finished.get("outcome"))

        none = api_median(station)
        streams = []
        for _ in range(50):
            s = socket.create_connection(("127.0.0.1", station.port), timeout=5)
            s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            streams.append(s)
        time.sleep(2)
        with_streams = api_median(station)
        for s in streams:
            s.close()
        print("API median: %.4f s with no event stream, %.4f s with 50 (x%.2f)"
              % (none, with_streams, with_streams / none))


if __name__ == "__main__":
    main()
