"""The panel's front against hostile clients: slow heads, slow bodies, header
floods, too many connections from one address, many slow clients from
many, and a crowd of them from 127.0.0.1 itself (where the operator's
browser is too). Each case says what the hostile clients get and how soon,
and that meanwhile /api/status and Stop answer within a second and the
server's memory stays bounded. Every client is on loopback (from 127.0.0.x
source addresses of its own); every loop is bounded in count and time.
Off loopback (in a network namespace of the test's own), a page logged in
as the operator keeps its event stream when every viewer's is taken."""
import os
import socket
import subprocess
import sys
import time

import pysupport
from pysupport import wait_for

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402
from panel_harness import ISOLATED, TIMED, Station, clean_env, isolated_command  # noqa: E402

HEAD_DEADLINE_S = 10   # the front's deadline for a request's head, and for its body
PER_ADDRESS = 128      # unfinished requests of one address
UNFINISHED = 512       # unfinished requests in all
SLACK_S = 3


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def connect(station, source):
    s = socket.create_connection(("127.0.0.1", station.port), timeout=5, source_address=(source, 0))
    s.setblocking(False)
    return s


def closed_by_server(s):
    """Whether the server has closed the connection (or answered and closed)."""
    try:
        data = s.recv(65536)
    except BlockingIOError:
        return False
    except OSError:
        return True
    return data == b"" or data.startswith(b"HTTP/1.1 4")


def send_some(s, data):
    try:
        s.send(data)
        return True
    except (BlockingIOError, InterruptedError):
        return True
    except OSError:
        return False


class Attack:
    """Hostile connections held open by this process: each gets `step`
    every `every_s` seconds (from its own source address), until the server
    closes it or `limit_s` has passed. Records when each was closed."""

    def __init__(self, station, sources, first, step, every_s, limit_s):
        self.station = station
        self.began = time.monotonic()
        self.sockets = []
        self.refused = 0
        for source in sources:
            try:
                s = connect(station, source)
                if first:
                    send_some(s, first)
                self.sockets.append(s)
            except OSError:
                self.refused += 1
        self.closed_at = {}
        self.step, self.every_s, self.limit_s = step, every_s, limit_s
        self.next_send = self.began + every_s

    def tick(self):
        """One round: closures noticed, the next lines sent when due. False once over."""
        now = time.monotonic()
        for s in self.sockets:
            if s not in self.closed_at and closed_by_server(s):
                self.closed_at[s] = now - self.began
        if now >= self.next_send:
            for s in self.sockets:
                if s not in self.closed_at and not send_some(s, self.step):
                    self.closed_at[s] = now - self.began
            self.next_send = now + self.every_s
        return len(self.closed_at) < len(self.sockets) and now - self.began < self.limit_s

    def run_until_over(self, during=None):
        """Ticks until every connection is closed or the limit passed; during()
        is called once, some 3 s in."""
        called = during is None
        for _ in range(int(self.limit_s / 0.05) + 10):
            if not self.tick():
                break
            if not called and time.monotonic() - self.began > 3:
                called = True
                during()
            time.sleep(0.05)

    def close(self):
        for s in self.sockets:
            s.close()


def timed(call):
    """(the call's result, or 0 when it failed, and how long it took)."""
    began = time.monotonic()
    try:
        result = call()
    except OSError:
        result = 0
    return result, time.monotonic() - began


def served_during(station, checks, case):
    """/api/status and Stop of a run started here, each within 1 s."""
    status, took_status = timed(lambda: station.request("GET", "/api/status", timeout=5)[0])
    checks.check(status == 200 and (took_status < 1 or not TIMED),
                 "%s: /api/status answers meanwhile (%d in %.2f s)" % (case, status, took_status))
    started, _ = timed(lambda: station.start_run("slow-twice", "SN-FRONT-%d" % int(time.monotonic() * 1000)))
    status, answer = started or (0, None)
    run_id = answer.get("id", "") if isinstance(answer, dict) else ""
    stop, took_stop = timed(lambda: station.request("POST", "/api/runs/%s/stop" % run_id, "{}", timeout=5)[0])
    checks.check(status == 202 and stop == 202 and (took_stop < 1 or not TIMED),
                 "%s: a run started and stopped meanwhile (%d, %d in %.2f s)" % (case, status, stop, took_stop))


