"""The panel's safety rules: values shown escaped, bad serials refused and
never run, posts from another site refused, a loopback-only Host, a run
stoppable from its first moment, no silent end of the server, and on a
non-loopback address a token file or no start at all, and token guesses
throttled."""
import concurrent.futures
import ctypes
import http.client
import json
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

TOKEN = "t0ken-for-the-test-0123456789abcdef"
HOSTILE_OPERATOR = "<script>alert(\"op\")</script>' onmouseover='x"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def stop_during_listing(args, checks):
    """A plan whose listing takes long (and ignores SIGTERM): the run has its
    id at once, and Stop ends it as ABORTED within kill_grace_s + 1 s."""
    grace = 1
    station = Station(args, "kill_grace_s = %d" % grace)
    pid_file = os.path.join(station.dir, "listing.pid")
    lister = os.path.join(station.dir, "slow_listing.sh")
    with open(lister, "w") as f:
        f.write("#!/bin/sh\ntrap '' TERM\necho $$ >%s.part && mv %s.part %s\n"
                "i=0\nwhile [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
                "echo Fake.\necho '  One'\n" % (pid_file, pid_file, pid_file))
    os.chmod(lister, 0o755)
    with open(station.config, "a") as f:
        f.write('[[plans]]\nname = "slow-listing"\ntimeout_s = 60\nprograms = ["%s"]\n' % lister)
    pid = None
    try:
        station.start()
        began = time.monotonic()
        status, answer = station.start_run("slow-listing", "SN-LIST1")
        took = time.monotonic() - began
        run_id = answer.get("id", "") if isinstance(answer, dict) else ""
        checks.check(status == 202 and run_id and (took < 2 or not TIMED),
                     "a start during a slow listing answers 202 with the id at once (%d, %r, %.2f s)"
                     % (status, run_id, took))
        pid = int(wait_for("the listing to start", lambda: os.path.exists(pid_file) and open(pid_file).read(), 10))
        live = station.get_json("/api/live")
        checks.check(live.get("run_id") == run_id and live["state"] == "running" and live["phase"] == "listing",
                     "/api/live has the run's id while it lists its test cases: %s" % live)
        status_json = station.get_json("/api/status")
        checks.check(status_json["running"] and status_json["run_id"] == run_id,
                     "/api/status has the run's id while it lists")
        asked = time.monotonic()
        status, _, _ = station.request("POST", "/api/runs/%s/stop" % run_id, "{}")
        checks.check(status == 202, "stop during the listing: 202 (%d)" % status)
        live = station.wait_finished(run_id, timeout=20)
        ended = time.monotonic() - asked
        checks.check(live["outcome"] == "ABORTED" and (ended <= grace + 1 or not TIMED),
                     "stopped during the listing: ABORTED within kill_grace_s + 1 s (%s after %.2f s)"
                     % (live["outcome"], ended))
        checks.check(not process_alive(pid), "the listing program was ended")
        run = station.get_json("/api/runs/" + run_id)
        checks.check(run["outcome"] == "ABORTED" and "stopped by the operator" in run["detail"],
                     "recorded as ABORTED by the operator: %s" % run["detail"])
    finally:
        if pid and process_alive(pid):
            os.kill(pid, 9)
        station.cleanup()


def listening_fd(pid, port):
    """The descriptor of the process's socket that listens on the port."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    inodes.add(fields[9])
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return int(fd)
    raise AssertionError("no listening socket on port %d in process %d" % (port, pid))


def shut_listening_socket(pid, fd):
    """Shuts the server's listening socket down from here (a copy of its
    descriptor by pidfd_getfd), so that its next accept fails."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(438, pidfd, fd, 0)  # pidfd_getfd
        if copy < 0:
            raise AssertionError("pidfd_getfd: " + os.strerror(ctypes.get_errno()))
    finally:
        os.close(pidfd)
    with socket.socket(fileno=copy) as s:
        s.shutdown(socket.SHUT_RDWR)


