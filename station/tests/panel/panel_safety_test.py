"""The panel's safety rules: values shown escaped, bad serials refused and
never run, posts from another site refused, a loopback-only Host, and on a
non-loopback address a token file or no start at all."""
import fcntl
import json
import os
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_harness import Checks, Station, arguments, clean_env  # noqa: E402

ISOLATED = "--in-network-namespace"
TOKEN = "t0ken-for-the-test-0123456789abcdef"
HOSTILE_OPERATOR = "<script>alert(\"op\")</script>' onmouseover='x"


def isolated_command():
    """unshare into a new network namespace (and, unless root, a user
    namespace that maps us to root there)."""
    return ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"]) + ["--"]


def loopback_up():
    """A new network namespace starts with its loopback down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, siocgifflags, request)[:18])[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH", b"lo", flags | iff_up))


def token_checks(args):
    """A non-loopback address: no start without a usable token file. With a
    token: pages open, starting and stopping only with the token
    or the login's cookie; the token never shown. The server listens on all
    addresses of this namespace; every request goes to 127.0.0.1."""
    checks = Checks()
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

    station = Station(args, 'token_file = "token"', listen="0.0.0.0:0")
    path = os.path.join(station.dir, "token")
    with open(path, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(path, 0o600)
    try:
        station.start()
        body = {"plan": "aio", "serial": "SN-TOK1", "operator": "op"}
        status, _, page = station.request("GET", "/")
        checks.check(status == 200 and "login" in page, "the run page opens without a token and offers the login")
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
    checks.exit()


def main():
    args = arguments()
    checks = Checks()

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

    # The checks of a non-loopback address (were a refusal to fail, the
    # server would listen on all addresses): in a network namespace of
    # their own, where all addresses are a loopback no one else reaches.
    result = subprocess.run(isolated_command() + [sys.executable, os.path.abspath(__file__), ISOLATED] + sys.argv[1:],
                            env=clean_env())
    checks.check(result.returncode == 0, "the checks of a non-loopback address pass (in a network namespace of their own)")
    checks.exit()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == ISOLATED:
        del sys.argv[1]
        loopback_up()
        token_checks(arguments())
    else:
        main()