def addresses(count, per_address, base):
    return ["127.0.%d.%d" % (base, 1 + i // per_address) for i in range(count)]


def slow_heads(station, checks):
    """40 connections, one header line every 2 s, never an end: each closed
    by the head's deadline (10 s), not kept as long as it trickles."""
    attack = Attack(station, addresses(40, 10, 2), b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                    b"X-Slow: 1\r\n", 2, HEAD_DEADLINE_S + 10)
    try:
        attack.run_until_over(lambda: served_during(station, checks, "slow heads"))
        latest = max(attack.closed_at.values()) if len(attack.closed_at) == len(attack.sockets) else None
        checks.check(latest is not None and latest <= HEAD_DEADLINE_S + SLACK_S,
                     "slow heads: all %d closed by the head's deadline (%d closed, last at %s s)"
                     % (len(attack.sockets), len(attack.closed_at), latest and round(latest, 1)))
    finally:
        attack.close()


def slow_body(station, checks):
    """A whole head, then a body of 4000 bytes at 10 bytes every 2 s: closed
    by the body's deadline (10 s)."""
    head = (b"POST /api/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: 4000\r\n\r\n")
    attack = Attack(station, addresses(10, 10, 3), head, b"          ", 2, HEAD_DEADLINE_S + 10)
    try:
        attack.run_until_over(lambda: served_during(station, checks, "slow body"))
        latest = max(attack.closed_at.values()) if len(attack.closed_at) == len(attack.sockets) else None
        checks.check(latest is not None and latest <= HEAD_DEADLINE_S + SLACK_S,
                     "slow body: all %d closed by the body's deadline (last at %s s)"
                     % (len(attack.sockets), latest and round(latest, 1)))
    finally:
        attack.close()


def header_flood(station, checks):
    """4 clients each sending up to 32 MiB of header lines: answered 431 (or
    closed) long before the end; the server's memory grows by less than
    16 MiB and Stop and the status answer meanwhile."""
    pid = station.process.pid
    before = rss_kib(pid)
    line = b"X-Flood: " + b"x" * 1014 + b"\r\n"
    socks = [connect(station, "127.0.4.%d" % (i + 1)) for i in range(4)]
    sent = [0] * 4
    statuses = [None] * 4
    peak = before
    began = time.monotonic()
    try:
        for s in socks:
            s.setblocking(True)
            s.settimeout(2)
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        for n in range(32 * 1024):  # lines of 1 KiB: 32 MiB at most each
            for i, s in enumerate(socks):
                if statuses[i] is not None:
                    continue
                try:
                    s.sendall(line)
                    sent[i] += len(line)
                except OSError:
                    statuses[i] = "closed"
            if all(statuses):
                break
            if n % 1024 == 0:
                peak = max(peak, rss_kib(pid))
            if n == 16:  # half way to the cap, the floods under way
                served_during(station, checks, "header flood")
            if time.monotonic() - began > 60:
                break
        for i, s in enumerate(socks):
            try:
                answer = s.recv(200)
                if answer.startswith(b"HTTP/1.1 "):
                    statuses[i] = int(answer[9:12])
            except OSError:
                pass
        peak = max(peak, rss_kib(pid))
        # What the kernel's socket buffers take before the server's close is felt: a few MiB.
        checks.check(all(st in (431, 413, "closed") for st in statuses) and max(sent) < 8 << 20,
                     "header flood: each refused (%s) after at most %d KiB sent" % (statuses, max(sent) // 1024))
        checks.check(peak - before < 16 * 1024,
                     "header flood: the server's memory grew by %d KiB (under 16 MiB)" % (peak - before))
    finally:
        for s in socks:
            s.close()


def one_address(station, checks):
    """160 silent connections from one address: the oldest beyond 128 are
    closed at once, the rest by the head's deadline; another address is
    served."""
    attack = Attack(station, ["127.0.5.1"] * 160, b"", b"", 100, HEAD_DEADLINE_S + 10)
    try:
        # "At once": well before the head's deadline, however slowly a
        # sanitized server takes the connections in.
        early, give_up = 0, time.monotonic() + HEAD_DEADLINE_S / 2
        while time.monotonic() < give_up:
            time.sleep(0.2)
            attack.tick()
            early = len(attack.closed_at) + attack.refused
            if early >= 160 - PER_ADDRESS:
                break
        checks.check(early >= 160 - PER_ADDRESS,
                     "one address: connections beyond %d closed at once (%d of 160)" % (PER_ADDRESS, early))
        # Asked now, while the address's 128 are held: connecting them all
        # can take a loaded server's deadline, and after it none is held.
        served_during(station, checks, "one address")
        attack.run_until_over()
        checks.check(len(attack.closed_at) == len(attack.sockets),
                     "one address: the rest closed by the head's deadline (%d of %d)"
                     % (len(attack.closed_at), len(attack.sockets)))
    finally:
        attack.close()


def many_addresses(station, checks):
    """600 slow clients from 20 addresses (more unfinished requests than the
    front keeps): the oldest are closed as new ones come, and a new request
    (the status, Stop) is always served."""
    attack = Attack(station, addresses(600, 30, 6), b"GET / HTTP/1.1\r\n", b"X-Slow: 1\r\n", 2, 8)
    try:
        attack.tick()
        attack.run_until_over(lambda: served_during(station, checks, "600 slow clients"))
        checks.check(len(attack.closed_at) >= 600 - UNFINISHED,
                     "600 slow clients: at least the %d oldest beyond %d closed (%d)"
                     % (600 - UNFINISHED, UNFINISHED, len(attack.closed_at)))
    finally:
        attack.close()


def loopback_crowd(station, checks):
    """500 slow clients from 127.0.0.1, the address the operator's browser
    shares on loopback: the address's oldest beyond 128 are closed as new
    ones come, and every new request (the status, Stop) from it is served."""
    attack = Attack(station, ["127.0.0.1"] * 500, b"GET / HTTP/1.1\r\n", b"X-Slow: 1\r\n", 2, 8)
    answered = []

    def during():
        served_during(station, checks, "500 slow clients from 127.0.0.1")
        for _ in range(12):
            status, _ = timed(lambda: station.request("GET", "/api/status", timeout=5)[0])
            answered.append(status)
            attack.tick()
    try:
        attack.tick()
        attack.run_until_over(during)
        checks.check(answered == [200] * 12, "500 slow clients from 127.0.0.1: 12 of 12 probes answered (%s)" % answered)
        checks.check(len(attack.closed_at) + attack.refused >= 500 - PER_ADDRESS,
                     "500 slow clients from 127.0.0.1: at least the %d oldest beyond %d closed (%d)"
                     % (500 - PER_ADDRESS, PER_ADDRESS, len(attack.closed_at) + attack.refused))
    finally:
        attack.close()


def front(args, checks):
    with Station(args) as station:
        idle = lambda: not station.get_json("/api/status")["running"]  # noqa: E731
        for case in (slow_heads, slow_body, header_flood, one_address, many_addresses, loopback_crowd):
            # The run the last case stopped has ended (its record written):
            # a slow machine may take seconds, and a run going would refuse
            # this case's own (409).
            wait_for("the last case's run to end", idle, timeout=120, step=0.1)
            case(station, checks)
        # Every run started meanwhile was stopped: ABORTED, none left running.
        wait_for("the runs to end", idle, timeout=120, step=0.2)
        runs = station.get_json("/api/runs?limit=100")
        front = [r for r in runs if r["serial"].startswith("SN-FRONT-")]
        checks.check(len(front) == 6 and all(r["outcome"] == "ABORTED" for r in front),
                     "the 6 runs stopped during the attacks ended ABORTED (%s)" % [r["outcome"] for r in front])
        checks.check(station.process.poll() is None, "the server is still serving")
    result = subprocess.run(isolated_command() + [sys.executable, os.path.abspath(__file__), ISOLATED] + sys.argv[1:],
                            env=clean_env())
    checks.check(result.returncode == 0, "the checks of the operator's streams pass (in a network namespace of their own)")


TOKEN = "t0ken-for-the-front-0123456789abcdef"
OPERATOR_STREAMS = 8  # beyond the 100 anyone may hold


def events_of(s, until_s):
    """The event names a stream sends within until_s seconds (until a beat)."""
    s.settimeout(0.5)
    text, give_up = b"", time.monotonic() + until_s
    while time.monotonic() < give_up and b"event: beat" not in text:
        try:
            text += s.recv(65536)
        except socket.timeout:
            pass
    return [line[7:].strip().decode() for line in text.split(b"\n") if line.startswith(b"event: ")]


def operator_streams(args, checks):
    """A token, viewing open to all: every viewer's 100 streams taken, a page
    logged in as the operator still gets its own (up to 8), with its
    snapshot and beats."""
    station = Station(args, 'token_file = "token"\n[panel]\nviewing = "open"', listen="0.0.0.0:0")
    station.with_token(TOKEN)
    held = []
    try:
        station.start()
        status, headers, _ = station.request("POST", "/login", "token=" + TOKEN,
                                             {"Content-Type": "application/x-www-form-urlencoded"})
        cookie = headers.get("Set-Cookie", "").split(";", 1)[0]
        checks.check(status == 303 and cookie, "logged in (%d)" % status)
        for _ in range(100):
            status, stream = station.open_events()
            if status != 200:
                break
            held.append(stream)
        status, _ = station.open_events()
        checks.check(len(held) == 100 and status == 503,
                     "100 viewers' streams held, the next viewer's refused (%d, %d)" % (len(held), status))
        statuses = []
        for _ in range(OPERATOR_STREAMS + 1):
            status, stream = station.open_events(cookie)
            statuses.append(status)
            if status == 200:
                held.append(stream)
        checks.check(statuses == [200] * OPERATOR_STREAMS + [503],
                     "the operator's pages get their own %d streams meanwhile (%s)" % (OPERATOR_STREAMS, statuses))
        names = events_of(held[-1], 5)
        checks.check(names[:1] == ["snapshot"] and "beat" in names,
                     "an operator's stream: its snapshot, then beats (%s)" % names)
        checks.check(station.get_json("/api/status")["streams"] == 100 + OPERATOR_STREAMS,
                     "the status counts every stream")
    finally:
        for s in held:
            s.close()
        station.cleanup()


class Front(pysupport.CheckedTestCase):
    def test_front(self):
        front(pysupport.args(), self)


class OffLoopback(pysupport.CheckedTestCase):
    """Run by the test above, in a network namespace of its own."""

    def test_off_loopback(self):
        operator_streams(pysupport.args(), self)


if __name__ == "__main__":
    panel_harness.main("Front")