def listen_failure(args, checks):
    """Serving that fails after the bind ends with 69 and one line, not as a
    normal stop."""
    station = Station(args)
    try:
        station.start()
        shut_listening_socket(station.process.pid, listening_fd(station.process.pid, station.port))
        try:
            station.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        station.stop()
        err = station.stderr()
        checks.check(station.process.returncode == 69 and err.count("\n") == 1 and "stopped listening" in err
                     and "panel stopped" not in station.output,
                     "listening failing after the bind: 69 and one line (%s: %r)" % (station.process.returncode, err))
    finally:
        station.cleanup()


def token_in_url(station, checks, token):
    """A token in a URL's query is refused on every route, never taken."""
    for method, path, body, headers in (("POST", "/login?token=" + token, "", FORM),
                                        ("POST", "/login?token=" + token, "token=" + token, FORM),
                                        ("POST", "/login?x=1&%74oken=" + token, "", FORM),
                                        ("POST", "/api/runs?token=" + token,
                                         {"plan": "aio", "serial": "SN-QUERY", "operator": "op"}, {}),
                                        ("POST", "/api/runs/x/stop?token=" + token, "{}", {}),
                                        ("GET", "/?token=" + token, None, {}),
                                        ("GET", "/api/live?token=" + token, None, {})):
        status, answer_headers, _ = station.request(method, path, body, headers)
        checks.check(status == 400 and "Set-Cookie" not in answer_headers,
                     "%s %s refused with 400 (%d)" % (method, path.replace(token, "TOKEN"), status))
    checks.check(not station.get_json("/api/runs?serial=SN-QUERY"), "nothing ran for a token in a URL")


def request_from(station, source, method, path, body=None, headers=None):
    """(status, headers) of a request sent from a loopback address of our choice."""
    connection = http.client.HTTPConnection("127.0.0.1", station.port, timeout=10, source_address=(source, 0))
    try:
        connection.request(method, path, body=body, headers=dict(headers or {}))
        response = connection.getresponse()
        response.read()
        return response.status, dict(response.getheaders())
    finally:
        connection.close()


def login_from(station, source, token):
    return request_from(station, source, "POST", "/login", "token=" + token, FORM)


def guess_throttling(args, checks):
    """Wrong tokens: 5 per client address and 20 in all within 10 s, then
    429 with Retry-After, the right token too; it works again after the
    window."""
    station = Station(args, 'token_file = "token"', listen="0.0.0.0:0").with_token(TOKEN)
    wrong = "wrong-token-wrong-token-0000"
    start = json.dumps({"plan": "aio", "serial": "SN-GUESS", "operator": "op"})
    try:
        station.start()
        # In sequence, from one address.
        statuses = [login_from(station, "127.0.0.2", wrong)[0] for _ in range(5)]
        checks.check(statuses == [403] * 5, "5 wrong logins in a row: 403 each (%s)" % statuses)
        status, headers = login_from(station, "127.0.0.2", wrong)
        retry = headers.get("Retry-After", "")
        checks.check(status == 429 and retry.isdigit() and 1 <= int(retry) <= 10,
                     "the 6th wrong login: 429 with Retry-After 1 to 10 (%d, %r)" % (status, retry))
        status, headers = login_from(station, "127.0.0.2", TOKEN)
        checks.check(status == 429 and "Set-Cookie" not in headers,
                     "the right token from that address is not looked at meanwhile (%d)" % status)
        status, _ = request_from(station, "127.0.0.2", "POST", "/api/runs", start,
                                 {"Content-Type": "application/json", "Authorization": "Bearer " + TOKEN})
        checks.check(status == 429, "nor as a Bearer token (%d)" % status)
        status, headers = login_from(station, "127.0.0.3", TOKEN)
        checks.check(status == 303 and "Set-Cookie" in headers, "another address logs in meanwhile (%d)" % status)
        station.view_headers = {"Cookie": headers.get("Set-Cookie", "").split(";", 1)[0]}

        # In parallel, from one address: no more guesses looked at than in sequence.
        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=40) as pool:
            statuses = sorted(pool.map(lambda _: login_from(station, "127.0.0.4", wrong)[0], range(40)))
        took = time.monotonic() - began
        checks.check(statuses == [403] * 5 + [429] * 35,
                     "40 parallel wrong logins: 5 looked at, 35 refused with 429 (%s)"
                     % {s: statuses.count(s) for s in set(statuses)})
        checks.check(took < 3 or not TIMED, "and they were answered in %.2f s" % took)

        # In total: 20 wrong tokens from all addresses (here Bearer headers).
        def wrong_bearer(source):
            return request_from(station, source, "POST", "/api/runs", start,
                                {"Content-Type": "application/json", "Authorization": "Bearer " + wrong})[0]
        statuses = [wrong_bearer(source) for source in ["127.0.0.5"] * 5 + ["127.0.0.6"] * 5]
        checks.check(statuses == [401] * 10, "10 more wrong Bearer tokens from two addresses: 401 (%s)" % statuses)
        checks.check(wrong_bearer("127.0.0.7") == 429, "the 21st wrong token in 10 s from a new address: 429")
        status, _ = login_from(station, "127.0.0.7", TOKEN)
        checks.check(status == 429, "and the right one from there too, until the window passes (%d)" % status)
        last_counted = time.monotonic()

        # Asking on does not keep the lock: the right token works once the window has passed.
        def logged_in():
            status, headers = login_from(station, "127.0.0.2", TOKEN)
            return status if status != 429 else None
        status = wait_for("the right token to be taken again", logged_in, timeout=15, step=0.5)
        waited = time.monotonic() - last_counted
        checks.check(status == 303 and (waited <= 11 or not TIMED),
                     "the right token works again %.1f s after the last counted guess (%d)" % (waited, status))
        checks.check(not station.get_json("/api/runs?serial=SN-GUESS"), "nothing ran for the guesses")
        token_in_url(station, checks, TOKEN)
        station.stop()
        checks.check(TOKEN not in station.output + station.stderr(), "the token appears nowhere in the server's output")
    finally:
        station.cleanup()


def token_checks(args, checks):
    """A non-loopback address: no start without a usable token file. With a
    token: pages, reads and starting and stopping only with the token or the
    login's cookie (but the login and /metrics), unless viewing is open; the
    token never shown. The server listens on all
    addresses of this namespace; every request goes to 127.0.0.1."""
    # A non-loopback address: no start without a usable token file.
    def serve(config, listen):
        return subprocess.run([args.station, "--config", config, "serve", "--listen", listen],
                              capture_output=True, text=True, timeout=20, env=clean_env())

    station = Station(args)
    try:
        result = serve(station.config, "0.0.0.0:0")
        checks.check(result.returncode == 78 and "token_file" in result.stderr and "panel on" not in result.stdout,
                     "0.0.0.0 without token_file does not start (%d: %s)" % (result.returncode, result.stderr.strip()))
        result = serve(station.config, "[::]:0")
        checks.check(result.returncode == 78, "[::] without token_file does not start (%d)" % result.returncode)
        for listen in ("127.0.0.1", "127.0.0.1:99999", "example.com:80", "127.0.0.1:8o"):
            result = serve(station.config, listen)
            checks.check(result.returncode == 64 and result.stderr.count("\n") == 1,
                         "--listen %s refused with 64 (%d)" % (listen, result.returncode))
    finally:
        station.cleanup()

    token_file = "token"
    for mode, content, what in ((0o644, TOKEN, "readable by others"), (0o600, "short", "too short"),
                                (0o600, None, "missing")):
        station = Station(args, 'token_file = "%s"' % token_file)
        try:
            path = os.path.join(station.dir, token_file)
            if content is not None:
                with open(path, "w") as f:
                    f.write(content + "\n")
                os.chmod(path, mode)
            result = serve(station.config, "0.0.0.0:0")
            checks.check(result.returncode == 78 and TOKEN not in result.stderr + result.stdout,
                         "a token file %s: no start (%d: %s)" % (what, result.returncode, result.stderr.strip()))
        finally:
            station.cleanup()

    # Not a regular file: refused at once, never waited on.
    for make, what in ((lambda p: os.mkfifo(p, 0o600), "a FIFO"), (lambda p: os.mkdir(p, 0o700), "a folder")):
        station = Station(args, 'token_file = "%s"' % token_file)
        try:
            make(os.path.join(station.dir, token_file))
            began = time.monotonic()
            try:
                result = serve(station.config, "0.0.0.0:0")
                outcome = (result.returncode, result.stderr)
            except subprocess.TimeoutExpired:
                outcome = (None, "no end within 20 s")
            took = time.monotonic() - began
            checks.check(outcome[0] == 78 and outcome[1].count("\n") == 1 and "not a regular file" in outcome[1]
                         and (took < 2 or not TIMED),
                         "a token file that is %s: 78 and one line within 2 s (%s, %.2f s)" % (what, outcome, took))
        finally:
            station.cleanup()

    guess_throttling(args, checks)

    station = Station(args, 'token_file = "token"', listen="0.0.0.0:0").with_token(TOKEN)
    try:
        station.start()
        body = {"plan": "aio", "serial": "SN-TOK1", "operator": "op"}
        status, headers, _ = station.request("GET", "/")
        checks.check(status == 303 and headers.get("Location") == "/login",
                     "the run page sends to the login without a token (%d %s)" % (status, headers.get("Location")))
        for path in ("/api/runs", "/api/live", "/export/json", "/events", "/stats", "/units/SN-TOK1"):
            status, _, _ = station.request("GET", path)
            checks.check(status in (303, 401), "GET %s without the token: refused (%d)" % (path, status))
        for path in ("/login", "/metrics", "/assets/panel.css"):
            status, _, _ = station.request("GET", path)
            checks.check(status == 200, "GET %s without the token: open (%d)" % (path, status))
        station.view_headers = {"Authorization": "Bearer " + TOKEN}
        for headers, what in (({}, "no token"), ({"Authorization": "Bearer wrong-token-wrong-token"}, "a wrong token"),
                              ({"Authorization": "Bearer " + TOKEN[:-1]}, "a token cut short"),
                              ({"Authorization": "Basic " + TOKEN}, "another scheme"),
                              ({"Cookie": "station_session=" + TOKEN}, "the token as a cookie")):
            status, _, _ = station.request("POST", "/api/runs", body, headers)
            checks.check(status == 401, "start with %s refused with 401 (%d)" % (what, status))
            status, _, _ = station.request("POST", "/api/runs/x/stop", "{}", headers)
            checks.check(status == 401, "stop with %s refused with 401 (%d)" % (what, status))
        checks.check(not station.get_json("/api/runs"), "nothing ran without the token")
        status, _, _ = station.request("POST", "/api/runs", body, {"Authorization": "Bearer " + TOKEN})
        checks.check(status == 202, "start with the token: 202 (%d)" % status)
        status, _, _ = station.request("POST", "/login", "token=wrong", {"Content-Type": "application/x-www-form-urlencoded"})
        checks.check(status == 403, "login with a wrong token refused (%d)" % status)
        status, headers, _ = station.request("POST", "/login", "token=" + TOKEN,
                                             {"Content-Type": "application/x-www-form-urlencoded"})
        cookie = headers.get("Set-Cookie", "")
        checks.check(status == 303 and "HttpOnly" in cookie and "SameSite=Strict" in cookie and TOKEN not in cookie,
                     "login gives an HttpOnly, SameSite=Strict session cookie that is not the token")
        session = cookie.split(";", 1)[0]
        status, _, _ = station.request("POST", "/api/runs", dict(body, serial="SN-TOK2"), {"Cookie": session})
        checks.check(status in (202, 409), "start with the session cookie passes the check (%d)" % status)
        status, _, _ = station.request("POST", "/login", "token=" + TOKEN,
                                       {"Content-Type": "application/x-www-form-urlencoded", "Origin": "http://evil.example"})
        checks.check(status == 403, "a login posted from another site is refused")
        station.stop()
        checks.check(TOKEN not in station.output + station.stderr(), "the token appears nowhere in the server's output")
    finally:
        station.cleanup()

    # Viewing opened by the configuration: reads without the login, runs
    # still with it.
    station = Station(args, 'token_file = "token"\n[panel]\nviewing = "open"', listen="0.0.0.0:0")
    station.with_token(TOKEN)
    try:
        station.start()
        for path in ("/", "/api/runs", "/export/json", "/stats"):
            status, _, _ = station.request("GET", path)
            checks.check(status == 200, "viewing = \"open\": GET %s without the token (%d)" % (path, status))
        status, _, _ = station.request("POST", "/api/runs", {"plan": "aio", "serial": "SN-OPEN", "operator": "op"})
        checks.check(status == 401, "viewing = \"open\": a start still needs the token (%d)" % status)
    finally:
        station.cleanup()


def safety(args, checks):

    with Station(args) as station:
        # Serials that break the pattern: refused, nothing recorded or run.
        for serial in ("<script>alert(1)</script>", "SN\"1'", "SN-1; rm -rf /", "sn-lower", "", "A" * 200):
            status, answer = station.start_run("aio", serial)
            checks.check(status == 400 and "nothing run" in answer.get("error", ""),
                         "serial %r refused with 400" % serial[:30])
        checks.check(station.get_json("/api/runs") == [], "nothing recorded for refused serials")
        live = station.get_json("/api/live")
        checks.check(live["state"] == "refused" and "run_id" not in live and live["serial"] == "A" * 64,
                     "nothing run for refused serials; the last one shown as refused: %s" % live)
        for body, what in (('{"plan": "aio"}', "missing fields"), ("not json", "not JSON"), ('["aio"]', "an array"),
                           ('{"plan": "aio", "serial": 5, "operator": "x"}', "a number for the serial"),
                           ('{"plan": "nope", "serial": "SN-0001", "operator": "x"}', "an unknown plan"),
                           ('{"plan": "aio", "serial": "SN-0001", "operator": ""}', "no operator"),
                           ('{"plan": "aio", "serial": "SN-0001", "operator": "   "}', "a blank operator"),
                           ('{"plan": "aio", "serial": "SN-0001", "operator": "a\\u202eb"}',
                            "a right-to-left override in the operator"),
                           ('{"plan": "aio", "serial": "SN-0001", "operator": "a\\u0085b"}', "U+0085 in the operator"),
                           ('{"plan": "aio", "serial": "SN-0001", "operator": "x", "serial": "SN-0002"}',
                            "a key given twice"),
                           ('{"plan": "aio", "plan": "aio", "serial": "SN-0001", "operator": "x"}',
                            "the same key and value twice")):
            status, _, _ = station.request("POST", "/api/runs", body, {"Content-Type": "application/json"})
            checks.check(status == 400, "a start with %s refused with 400 (%d)" % (what, status))

        # An operator id with markup and quotes: stored as given, shown escaped.
        status, answer = station.start_run("aio", "SN-ESC1", HOSTILE_OPERATOR)
        checks.check(status == 202, "an operator id with markup is accepted as text")
        station.wait_finished(answer["id"])
        escaped = "&lt;script&gt;alert(&quot;op&quot;)&lt;/script&gt;&#39; onmouseover=&#39;x"
        for path in ("/units/SN-ESC1", "/runs/" + answer["id"], "/stats"):
            _, _, html = station.request("GET", path)
            checks.check(escaped in html and "<script>alert" not in html, "%s shows the operator id escaped" % path)
        run = station.get_json("/api/runs/" + answer["id"])
        checks.check(run["operator"] == HOSTILE_OPERATOR, "the record keeps the operator id as typed")
        _, headers, _ = station.request("GET", "/")
        checks.check("script-src 'self'" in headers.get("Content-Security-Policy", ""),
                     "pages forbid inline scripts (Content-Security-Policy)")

        # Posts: only the panel's own pages (or a client that is no browser).
        origin = "http://127.0.0.1:%d" % station.port
        for headers, allowed, what in (
                ({"Origin": "http://evil.example"}, False, "another site's Origin"),
                ({"Origin": "http://127.0.0.1:1"}, False, "another port's Origin"),
                ({"Origin": "null"}, False, "an opaque Origin"),
                ({"Sec-Fetch-Site": "cross-site"}, False, "Sec-Fetch-Site cross-site"),
                ({"Sec-Fetch-Site": "same-site"}, False, "Sec-Fetch-Site same-site"),
                ({"Origin": origin, "Sec-Fetch-Site": "same-origin"}, True, "the panel's own Origin"),
                ({}, True, "no browser headers (a script)")):
            status, _, _ = station.request("POST", "/api/runs/00000000-0000-4000-8000-000000000000/stop", "{}", headers)
            checks.check((status != 403) == allowed, "stop with %s: %d" % (what, status))
        status, _, _ = station.request("POST", "/api/runs", {"plan": "aio", "serial": "SN-XORIG", "operator": "x"},
                                       {"Origin": "http://evil.example"})
        checks.check(status == 403, "a cross-site start is refused")
        checks.check(not station.get_json("/api/runs?serial=SN-XORIG"), "and nothing was run for it")
        for host, allowed in (("evil.example", False), ("evil.example:%d" % station.port, False),
                              ("localhost:%d" % station.port, True), ("127.0.0.1:%d" % station.port, True)):
            status, _, _ = station.request("GET", "/api/live", headers={"Host": host})
            checks.check((status == 200) == allowed, "Host %s on loopback: %d" % (host, status))
        status, _, _ = station.request("GET", "/login")
        checks.check(status == 200, "login page on loopback says none is needed")
        token_in_url(station, checks, TOKEN)

    # The server told to end during a run: the run is stopped and recorded
    # as ABORTED, by the station's end (not the operator), nothing is left
    # running.
    station = Station(args)
    try:
        station.start()
        status, answer = station.start_run("slow", "SN-TERM1")
        station.stop()
        checks.check(station.process.returncode == 0, "serve ends on SIGTERM during a run")
        history = subprocess.run([args.station, "--config", station.config, "history", "SN-TERM1", "--json"],
                                 capture_output=True, text=True, timeout=20, env=clean_env())
        runs = json.loads(history.stdout or "[]")
        checks.check([(r["outcome"], "the station was stopped" in r["detail"]) for r in runs] == [("ABORTED", True)]
                     and "left unfinished" not in history.stderr,
                     "the run it stopped is recorded ABORTED by the server itself: %s" % [r["detail"] for r in runs])
    finally:
        station.cleanup()

    stop_during_listing(args, checks)
    listen_failure(args, checks)

    # The checks of a non-loopback address (were a refusal to fail, the
    # server would listen on all addresses): in a network namespace of
    # their own, where all addresses are a loopback no one else reaches.
    result = subprocess.run(isolated_command() + [sys.executable, os.path.abspath(__file__), ISOLATED] + sys.argv[1:],
                            env=clean_env())
    checks.check(result.returncode == 0, "the checks of a non-loopback address pass (in a network namespace of their own)")


class Safety(pysupport.CheckedTestCase):
    def test_safety(self):
        safety(pysupport.args(), self)


class OffLoopback(pysupport.CheckedTestCase):
    """Run by the test above, in a network namespace of its own."""

    def test_off_loopback(self):
        token_checks(pysupport.args(), self)


if __name__ == "__main__":
    panel_harness.main("Safety")
